import { beforeEach, describe, expect, it } from 'vitest';

import { BUILT_IN_PRESETS } from '../../../src/bypass/built-in-presets';
import {
  BYPASS_SETTINGS_KEY,
  expandBypass,
  PRESETS_CACHE_KEY,
  resetBypassStoresForTests,
  sameBypassSettings,
  useBypassPresetsStore,
  useBypassSettingsStore,
} from '../../../src/bypass/bypass-store';
import { normalizeDomain } from '../../../src/bypass/domain';
import { parsePresetList } from '../../../src/bypass/preset';
import { getItemJson, openStorage, setItemJson } from '../../../src/storage/storage';
import { TEST_IDENTITY } from '../../support/contract';
import { desktopPage } from '../helpers';

const preset = (extra: Record<string, unknown> = {}) => ({ slug: 'bank', label: ' Banks ', color: '#1E88e5', domains: ['kbz.example'], ...extra });

describe('bypass domains', () => {
  beforeEach(() => {
    desktopPage(TEST_IDENTITY);
    openStorage();
    resetBypassStoresForTests();
  });

  it.each([
    ['HTTPS://WWW.Example.COM:8443/path?q#x', 'example.com'],
    ['git+ssh://sub.example.org./', 'sub.example.org'],
    ['  a-b.example  ', 'a-b.example'],
    ['192.168.1.1', null],
    ['localhost', null],
    ['-bad.example', null],
    ['bad-.example', null],
    ['', null],
    [`${'a'.repeat(64)}.example`, null],
    ['exa mple.com', null],
    ['example.com.', 'example.com'],
    ['a_b.com', null],
    [`${'a.'.repeat(126)}ab`, null],
    [`${'a.'.repeat(125)}abc`, `${'a.'.repeat(125)}abc`],
  ])('normalises %j to %j', (input, expected) => {
    expect(normalizeDomain(input)).toBe(expected);
  });

  it('parses a preset list, dropping bad presets and later repeats of a slug', () => {
    const list = parsePresetList({
      version: '3',
      presets: [
        preset(),
        preset({ label: 'again' }),
        preset({ slug: 'Caps' }),
        preset({ slug: 'short-colour', color: '#12345' }),
        preset({ slug: 'no-domains', domains: ['not a domain', 7] }),
        preset({ slug: 'blank', label: '  ' }),
        preset({ slug: 'icon', icon: '', category: 'x', domains: ['A.example', 'a.example'] }),
        'not an object',
      ],
    });
    expect(list).toEqual({
      version: '3',
      presets: [
        { slug: 'bank', label: 'Banks', color: '#1E88e5', domains: ['kbz.example'] },
        { slug: 'icon', label: 'Banks', color: '#1E88e5', category: 'x', domains: ['a.example'] },
      ],
    });
    expect(parsePresetList({ version: 1, presets: [] })).toEqual({ version: null, presets: [] });
    expect(parsePresetList({ presets: {} })).toBeNull();
  });

  it('stores a remote list unless its version is the one held, and reads a valid cache back', () => {
    const store = useBypassPresetsStore.getState();
    store.setRemote({ version: '1', presets: [preset() as never] });
    expect(useBypassPresetsStore.getState().presets.map((p) => p.slug)).toEqual(['bank']);
    useBypassPresetsStore.getState().setRemote({ version: '1', presets: [] });
    expect(useBypassPresetsStore.getState().presets).toHaveLength(1);
    useBypassPresetsStore.getState().setRemote({ version: null, presets: [] });
    expect(useBypassPresetsStore.getState().presets).toHaveLength(0);

    setItemJson(PRESETS_CACHE_KEY, { version: '9', presets: [preset()] });
    useBypassPresetsStore.getState().load();
    expect(useBypassPresetsStore.getState().version).toBe('9');
    setItemJson(PRESETS_CACHE_KEY, { presets: 'broken' });
    useBypassPresetsStore.getState().load();
    expect(useBypassPresetsStore.getState().presets).toBe(BUILT_IN_PRESETS);
  });

  it('ships the 31 services, each with its domains, all valid', () => {
    expect(BUILT_IN_PRESETS).toHaveLength(31);
    expect(parsePresetList({ presets: BUILT_IN_PRESETS })!.presets).toEqual(BUILT_IN_PRESETS);
    const counts = Object.fromEntries(BUILT_IN_PRESETS.map((p) => [p.slug, p.domains.length]));
    expect(counts).toMatchObject({ facebook: 4, viber: 1, youtube: 6, microsoft: 6, wikipedia: 2 });
    expect(BUILT_IN_PRESETS.filter((p) => !p.icon).map((p) => p.slug)).toEqual(['zoom', 'netflix', 'disney-plus']);
  });

  it('loads stored settings with defaults, compares them as sets and expands without repeats', () => {
    setItemJson(BYPASS_SETTINGS_KEY, { enabled: true, domains: ['T.me', 'bank.example'] });
    useBypassSettingsStore.getState().load();
    const settings = useBypassSettingsStore.getState().settings;
    expect(settings).toEqual({ enabled: true, domains: ['t.me', 'bank.example'], presets: [] });
    expect(sameBypassSettings(settings, { enabled: true, domains: ['bank.example', 't.me'], presets: [] })).toBe(true);
    expect(sameBypassSettings(settings, { ...settings, enabled: false })).toBe(false);
    expect(expandBypass({ ...settings, presets: ['gone', 'telegram'] })).toEqual(['t.me', 'bank.example', 'telegram.org', 'telegram.me', 'telesco.pe']);
    useBypassSettingsStore.getState().save({ ...settings, presets: ['viber'] });
    expect(getItemJson(BYPASS_SETTINGS_KEY)).toEqual({ enabled: true, domains: ['t.me', 'bank.example'], presets: ['viber'] });
  });
});

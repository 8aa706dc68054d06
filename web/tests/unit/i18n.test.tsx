import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { I18nextProvider } from 'react-i18next';
import { beforeEach, describe, expect, it } from 'vitest';

import { applyLanguage, currentLanguage, i18n, initI18n, RESOURCES } from '../../src/i18n/i18n';
import { LanguageList } from '../../src/i18n/LanguageList';
import { containsBurmese, LANGUAGES } from '../../src/i18n/languages';
import { en } from '../../src/i18n/resources/en';
import { getStringItem, openStorage, setStringItem } from '../../src/storage/storage';
import { TEST_IDENTITY } from '../support/contract';
import { desktopPage } from './helpers';
import keyList from './fixtures/translation-keys.txt?raw';

const KEYS = keyList.split('\n').filter(Boolean);

function flatten(tree: object, prefix = ''): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') out[path] = value;
    else Object.assign(out, flatten(value as object, path));
  }
  return out;
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'resources' ? [] : sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

describe('resources', () => {
  it('hold exactly the keys of the list in both languages', () => {
    // The shared texts, the start-up failure screen's 8, the device
    // identifier's label of the dialogs and the two plan badges, and the
    // account screens' 10 (QR approval's confirmation, notification ages,
    // action labels and the untitled notification), and the two of the
    // screen shown when a screen fails to draw.
    expect(KEYS).toHaveLength(427);
    expect(Object.keys(flatten(RESOURCES.en)).sort()).toEqual([...KEYS].sort());
    expect(Object.keys(flatten(RESOURCES.mm)).sort()).toEqual([...KEYS].sort());
  });

  it('translate every key into Burmese', () => {
    const english = flatten(RESOURCES.en);
    const burmese = flatten(RESOURCES.mm);
    // Brand names and the one empty English text may stay as they are.
    const sameAllowed = new Set(['common.app_name', 'settings.app_name', 'common.premium', 'bypass_domains.input_placeholder', 'speed_test.jitter', 'split_tunnel.row_label', 'split_tunnel.screen_title', 'split_tunnel.section_title']);
    for (const key of KEYS) {
      if (sameAllowed.has(key) || english[key] === '') continue;
      expect(burmese[key], key).not.toBe(english[key]);
      expect(containsBurmese(burmese[key]), key).toBe(true);
    }
  });

  it('keep the placeholders of the English texts', () => {
    const english = flatten(RESOURCES.en);
    const burmese = flatten(RESOURCES.mm);
    const names = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
    for (const key of KEYS) expect(names(burmese[key]), key).toEqual(names(english[key]));
  });

  it('define every key that the code uses', () => {
    const root = join(process.cwd(), 'src');
    const used = new Set<string>();
    const patterns = [/\btr?\(\s*['"]([^'"]+)['"]/g, /\w*Key\s*[=:]\s*\{?\s*['"]([^'"]+)['"]/g];
    for (const file of sourceFiles(root)) {
      const text = readFileSync(file, 'utf8');
      for (const pattern of patterns) for (const match of text.matchAll(pattern)) used.add(match[1]);
    }
    expect(used.size).toBeGreaterThan(10);
    const known = new Set(KEYS);
    const missing = [...used].filter(
      (key) => /^[a-z_]+(\.[a-z0-9_]+)*$/.test(key) && !known.has(key) && !(known.has(`${key}_one`) && known.has(`${key}_other`)),
    );
    expect(missing).toEqual([]);
  });
});

describe('lookup', () => {
  beforeEach(async () => {
    desktopPage(TEST_IDENTITY);
    openStorage();
    await initI18n();
  });

  it('starts in English when nothing is stored', () => {
    expect(currentLanguage()).toBe('en');
    expect(i18n.t('common.cancel')).toBe('Cancel');
  });

  it('fills placeholders without escaping and picks the count form', () => {
    expect(i18n.t('settings.days_remaining', { count: 1 })).toBe('1 day remaining');
    expect(i18n.t('settings.days_remaining', { count: 5 })).toBe('5 days remaining');
    expect(i18n.t('servers.no_results', { query: '<b>&' })).toBe('No servers match "<b>&".');
    expect(i18n.t('vpn_errors.error_code', { ref: 35 })).toBe('Error code: VPN-35');
  });

  it('shows an empty text as empty', async () => {
    expect(i18n.t('auth.agree_suffix')).toBe('');
  });

  it('falls back to English per key', async () => {
    const partial = structuredClone(RESOURCES.mm) as unknown as Record<string, Record<string, unknown>>;
    delete partial.common.cancel;
    await initI18n({ en, mm: partial });
    await i18n.changeLanguage('mm');
    expect(i18n.t('common.cancel')).toBe('Cancel');
    expect(i18n.t('common.ok')).toBe(RESOURCES.mm.common.ok);
  });

  it('starts with the stored language', async () => {
    setStringItem('local', 'mm');
    await initI18n();
    expect(currentLanguage()).toBe('mm');
    expect(i18n.t('tabs.home')).toBe(RESOURCES.mm.tabs.home);
  });

  it('stores the chosen language', async () => {
    await applyLanguage('mm');
    expect(getStringItem('local')).toBe('mm');
    await applyLanguage('en');
    expect(getStringItem('local')).toBe('en');
  });
});

describe('language list', () => {
  beforeEach(async () => {
    desktopPage(TEST_IDENTITY);
    openStorage();
    await initI18n();
  });

  it('marks English without a stored choice and switches on a click', async () => {
    render(
      <I18nextProvider i18n={i18n}>
        <LanguageList />
      </I18nextProvider>,
    );
    const rows = screen.getAllByRole('radio');
    expect(rows.map((row) => row.textContent)).toEqual(
      LANGUAGES.map((l) => expect.stringContaining(l.nativeName)) as unknown as string[],
    );
    expect(rows[0].getAttribute('aria-checked')).toBe('true');
    // The current language: nothing happens, nothing is stored.
    fireEvent.click(rows[0]);
    await new Promise((r) => setTimeout(r, 0));
    expect(getStringItem('local')).toBeNull();
    fireEvent.click(rows[1]);
    await waitFor(() => expect(getStringItem('local')).toBe('mm'));
    expect(currentLanguage()).toBe('mm');
    await waitFor(() => expect(screen.getAllByRole('radio')[1].getAttribute('aria-checked')).toBe('true'));
    expect(document.documentElement.lang).toBe('my');
  });
});

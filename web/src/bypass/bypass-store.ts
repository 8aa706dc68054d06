import { create } from 'zustand';

import { isRecord } from '../api/envelope';
import { log } from '../platform/diagnostics';
import { getItemJson, setItemJson } from '../storage/storage';
import { BUILT_IN_PRESETS } from './built-in-presets';
import { normalizeDomainList } from './domain';
import { type BypassPreset, type PresetList, parsePresetList } from './preset';

export const BYPASS_SETTINGS_KEY = 'domain_bypass_config';
export const PRESETS_CACHE_KEY = 'bypass_presets_cache';

export interface BypassSettings {
  enabled: boolean;
  domains: string[];
  presets: string[];
}

export const DEFAULT_BYPASS: BypassSettings = Object.freeze({ enabled: false, domains: [], presets: [] }) as BypassSettings;

function sameMembers(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  const set = new Set(b);
  return a.every((entry) => set.has(entry));
}

export function sameBypassSettings(a: BypassSettings, b: BypassSettings): boolean {
  return a.enabled === b.enabled && sameMembers(a.domains, b.domains) && sameMembers(a.presets, b.presets);
}

// What was stored, with the defaults for missing or ill-typed fields.
function fromStored(value: unknown): BypassSettings {
  if (!isRecord(value)) return { ...DEFAULT_BYPASS };
  const texts = (list: unknown) => (Array.isArray(list) ? list.filter((e): e is string => typeof e === 'string') : []);
  return {
    enabled: typeof value.enabled === 'boolean' ? value.enabled : false,
    domains: normalizeDomainList(texts(value.domains)),
    presets: [...new Set(texts(value.presets))],
  };
}

interface BypassSettingsState {
  settings: BypassSettings;
  load(): void;
  save(next: BypassSettings): void;
}

export const useBypassSettingsStore = create<BypassSettingsState>((set) => ({
  settings: { ...DEFAULT_BYPASS },
  load() {
    set({ settings: fromStored(getItemJson(BYPASS_SETTINGS_KEY)) });
  },
  save(next) {
    const settings = { enabled: next.enabled, domains: [...next.domains], presets: [...next.presets] };
    setItemJson(BYPASS_SETTINGS_KEY, settings);
    set({ settings });
  },
}));

interface PresetsState {
  presets: readonly BypassPreset[];
  bySlug: ReadonlyMap<string, BypassPreset>;
  version: string | null;
  load(): void;
  setRemote(list: PresetList): void;
}

const bySlug = (presets: readonly BypassPreset[]) => new Map(presets.map((p) => [p.slug, p]));

export const useBypassPresetsStore = create<PresetsState>((set, get) => ({
  presets: BUILT_IN_PRESETS,
  bySlug: bySlug(BUILT_IN_PRESETS),
  version: null,
  // A valid cached list replaces the built-in one.
  load() {
    const cached = parsePresetList(getItemJson(PRESETS_CACHE_KEY));
    if (cached) set({ presets: cached.presets, bySlug: bySlug(cached.presets), version: cached.version });
    else set({ presets: BUILT_IN_PRESETS, bySlug: bySlug(BUILT_IN_PRESETS), version: null });
  },
  // A list of the version already held is not stored again; a list without
  // a version always replaces the current one.
  setRemote(list) {
    if (list.version !== null && list.version === get().version) return;
    try {
      setItemJson(PRESETS_CACHE_KEY, list);
    } catch (error) {
      log.warn('[bypass presets] cache write failed', error);
    }
    set({ presets: list.presets, bySlug: bySlug(list.presets), version: list.version });
  },
}));

// The own domains, then each chosen preset's, in the order of the chosen
// slugs, without repeats; a slug without a preset adds nothing.
export function expandBypass(
  settings: BypassSettings,
  presets: ReadonlyMap<string, BypassPreset> = useBypassPresetsStore.getState().bySlug,
): string[] {
  const out = new Set<string>(settings.domains);
  for (const slug of settings.presets) for (const domain of presets.get(slug)?.domains ?? []) out.add(domain);
  return [...out];
}

export function resetBypassStoresForTests(): void {
  useBypassSettingsStore.setState({ settings: { ...DEFAULT_BYPASS } });
  useBypassPresetsStore.setState({ presets: BUILT_IN_PRESETS, bySlug: bySlug(BUILT_IN_PRESETS), version: null });
}

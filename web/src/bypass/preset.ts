import { isRecord } from '../api/envelope';
import { normalizeDomainList } from './domain';

export interface BypassPreset {
  slug: string;
  label: string;
  category?: string;
  icon?: string;
  color: string;
  domains: string[];
}

export interface PresetList {
  version: string | null;
  presets: BypassPreset[];
}

const SLUG = /^[a-z0-9-]+$/;
const COLOR = /^#[0-9a-f]{6}$/i;

function parsePreset(value: unknown): BypassPreset | null {
  if (!isRecord(value)) return null;
  const { slug, label, color, domains, category, icon } = value;
  if (typeof slug !== 'string' || !SLUG.test(slug)) return null;
  if (typeof label !== 'string' || label.trim() === '') return null;
  if (typeof color !== 'string' || !COLOR.test(color)) return null;
  if (!Array.isArray(domains)) return null;
  const normalized = normalizeDomainList(domains);
  if (normalized.length === 0) return null;
  return {
    slug,
    label: label.trim(),
    color,
    domains: normalized,
    ...(typeof category === 'string' ? { category } : {}),
    ...(typeof icon === 'string' && icon !== '' ? { icon } : {}),
  };
}

// The preset list of the account API and of its cache. A list whose
// `presets` is not an array is refused whole (null); a bad preset, or a
// later one with a slug already seen, is dropped on its own.
export function parsePresetList(value: unknown): PresetList | null {
  if (!isRecord(value) || !Array.isArray(value.presets)) return null;
  const seen = new Set<string>();
  const presets: BypassPreset[] = [];
  for (const entry of value.presets) {
    const preset = parsePreset(entry);
    if (!preset || seen.has(preset.slug)) continue;
    seen.add(preset.slug);
    presets.push(preset);
  }
  return { version: typeof value.version === 'string' ? value.version : null, presets };
}

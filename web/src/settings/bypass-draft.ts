import type { BypassSettings } from '../bypass/bypass-store';
import { normalizeDomain } from '../bypass/domain';
import type { BypassPreset } from '../bypass/preset';

export type AddResult = { draft: BypassSettings } | { errorKey: string };

// Adds what the user typed to the draft's own domains, normalised, or
// names why it was not added.
export function addDomain(draft: BypassSettings, input: string): AddResult {
  if (input.trim() === '') return { errorKey: 'bypass_domains.domain_required' };
  const domain = normalizeDomain(input);
  if (domain === null) return { errorKey: 'bypass_domains.invalid_domain' };
  if (draft.domains.includes(domain)) return { errorKey: 'bypass_domains.duplicate_domain' };
  return { draft: { ...draft, domains: [...draft.domains, domain] } };
}

export function removeDomain(draft: BypassSettings, domain: string): BypassSettings {
  return { ...draft, domains: draft.domains.filter((d) => d !== domain) };
}

// A chosen slug is dropped; another is appended at the end.
export function togglePreset(draft: BypassSettings, slug: string): BypassSettings {
  return draft.presets.includes(slug)
    ? { ...draft, presets: draft.presets.filter((s) => s !== slug) }
    : { ...draft, presets: [...draft.presets, slug] };
}

export interface BypassChip {
  kind: 'preset' | 'domain';
  key: string;
  label: string;
  preset?: BypassPreset;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

// The chosen presets that exist and the own domains, sorted together by
// label without regard to case or accents.
export function bypassChips(draft: BypassSettings, bySlug: ReadonlyMap<string, BypassPreset>): BypassChip[] {
  const chips: BypassChip[] = [];
  for (const slug of draft.presets) {
    const preset = bySlug.get(slug);
    if (preset) chips.push({ kind: 'preset', key: `preset:${slug}`, label: preset.label, preset });
  }
  for (const domain of draft.domains) chips.push({ kind: 'domain', key: `domain:${domain}`, label: domain });
  return chips.sort((a, b) => collator.compare(a.label, b.label));
}

const SCHEME = /^[a-z0-9+.-]+:\/\//;
const IPV4 = /^\d{1,3}(\.\d{1,3}){3}$/;
const LABEL = /^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$/;

// A domain as the user or a preset list writes it, reduced to its bare
// lower-case host name; null when what is left is not a host name of at
// least two labels (a dotted IPv4 address is refused too).
export function normalizeDomain(input: string): string | null {
  let text = input.trim().toLowerCase().replace(SCHEME, '');
  const cut = text.search(/[/?#]/);
  if (cut >= 0) text = text.slice(0, cut);
  text = text.replace(/:\d+$/, '').replace(/^www\./, '').replace(/\.$/, '');
  if (text === '' || IPV4.test(text) || text.length > 253) return null;
  const labels = text.split('.');
  if (labels.length < 2 || !labels.every((label) => LABEL.test(label))) return null;
  return text;
}

// Normalised entries of a list, first occurrence kept, the rest dropped.
export function normalizeDomainList(entries: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const entry of entries) {
    if (typeof entry !== 'string') continue;
    const domain = normalizeDomain(entry);
    if (domain !== null && !out.includes(domain)) out.push(domain);
  }
  return out;
}

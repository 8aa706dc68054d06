// Trims, puts https:// in front of a bare host, and gives the URL's standard
// form without one trailing "/"; null for an empty or unparsable text.
export function normalizeHttpUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const withScheme = /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return null;
  }
  const standard = url.toString();
  return standard.endsWith('/') ? standard.slice(0, -1) : standard;
}

// The page's order of version texts, loose on purpose so that any text the
// account API sends can be compared: every character other than digits and
// dots is dropped, the parts are whole numbers (0 when empty) and a missing
// part counts as 0. So 1.6 equals 1.6.0, 1.10 is newer than 1.9, and
// "1.6.1-beta2" reads as 1.6.12.
function parts(version: string): number[] {
  return version
    .replace(/[^0-9.]/g, '')
    .split('.')
    .map((part) => {
      const value = Number.parseInt(part, 10);
      return Number.isFinite(value) ? value : 0;
    });
}

// Negative when a is older than b, 0 when equal, positive when newer.
export function compareVersions(a: string, b: string): number {
  const left = parts(a);
  const right = parts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) return Math.sign(difference);
  }
  return 0;
}

export const isOlder = (a: string, b: string): boolean => compareVersions(a, b) < 0;

// Semantic Versioning 2.0.0, as strictly as the desktop program's updater
// reads it.
const SEMVER =
  /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$/;

// Whether the desktop program would take the text as a version: trimmed,
// leading "v"s removed, then a strict semantic version.
export function isInstallableVersion(version: string): boolean {
  return SEMVER.test(version.trim().replace(/^v+/, ''));
}

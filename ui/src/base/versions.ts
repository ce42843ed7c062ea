/**
 * Agent program versions as the screens compare them: the displayed part of
 * a version text, and whether a published version is newer.
 */

/** The installed version as shown: the first run of digits with at least one dot. */
export function displayedVersion(text: string | null | undefined): string | null {
  return typeof text === "string" ? (/\d+(?:\.\d+)+/.exec(text)?.[0] ?? null) : null;
}

/** Part by part as numbers, a missing part counting as 0; null when either is not digits and dots. */
export function compareVersions(a: string, b: string): number | null {
  const valid = /^\d+(?:\.\d+)*$/;
  if (!valid.test(a) || !valid.test(b)) return null;
  const x = a.split(".").map(Number);
  const y = b.split(".").map(Number);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  return 0;
}

export function isNewer(latest: string, installed: string | null): boolean {
  if (installed === null) return false;
  return compareVersions(installed, latest) === -1;
}

export declare const ENV_PREFIX: string;
export declare const SETTINGS: Record<string, { check(value: string): string | null; deployment?: boolean; optional?: boolean }>;
export declare class SettingsError extends Error {}
export declare function resolveSettings(options: {
  env: Record<string, string | undefined>;
  fallback?: Record<string, string | undefined>;
  release: boolean;
  strict?: boolean;
  packageVersion: string;
}): { settings: Record<string, string>; usedFallback: string[] };

import { diagnosticsEnabled } from './build-settings';

// The page's diagnostic log: console output in development and tests,
// nothing at all in a release build.
export const log = {
  debug(...args: unknown[]): void {
    if (diagnosticsEnabled) console.debug(...args);
  },
  info(...args: unknown[]): void {
    if (diagnosticsEnabled) console.info(...args);
  },
  warn(...args: unknown[]): void {
    if (diagnosticsEnabled) console.warn(...args);
  },
  error(...args: unknown[]): void {
    if (diagnosticsEnabled) console.error(...args);
  },
};

import { pageRuntime } from './desktop-ipc';

// Fixed when the page loads. The desktop build is the web build running
// inside the desktop program's web view.
export const isDesktop: boolean = pageRuntime() !== undefined;
export const isWeb = true;
export const isIOS = false;
export const isAndroid = false;
export const isMacOS = false;
export const isIPad = false;
export const isTV = false;
export const isWideLayout: boolean = isTV || isDesktop;

export function stackAnimation(): 'none' {
  return 'none';
}

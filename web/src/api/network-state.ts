// In the web view both "connected" and "internet reachable" follow the
// browser's online state.
export function isNetworkDown(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

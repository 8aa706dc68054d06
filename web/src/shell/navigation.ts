// How code outside the screens opens a route (a dialog's Support button, a
// VPN error's "Choose another server"). The root layout registers the
// router's navigation.
export interface OpenOptions {
  // Replace the current history entry instead of adding one.
  replace?: boolean;
  search?: Record<string, string>;
}

type Navigate = (path: string, options: OpenOptions) => void;

let navigate: Navigate | null = null;

export function setNavigator(next: Navigate | null): void {
  navigate = next;
}

export function openRoute(path: string, options: OpenOptions = {}): void {
  navigate?.(path, options);
}

// How code outside the screens opens a route (a dialog's Support button, a
// VPN error's "Choose another server"). The root layout registers the
// router's navigation.
type Navigate = (path: string) => void;

let navigate: Navigate | null = null;

export function setNavigator(next: Navigate | null): void {
  navigate = next;
}

export function openRoute(path: string): void {
  navigate?.(path);
}

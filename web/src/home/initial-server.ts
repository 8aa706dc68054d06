import { bestServerByPing } from '../servers/best-by-ping';
import { storedSelectedServer, useSelectedServerStore } from '../servers/selected-server';
import { connectableServers, type Server, type ServerGroups } from '../servers/server';
import { addSignOutStep } from '../shell/sign-out';
import { useAutoModeStore } from '../vpn/vpn-store';

let chosen = false;
addSignOutStep(() => {
  chosen = false;
});

// The server a fresh start shows: the stored one while it is still
// connectable, else the best by ping in its country, else the best of all.
export async function chooseInitialServer(groups: ServerGroups): Promise<Server | null> {
  const candidates = connectableServers(groups);
  const stored = useAutoModeStore.getState().isAutoMode ? null : storedSelectedServer();
  if (stored) {
    const same = candidates.find((s) => s.id === stored.id);
    if (same) return same;
    const country = candidates.filter((s) => s.region_code === stored.region_code);
    if (country.length) return bestServerByPing(country);
  }
  return bestServerByPing(candidates);
}

// Runs whenever the list arrives; once per sign-in unless no server is
// selected.
export async function applyInitialServer(groups: ServerGroups): Promise<void> {
  if (chosen && useSelectedServerStore.getState().selected) return;
  chosen = true;
  const choice = await chooseInitialServer(groups);
  if (choice) useSelectedServerStore.getState().select(choice);
}

export function resetInitialServerForTests(): void {
  chosen = false;
}

import { create } from 'zustand';

import { addSignOutStep } from '../shell/sign-out';
import { getItemJson, removeItem, setItemJson } from '../storage/storage';
import type { Server } from './server';

export const SELECTED_SERVER_KEY = 'selected_server';

export interface StoredServer {
  id: number;
  region?: string;
  region_code?: string;
}

interface SelectedServerState {
  selected: Server | null;
  select(server: Server | null): void;
}

// The server chosen last. Only {id, region, region_code} is stored, for
// the next start's initial choice.
export const useSelectedServerStore = create<SelectedServerState>((set) => ({
  selected: null,
  select(server) {
    if (server) setItemJson(SELECTED_SERVER_KEY, { id: server.id, region: server.region, region_code: server.region_code });
    else removeItem(SELECTED_SERVER_KEY);
    set({ selected: server });
  },
}));

export function storedSelectedServer(): StoredServer | null {
  const value = getItemJson<StoredServer>(SELECTED_SERVER_KEY);
  return value && typeof value.id === 'number' ? value : null;
}

addSignOutStep(() => useSelectedServerStore.getState().select(null));

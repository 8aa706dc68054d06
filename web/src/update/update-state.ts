import { create } from 'zustand';

// What the last update check found. A required (hard) update found offline
// from the stored minimum alone knows no notes, versions or address.
export type UpdateState =
  | { kind: 'none' }
  | { kind: 'soft'; notes: string; version: string; url: string }
  | { kind: 'hard'; notes: string; minimum?: string; version?: string; url?: string };

export const NO_UPDATE: UpdateState = { kind: 'none' };

export const useUpdateStore = create<{ state: UpdateState }>(() => ({ state: NO_UPDATE }));

export function updateState(): UpdateState {
  return useUpdateStore.getState().state;
}

export function setUpdateState(state: UpdateState): void {
  useUpdateStore.setState({ state });
}

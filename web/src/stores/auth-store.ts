import { create } from 'zustand';

import { log } from '../platform/diagnostics';
import { getToken, removeToken, setToken, storage } from '../storage/storage';

interface AuthState {
  isAuthenticated: boolean;
  token: string | null;
  hydrate(): void;
  signInWithToken(token: string): void;
  clear(): void;
}

export const useAuthStore = create<AuthState>((set) => ({
  isAuthenticated: false,
  token: null,
  hydrate() {
    try {
      const token = getToken();
      set({ isAuthenticated: token !== null, token });
    } catch (error) {
      log.warn('[_useAuth]', error);
      set({ isAuthenticated: false, token: null });
    }
  },
  signInWithToken(token) {
    setToken(token);
    set({ isAuthenticated: true, token });
  },
  clear() {
    removeToken();
    set({ isAuthenticated: false, token: null });
  },
}));

export const FIRST_RUN_KEY = 'IS_FIRST_TIME';

interface FirstRunState {
  isFirstRun: boolean;
  hydrate(): void;
  complete(): void;
}

// Absent counts as a first run; the page never sets it back.
export const useFirstRunStore = create<FirstRunState>((set) => ({
  isFirstRun: true,
  hydrate() {
    set({ isFirstRun: storage().getBoolean(FIRST_RUN_KEY) ?? true });
  },
  complete() {
    storage().set(FIRST_RUN_KEY, false);
    set({ isFirstRun: false });
  },
}));

import { create } from 'zustand';

import { isRecord } from '../api/envelope';
import { getItemJson, removeItem, setItemJson } from '../storage/storage';
import { addSignOutStep } from './sign-out';

export const LAST_CUSTOMER_KEY = 'last_me_customer';

export interface Plan {
  name?: string;
  starts_at?: string;
  expires_at?: string;
  [key: string]: unknown;
}

export interface Customer {
  uid?: string;
  email?: string;
  hasPassword?: boolean;
  currentSubscription?: Plan | null;
  [key: string]: unknown;
}

interface UserState {
  user: Customer | null;
  setUser(user: Customer): void;
  load(): void;
  clear(): void;
}

// The account of GET /auth/me, kept for the next start.
export const useUserStore = create<UserState>((set) => ({
  user: null,
  setUser(user) {
    setItemJson(LAST_CUSTOMER_KEY, user);
    set({ user });
  },
  load() {
    const stored = getItemJson(LAST_CUSTOMER_KEY);
    set({ user: isRecord(stored) ? (stored as Customer) : null });
  },
  clear() {
    removeItem(LAST_CUSTOMER_KEY);
    set({ user: null });
  },
}));

addSignOutStep(() => useUserStore.getState().clear());

export function planOf(user: Customer | null): Plan | null {
  const plan = user?.currentSubscription;
  return isRecord(plan) ? (plan as Plan) : null;
}

export function isPremium(user: Customer | null = useUserStore.getState().user): boolean {
  return planOf(user) !== null;
}

export function isPlanKnown(user: Customer | null = useUserStore.getState().user): boolean {
  return user !== null;
}

// Whole days left of the plan, rounded up; 0 without an end date.
export function daysRemaining(plan: Plan | null, nowMs = Date.now()): number {
  const end = plan?.expires_at ? Date.parse(plan.expires_at) : NaN;
  if (!Number.isFinite(end)) return 0;
  return Math.max(0, Math.ceil((end - nowMs) / 86_400_000));
}

// The US English short form: "Jan 5, 2026".
export function shortDate(iso: string | undefined): string {
  const time = iso ? Date.parse(iso) : NaN;
  if (!Number.isFinite(time)) return '-';
  return new Date(time).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

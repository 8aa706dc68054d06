import { create } from 'zustand';

import type { IconName } from '../ui/Icon';
import { openRoute } from './navigation';
import { type ShownText, tr } from './text';

export type DialogVariant = 'primary' | 'ghost' | 'destructive' | 'text';

export interface DialogAction {
  label: ShownText;
  variant?: DialogVariant;
  onPress?: () => void;
}

export interface DialogRequest {
  title: ShownText;
  message: ShownText;
  icon?: IconName;
  actions: DialogAction[];
  dismissible?: boolean;
  onDismiss?: () => void;
}

interface DialogState {
  current: (DialogRequest & { id: number }) | null;
}

let nextId = 1;

export const useDialogStore = create<DialogState>(() => ({ current: null }));

// One dialog at a time: a new request replaces the one on screen, whose
// onDismiss runs.
export function emitDialog(request: DialogRequest): void {
  const replaced = useDialogStore.getState().current;
  useDialogStore.setState({ current: { ...request, id: nextId++ } });
  replaced?.onDismiss?.();
}

// Closes the dialog on screen. A button press runs its action after the
// dialog is gone; a dismissal (click outside, close request) runs onDismiss.
export function closeDialog(how: { action?: DialogAction; dismissed?: boolean } = {}): void {
  const current = useDialogStore.getState().current;
  if (!current) return;
  if (how.dismissed && current.dismissible === false) return;
  useDialogStore.setState({ current: null });
  if (how.dismissed) current.onDismiss?.();
  how.action?.onPress?.();
}

export function emitOfflineDialog(onClose?: () => void): void {
  emitDialog({
    title: tr('errors.no_internet_title'),
    message: tr('errors.no_internet_message'),
    icon: 'wifi-off',
    actions: [{ label: tr('common.ok'), onPress: onClose }],
    onDismiss: onClose,
  });
}

// Shown when a session ends at its expiry.
export function emitSessionExpiredDialog(): void {
  emitDialog({
    title: tr('home.session_expired'),
    message: tr('home.session_expired_message'),
    icon: 'clock',
    actions: [
      { label: tr('common.ok'), variant: 'ghost' },
      { label: tr('support.title'), onPress: () => openRoute('/support') },
    ],
  });
}

// A premium server picked, or refused, for a user without a plan.
export function emitPremiumRequiredDialog(): void {
  emitDialog({
    title: tr('servers.premium_required_title'),
    message: tr('servers.premium_required_message'),
    icon: 'award',
    actions: [
      { label: tr('common.cancel'), variant: 'ghost' },
      { label: tr('support.title'), onPress: () => openRoute('/support') },
    ],
  });
}

export interface ErrorDialogRequest {
  message: ShownText;
  title?: ShownText;
  primaryAction?: { label: ShownText; onPress: () => void };
}

interface ErrorDialogState {
  current: (ErrorDialogRequest & { id: number }) | null;
}

export const useErrorDialogStore = create<ErrorDialogState>(() => ({ current: null }));

// A new request replaces the dialog's content.
export function showCopyableErrorDialog(request: ErrorDialogRequest): void {
  useErrorDialogStore.setState({ current: { ...request, id: nextId++ } });
}

export function closeErrorDialog(): void {
  useErrorDialogStore.setState({ current: null });
}

export type ToastKind = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: number;
  kind: ToastKind;
  title: ShownText;
  description?: ShownText;
}

export const TOAST_DURATION_MS = 5_000;

export const useToastStore = create<{ toasts: Toast[] }>(() => ({ toasts: [] }));

function showToast(kind: ToastKind, title: ShownText, description?: ShownText): void {
  const id = nextId++;
  useToastStore.setState(({ toasts }) => ({ toasts: [...toasts, { id, kind, title, description }] }));
  setTimeout(() => dismissToast(id), TOAST_DURATION_MS);
}

export function dismissToast(id: number): void {
  useToastStore.setState(({ toasts }) => ({ toasts: toasts.filter((toast) => toast.id !== id) }));
}

export const toast = {
  success: (title: ShownText, description?: ShownText) => showToast('success', title, description),
  error: (title: ShownText, description?: ShownText) => showToast('error', title, description),
  warning: (title: ShownText, description?: ShownText) => showToast('warning', title, description),
  info: (title: ShownText, description?: ShownText) => showToast('info', title, description),
};

interface LoadingState {
  busy: boolean;
  message: ShownText | null;
}

export const useLoadingStore = create<LoadingState>(() => ({ busy: false, message: null }));

export function showLoading(message: ShownText | null = null): void {
  useLoadingStore.setState({ busy: true, message });
}

export function hideLoading(): void {
  useLoadingStore.setState({ busy: false, message: null });
}

// Test hook: an empty shell, as a fresh page load has.
export function resetShellForTests(): void {
  useDialogStore.setState({ current: null });
  useErrorDialogStore.setState({ current: null });
  useToastStore.setState({ toasts: [] });
  useLoadingStore.setState({ busy: false, message: null });
}

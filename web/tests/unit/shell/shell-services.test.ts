import { beforeEach, describe, expect, it, vi } from 'vitest';

import { closeDialog, emitDialog, resetShellForTests, toast, useDialogStore, useToastStore } from '../../../src/shell/dialog-service';
import { addSignOutStep, signOut } from '../../../src/shell/sign-out';
import { useAuthStore } from '../../../src/stores/auth-store';
import { getToken, openStorage, setItemJson, setToken, storage } from '../../../src/storage/storage';
import { TEST_IDENTITY } from '../../support/contract';
import { desktopPage } from '../helpers';

describe('global dialog', () => {
  beforeEach(() => resetShellForTests());

  it('replaces the dialog on screen and runs its onDismiss', () => {
    const first = vi.fn();
    emitDialog({ title: 'one', message: '', actions: [], onDismiss: first });
    emitDialog({ title: 'two', message: '', actions: [] });
    expect(first).toHaveBeenCalledOnce();
    expect(useDialogStore.getState().current?.title).toBe('two');
  });

  it('ignores dismissal of a dialog that is not dismissible; a button closes it, then acts', () => {
    const order: string[] = [];
    const action = { label: 'Retry', onPress: () => order.push(`acted, open=${useDialogStore.getState().current !== null}`) };
    emitDialog({ title: 't', message: '', actions: [action], dismissible: false, onDismiss: () => order.push('dismissed') });
    closeDialog({ dismissed: true });
    expect(useDialogStore.getState().current).not.toBeNull();
    closeDialog({ action });
    expect(order).toEqual(['acted, open=false']);
  });

  it('drops a toast after 5 seconds', () => {
    vi.useFakeTimers();
    toast.info('hello');
    vi.advanceTimersByTime(4_999);
    expect(useToastStore.getState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(useToastStore.getState().toasts).toHaveLength(0);
    vi.useRealTimers();
  });
});

describe('signOut', () => {
  it('clears the account once while a second call joins the first', async () => {
    desktopPage(TEST_IDENTITY);
    openStorage();
    setToken('t');
    setItemJson('last_me_customer', { uid: 'U1' });
    storage().set('selected_server', '{"id":1}');
    useAuthStore.getState().hydrate();
    const teardown = vi.fn(() => new Promise((resolve) => setTimeout(resolve, 10)));
    const remove = addSignOutStep(teardown);
    await Promise.all([signOut(), signOut()]);
    remove();
    expect(teardown).toHaveBeenCalledOnce();
    expect(getToken()).toBeNull();
    expect(storage().getAllKeys().filter((k) => ['last_me_customer', 'selected_server'].includes(k))).toEqual([]);
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { i18n, initI18n } from '../../../src/i18n/i18n';
import { en } from '../../../src/i18n/resources/en';
import { emitDialog, resetShellForTests, showCopyableErrorDialog } from '../../../src/shell/dialog-service';
import { setNavigator } from '../../../src/shell/navigation';
import { ShellOverlays } from '../../../src/shell/Overlays';
import { tr } from '../../../src/shell/text';
import { useUserStore } from '../../../src/shell/user-store';
import { useAuthStore } from '../../../src/stores/auth-store';

function mount() {
  return render(
    <I18nextProvider i18n={i18n}>
      <ShellOverlays />
    </I18nextProvider>,
  );
}

describe('shell overlays', () => {
  afterEach(() => {
    cleanup();
    useAuthStore.setState({ isAuthenticated: false, token: null });
    useUserStore.setState({ user: null });
  });
  beforeEach(async () => {
    resetShellForTests();
    await initI18n();
  });

  it('shows Support as the primary button of an error dialog without a primary action', async () => {
    const navigate = vi.fn();
    setNavigator(navigate);
    mount();
    showCopyableErrorDialog({ message: tr('errors.setup_failed') });
    const support = await screen.findByRole('button', { name: en.support.title });
    expect(support.className).toContain('primary');
    expect(screen.getByRole('alertdialog', { name: en.common.error })).toBeTruthy();
    fireEvent.click(support);
    expect(navigate).toHaveBeenCalledWith('/guest-support', {});
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it.each([
    ['signed in', true, `${en.home.account_id}: u-7`],
    ['signed out', false, null],
  ])('adds the Account ID to the error dialog once the account arrives, %s', async (_name, signedIn, line) => {
    useAuthStore.setState({ isAuthenticated: signedIn });
    mount();
    showCopyableErrorDialog({ message: tr('errors.setup_failed') });
    await screen.findByRole('alertdialog');
    expect(document.querySelector('.dialog-details')?.textContent ?? '').not.toContain(en.home.account_id);
    act(() => useUserStore.setState({ user: { uid: 'u-7', email: 'a@zolve.example.test' } }));
    expect(document.querySelector('.dialog-details')?.textContent.split('\n').find((l) => l.startsWith(en.home.account_id)) ?? null).toBe(line);
  });

  it('lays out non-ghost actions first and focuses the first ghost one', async () => {
    mount();
    emitDialog({
      title: 'Title',
      message: 'Body',
      actions: [
        { label: 'Later', variant: 'ghost' },
        { label: 'Go', variant: 'primary' },
      ],
    });
    const buttons = await screen.findAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(['Go', 'Later']);
    expect(document.activeElement?.textContent).toBe('Later');
  });
});

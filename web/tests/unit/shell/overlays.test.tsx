import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { i18n, initI18n } from '../../../src/i18n/i18n';
import { en } from '../../../src/i18n/resources/en';
import { emitDialog, resetShellForTests, showCopyableErrorDialog } from '../../../src/shell/dialog-service';
import { setNavigator } from '../../../src/shell/navigation';
import { ShellOverlays } from '../../../src/shell/Overlays';
import { tr } from '../../../src/shell/text';

function mount() {
  return render(
    <I18nextProvider i18n={i18n}>
      <ShellOverlays />
    </I18nextProvider>,
  );
}

describe('shell overlays', () => {
  afterEach(cleanup);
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

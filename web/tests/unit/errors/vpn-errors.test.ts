import { beforeEach, describe, expect, it, vi } from 'vitest';

import { ErrorCode } from '../../../src/errors/error-codes';
import { setRetryLastStart, showStructuredVpnError } from '../../../src/errors/show-vpn-error';
import { lookupVpnError, VPN_ERROR_REGISTRY } from '../../../src/errors/vpn-error-registry';
import { i18n, initI18n } from '../../../src/i18n/i18n';
import { en } from '../../../src/i18n/resources/en';
import { mm } from '../../../src/i18n/resources/mm';
import { closeDialog, resetShellForTests, useDialogStore, useErrorDialogStore, useToastStore } from '../../../src/shell/dialog-service';
import { setNavigator } from '../../../src/shell/navigation';
import { renderText } from '../../../src/shell/text';
import { contract } from '../../support/contract';

function has(tree: object, key: string): boolean {
  let node: unknown = tree;
  for (const part of key.split('.')) node = (node as Record<string, unknown> | undefined)?.[part];
  return typeof node === 'string';
}

describe('VPN error registry', () => {
  it('has an entry for every code the desktop side sends, with texts in both languages', () => {
    const sent = Object.values(contract.vpnErrorCodes).flat().map((c) => c.code);
    for (const code of sent) expect(VPN_ERROR_REGISTRY, code).toHaveProperty(code);
    expect(Object.keys(VPN_ERROR_REGISTRY)).toHaveLength(42);
    const refs = Object.values(VPN_ERROR_REGISTRY).map((e) => e.ref);
    expect(new Set(refs).size).toBe(42);
    expect(refs).not.toContain(10);
    for (const entry of Object.values(VPN_ERROR_REGISTRY)) {
      for (const key of [entry.messageKey, entry.guidanceKey]) {
        expect(has(en, key), key).toBe(true);
        expect(has(mm, key), key).toBe(true);
      }
    }
  });

  it('gives the fallback entry for an empty or unknown code', () => {
    expect(lookupVpnError('')).toBe(VPN_ERROR_REGISTRY.NATIVE_ERROR);
    expect(lookupVpnError('NO_SUCH_CODE')).toBe(VPN_ERROR_REGISTRY.NATIVE_ERROR);
    expect(lookupVpnError('toString')).toBe(VPN_ERROR_REGISTRY.NATIVE_ERROR);
    expect(ErrorCode.DOMAIN_FETCH_FAILED).toBe(ErrorCode.QR_LOGIN_NOT_FOUND);
  });
});

describe('showStructuredVpnError', () => {
  const retry = vi.fn();
  const navigate = vi.fn();
  beforeEach(async () => {
    resetShellForTests();
    retry.mockReset();
    navigate.mockReset();
    setRetryLastStart(retry);
    setNavigator(navigate);
    await initI18n();
    await i18n.changeLanguage('en');
  });
  const text = (value: Parameters<typeof renderText>[1] | undefined) => (value === undefined ? undefined : renderText(i18n.t, value));

  it.each(['TUNNEL_DROPPED', 'ROUTE_CLEANUP_FAILED'] as const)('shows %s as a warning toast', (code) => {
    showStructuredVpnError({ code, severity: 'warning', message: 'English detail' });
    const [toast] = useToastStore.getState().toasts;
    expect(toast.kind).toBe('warning');
    expect(text(toast.title)).toBe(i18n.t(VPN_ERROR_REGISTRY[code].messageKey));
    expect(text(toast.description)).toBe(i18n.t(VPN_ERROR_REGISTRY[code].guidanceKey));
    expect(useDialogStore.getState().current).toBeNull();
  });

  it.each([
    ['XRAY_START_FAILED', 'error', 'VPN-35', undefined],
    ['ROUTE_FAILED', 'error', 'VPN-34', en.vpn_errors.actions.connect_again],
    ['SOMETHING_NEW', 'error', 'VPN-27', en.vpn_errors.actions.connect_again],
  ])('shows %s as the copyable dialog', (code, severity, reference, actionLabel) => {
    showStructuredVpnError({ code, severity, message: 'English detail' });
    const dialog = useErrorDialogStore.getState().current!;
    expect(text(dialog.title)).toBe('VPN Error');
    const lines = text(dialog.message)!.split('\n\n');
    expect(lines.at(-1)).toBe(`Error code: ${reference}`);
    expect(text(dialog.message)).not.toContain('English detail');
    expect(text(dialog.primaryAction?.label)).toBe(actionLabel);
    dialog.primaryAction?.onPress();
    expect(retry).toHaveBeenCalledTimes(actionLabel ? 1 : 0);
  });

  it('shows an unknown code sent as a warning as a dialog with Cancel and Connect again', () => {
    showStructuredVpnError({ code: 'SOMETHING_NEW', severity: 'WARNING', message: '' });
    const dialog = useDialogStore.getState().current!;
    expect(text(dialog.title)).toBe(en.vpn_errors.unknown);
    expect(dialog.actions.map((a) => text(a.label))).toEqual([en.common.cancel, en.vpn_errors.actions.connect_again]);
    closeDialog({ action: dialog.actions[1] });
    expect(retry).toHaveBeenCalledOnce();
  });

  it('opens the server list for "Choose another server"', () => {
    showStructuredVpnError({ code: 'TUNNEL_NO_INTERNET', severity: 'error', message: '' });
    useErrorDialogStore.getState().current!.primaryAction!.onPress();
    expect(navigate).toHaveBeenCalledWith('/servers', {});
  });
});

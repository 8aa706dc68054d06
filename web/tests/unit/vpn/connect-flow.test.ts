import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { en } from '../../../src/i18n/resources/en';
import { closeDialog, useDialogStore, useErrorDialogStore } from '../../../src/shell/dialog-service';
import { renderText, type ShownText } from '../../../src/shell/text';
import { signOut } from '../../../src/shell/sign-out';
import { i18n } from '../../../src/i18n/i18n';
import { connectToServer, retryLastStart } from '../../../src/vpn/connect-flow';
import { startSessionCountdown } from '../../../src/vpn/session-countdown';
import { disconnectVpnWithFeedback } from '../../../src/vpn/teardown';
import { useSessionLimitStore, useVpnStore } from '../../../src/vpn/vpn-store';
import { USERS } from '../../../../tools/fake-account-api/fake-account-api.mjs';
import { settle, shown } from '../api/api-page';
import { connectableServer, connectRequests, type VpnPage, vpnPage } from './vpn-page';

const text = (value: ShownText | undefined) => (value === undefined ? undefined : renderText(i18n.t, value));
const expiries = (page: VpnPage) => page.desk.callsOf('vpn_set_session_expiry').map((c) => c.args.expiresAtMs as number);
const CONFIG = { inbounds: [], outbounds: [{ protocol: 'vless' }] };

function answerWith(page: VpnPage, envelope: unknown): void {
  page.api.failNext('/servers/connect', { kind: 'envelope', envelope });
}

// Counts the copyable error dialogs shown from now on.
function countErrorDialogs(): () => number {
  let count = 0;
  const stop = useErrorDialogStore.subscribe((state, before) => {
    if (state.current && state.current !== before.current) count += 1;
  });
  afterEach(stop);
  return () => count;
}

describe('connect flow', () => {
  let page: VpnPage;
  beforeEach(async () => {
    page = await vpnPage();
  });
  afterEach(() => {
    page.stop();
    vi.useRealTimers();
  });

  it('connects: expiry, status, configuration, start, then the server is recorded', async () => {
    const server = connectableServer(page);
    await expect(settle(connectToServer(server))).resolves.toBe(true);
    expect(page.vpnCalls()).toEqual(['vpn_set_session_expiry', 'vpn_status', 'vpn_save_config', 'vpn_start']);
    expect(useVpnStore.getState()).toMatchObject({ vpnStatus: 'Connected', connectedServerId: server.id, isConnecting: false });
    // The free user's 60 minutes from the answer.
    const [expiry] = expiries(page);
    expect(expiry).toBe(useSessionLimitStore.getState().expiresAtMs);
    expect(expiry).toBeGreaterThan(Date.now() + 59 * 60_000);
  });

  it('applies only the answer to the second of two quick presses', async () => {
    const [first, second] = page.api.servers.filter((s) => s.is_connectable && s.tier === 'Free');
    const presses = Promise.all([connectToServer(first), connectToServer(second)]);
    await expect(settle(presses)).resolves.toEqual([true, true]);
    expect(connectRequests(page)).toEqual([first.id, second.id]);
    expect(page.desk.callsOf('vpn_save_config')).toHaveLength(1);
    expect(useVpnStore.getState().connectedServerId).toBe(second.id);
  });

  it('drops the answer of a connect that a sign-out overtook, and saves nothing', async () => {
    let release = () => {};
    page.api.failNext('/servers/connect', { kind: 'hold', until: new Promise<void>((r) => (release = r)) });
    const connect = connectToServer(connectableServer(page));
    await vi.advanceTimersByTimeAsync(20);
    await settle(signOut());
    release();
    await expect(settle(connect)).resolves.toBe(false);
    expect(page.desk.callsOf('vpn_save_config')).toEqual([]);
    expect(page.desk.callsOf('vpn_start')).toEqual([]);
    // The sign-out's teardown ran.
    expect(page.vpnCalls()).toEqual(['vpn_clear_session_expiry', 'vpn_delete_config', 'vpn_stop']);
  });

  it('stops a tunnel still up and waits for Disconnected before saving', async () => {
    page.desk.status = 'Connected';
    await expect(settle(connectToServer(connectableServer(page)))).resolves.toBe(true);
    expect(page.vpnCalls().slice(0, 6)).toEqual([
      'vpn_set_session_expiry',
      'vpn_status',
      'vpn_delete_config',
      'vpn_stop',
      'vpn_status',
      'vpn_save_config',
    ]);
    expect(useVpnStore.getState().vpnStatus).toBe('Connected');
  });

  it('gives up after 25 reads 200 ms apart when the old tunnel stays up, and tears down', async () => {
    page.desk.status = 'Connected';
    page.desk.setHandler('vpn_stop', () => null);
    const started = Date.now();
    await expect(settle(connectToServer(connectableServer(page)), 50)).resolves.toBe(true);
    // One read before the stop, 25 after it.
    expect(page.desk.callsOf('vpn_status')).toHaveLength(26);
    expect(Date.now() - started).toBeGreaterThanOrEqual(5_000);
    expect(page.desk.callsOf('vpn_save_config')).toEqual([]);
    expect(text(shown().errorDialog?.message)).toBe(en.home.vpn_previous_still_active);
    expect(page.desk.callsOf('vpn_clear_session_expiry')).toHaveLength(1);
    expect(useSessionLimitStore.getState().expiresAtMs).toBeNull();
  });

  it.each([
    {
      name: 'no Connected within 60 s',
      start: () => null,
      poke: async () => {},
      message: en.home.vpn_start_timeout,
      action: en.vpn_errors.actions.choose_server,
    },
    {
      name: 'the page shown again finds Disconnected twice, 2 s apart',
      start: () => null,
      poke: async () => {
        await vi.advanceTimersByTimeAsync(1_000);
        Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      },
      message: en.home.vpn_start_error,
      action: en.vpn_errors.actions.connect_again,
    },
    {
      name: 'vpn_start rejects',
      start: () => {
        throw 'The Zolve VPN service did not answer in time';
      },
      poke: async () => {},
      message: en.home.vpn_start_error,
      action: en.vpn_errors.actions.connect_again,
    },
  ])('fails and tears down when $name', async ({ start, poke, message, action }) => {
    page.desk.setHandler('vpn_start', start);
    const started = Date.now();
    const connect = connectToServer(connectableServer(page));
    await vi.advanceTimersByTimeAsync(200);
    await poke();
    await settle(connect, 100);
    expect(text(shown().errorDialog?.message)).toBe(message);
    expect(text(shown().errorDialog?.primaryAction?.label)).toBe(action);
    if (message === en.home.vpn_start_error && page.desk.callsOf('vpn_status').length > 1) {
      expect(Date.now() - started).toBeLessThan(10_000);
    }
    expect(page.vpnCalls().slice(-3)).toEqual(['vpn_clear_session_expiry', 'vpn_delete_config', 'vpn_stop']);
    expect(useSessionLimitStore.getState().expiresAtMs).toBeNull();
    expect(useVpnStore.getState().connectedServerId).toBeNull();
  });

  describe('waiting for the tunnel', () => {
    // Runs virtual time until the start is sent: the moment it was sent, and
    // the connect.
    async function sentStart(): Promise<{ sentAt: number; connect: Promise<unknown> }> {
      let sentAt: number | null = null;
      page.desk.setHandler('vpn_start', () => {
        sentAt = Date.now();
        return null;
      });
      const connect = connectToServer(connectableServer(page));
      for (let spent = 0; sentAt === null && spent < 10_000; spent += 10) await vi.advanceTimersByTimeAsync(10);
      expect(sentAt).not.toBeNull();
      return { sentAt: sentAt!, connect };
    }
    const until = (at: number) => vi.advanceTimersByTimeAsync(at - Date.now());

    it.each([
      {
        name: 'gives up with the time-out dialog at 60 s after the start, not at 59.9 s',
        // From the start on.
        from: async (sentAt: number) => sentAt,
        quietUntil: 59_900,
        shownBy: 60_000,
        message: en.home.vpn_start_timeout,
      },
      {
        name: 'reads the status again 2 s after the page is shown again, not sooner',
        // From the page shown again; its read finds Disconnected, and only the
        // second read ends the wait (its answer takes a moment of its own).
        from: async (sentAt: number) => {
          await until(sentAt + 1_000);
          Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
          document.dispatchEvent(new Event('visibilitychange'));
          return Date.now();
        },
        quietUntil: 1_990,
        shownBy: 2_100,
        message: en.home.vpn_start_error,
      },
    ])('$name', async ({ from, quietUntil, shownBy, message }) => {
      const { sentAt, connect } = await sentStart();
      const origin = await from(sentAt);
      await until(origin + quietUntil);
      expect(shown().errorDialog).toBeNull();
      await until(origin + shownBy);
      expect(text(shown().errorDialog?.message)).toBe(message);
      await settle(connect);
    });
  });

  it('ends the wait on vpn://error, showing the error once, and sends the start only once both listeners are up', async () => {
    page.stop();
    // Listening takes a while to set up, as in the desktop program.
    page = await vpnPage(USERS.free, 30);
    const errorDialogs = countErrorDialogs();
    const listeners: number[] = [];
    page.desk.setHandler('vpn_start', (_args, fake) => {
      listeners.push(fake.listenerCount('vpn://status'), fake.listenerCount('vpn://error'));
      // The service refuses the configuration at once.
      fake.emit('vpn://error', { code: 'CONFIG_INVALID', severity: 'error', message: 'The VPN configuration is not valid JSON.' });
      return null;
    });
    await settle(connectToServer(connectableServer(page)));
    expect(listeners).toEqual([2, 2]);
    expect(errorDialogs()).toBe(1);
    expect(text(shown().errorDialog?.title)).toBe(en.vpn_errors.fatal_title);
    expect(text(shown().errorDialog?.message)).toContain('VPN-29');
    expect(page.desk.callsOf('vpn_stop')).toHaveLength(1);
  });

  it.each([
    [1010, en.sessions.device_limit, null],
    [1009, en.servers.premium_required_title, null],
    [1001, null, en.servers.server_unavailable_title],
    [1004, null, en.servers.server_unavailable_title],
  ])('shows the refusal %i and sends nothing to the service', async (code, dialog, toastTitle) => {
    answerWith(page, { success: false, code, message: 'refused' });
    await expect(settle(connectToServer(connectableServer(page)))).resolves.toBe(true);
    expect(text(shown().dialog?.title)).toBe(dialog ?? undefined);
    expect(shown().toasts.map((t) => text(t.title))).toEqual(toastTitle ? [toastTitle] : []);
    expect(page.vpnCalls()).toEqual([]);
    if (code === 1010) {
      closeDialog({ action: shown().dialog!.actions.find((a) => text(a.label) === en.common.confirm) });
      expect(page.navigate).toHaveBeenCalledWith('/sessions', { replace: true });
    }
    if (toastTitle) expect(page.navigate).toHaveBeenCalledWith('/servers', { replace: true });
  });

  it('explains an answer without a configuration', async () => {
    answerWith(page, { success: true, data: { client_config: '' } });
    await settle(connectToServer(connectableServer(page)));
    expect(text(shown().errorDialog?.message)).toBe(en.toast.vpn_config_not_found);
    expect(page.vpnCalls()).toEqual([]);
  });

  it('gives 60 minutes without expires_in_minutes, and a retry reuses the answer for 120 s', async () => {
    const server = connectableServer(page);
    answerWith(page, { success: true, data: { client_config: CONFIG } });
    const answeredAt = Date.now();
    await settle(connectToServer(server));
    const [expiry] = expiries(page);
    expect(expiry - answeredAt).toBeGreaterThanOrEqual(60 * 60_000);
    expect(expiry - answeredAt).toBeLessThan(60 * 60_000 + 1_000);

    await settle(disconnectVpnWithFeedback());
    await vi.advanceTimersByTimeAsync(119_000 - (Date.now() - answeredAt));
    await settle(retryLastStart());
    expect(connectRequests(page)).toEqual([server.id]);
    expect(expiries(page)).toEqual([expiry, expiry]);

    await settle(disconnectVpnWithFeedback());
    await vi.advanceTimersByTimeAsync(121_000 - (Date.now() - answeredAt));
    await settle(retryLastStart());
    expect(connectRequests(page)).toEqual([server.id, server.id]);
    expect(expiries(page)[2]).toBeGreaterThan(expiry);
  });

  it('answers needs-config only when a server was connected, with the smaller expiry and no stop', async () => {
    // After a reload: nothing but the flag.
    page.desk.emit('vpn://needs-config');
    await vi.advanceTimersByTimeAsync(100);
    expect(useVpnStore.getState().isReconnecting).toBe(true);
    expect(connectRequests(page)).toEqual([]);

    const server = connectableServer(page);
    await settle(connectToServer(server));
    const [expiry] = expiries(page);
    page.desk.calls.length = 0;
    // The service lost the tunnel and waits for a configuration.
    page.desk.status = 'Connecting';
    page.desk.emit('vpn://status', { status: 'Connecting' });
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    page.desk.emit('vpn://needs-config');
    await vi.advanceTimersByTimeAsync(500);
    expect(connectRequests(page)).toEqual([server.id, server.id]);
    expect(page.vpnCalls()).toEqual(['vpn_status', 'vpn_set_session_expiry', 'vpn_save_config', 'vpn_status', 'vpn_start']);
    // The fresh answer's 60 minutes would go past the session.
    expect(expiries(page)).toEqual([expiry]);
    expect(useSessionLimitStore.getState().expiresAtMs).toBe(expiry);
  });

  it('lets a status event that arrives during a read win over the read', async () => {
    let answer: (status: string) => void = () => {};
    page.desk.setHandler('vpn_status', () => new Promise((resolve) => (answer = resolve)));
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(10);
    page.desk.emit('vpn://status', { status: 'Connected' });
    answer('Disconnected');
    await vi.advanceTimersByTimeAsync(10);
    expect(useVpnStore.getState().vpnStatus).toBe('Connected');
  });

  it('tears every step down even when one fails, and says so', async () => {
    page.desk.failNext('vpn_delete_config', 'the service refused');
    await expect(settle(disconnectVpnWithFeedback())).resolves.toBe(false);
    expect(page.vpnCalls()).toEqual(['vpn_clear_session_expiry', 'vpn_delete_config', 'vpn_stop']);
    expect(text(shown().errorDialog?.message)).toBe(en.home.vpn_disconnect_error);
    expect(text(shown().errorDialog?.primaryAction?.label)).toBe(en.common.retry);
  });
});

describe('session end', () => {
  afterEach(() => vi.useRealTimers());

  it("disconnects a free user's session once when the count-down reaches 0", async () => {
    const page = await vpnPage(USERS.free);
    const stop = startSessionCountdown(() => false);
    await settle(connectToServer(connectableServer(page)));
    page.desk.calls.length = 0;
    // The service would stop it too, later; here it only obeys the stop.
    await vi.advanceTimersByTimeAsync(60 * 60_000 + 5_000);
    expect(page.desk.callsOf('vpn_stop')).toHaveLength(1);
    expect(text(shown().dialog?.title)).toBe(en.home.session_expired);
    stop();
    page.stop();
  });

  it('tells a premium user too when the service ends the session at its expiry', async () => {
    const page = await vpnPage(USERS.premium);
    await settle(connectToServer(connectableServer(page, 'Premium')));
    const { expiresAtMs } = useSessionLimitStore.getState();
    await vi.advanceTimersByTimeAsync(expiresAtMs! - Date.now() + 1_000);
    expect(shown().dialog).toBeNull();
    page.desk.status = 'Disconnected';
    page.desk.emit('vpn://status', { status: 'Disconnected' });
    await vi.advanceTimersByTimeAsync(10);
    expect(text(shown().dialog?.title)).toBe(en.home.session_expired);
    expect(page.desk.callsOf('vpn_clear_session_expiry')).toHaveLength(1);
    page.stop();
  });

  it('says nothing when the user stopped the tunnel', async () => {
    const page = await vpnPage(USERS.premium);
    await settle(connectToServer(connectableServer(page, 'Premium')));
    await settle(disconnectVpnWithFeedback());
    await vi.advanceTimersByTimeAsync(10);
    expect(useDialogStore.getState().current).toBeNull();
    page.stop();
  });
});


import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../../../src/api/api-error';
import { deviceLimitOf, limitState } from '../../../src/devices/device-limit';
import { ageOf, isRoutePath, notificationActions, notificationTitle } from '../../../src/notifications/notification';
import { ApproveGate, ScanGate } from '../../../src/qr/approve-gates';
import { approveOutcome } from '../../../src/qr/approve-outcome';
import { pollResultOf, type PollResult, type QrTicket } from '../../../src/qr/qr-api';
import { codeFromText } from '../../../src/qr/qr-code-text';
import { QrLoginSession, type QrLoginView } from '../../../src/qr/qr-login-session';
import { shortDeviceId } from '../../../src/settings/device-id';
import { tr } from '../../../src/shell/text';

const envelope = (extra: Record<string, unknown>) => ({ success: false, code: 0, message: '', data: null, ...extra });

describe('QR sign-in', () => {
  it.each([
    ['a token', { body: { success: true, data: { token: 'tok' } } }, { kind: 'approved', token: 'tok' }],
    ['3004', { body: envelope({ code: 3004 }) }, { kind: 'pending' }],
    ['a 3002 answer', { body: envelope({ code: 3002 }) }, { kind: 'expired' }],
    ['a 3001 error', { error: new ApiError('gone', 3001, undefined, 404) }, { kind: 'expired' }],
    ['success without a token', { body: { success: true, data: {} } }, { kind: 'pending' }],
  ])('reads a poll answer with %s', (_name, outcome, expected) => {
    expect(pollResultOf(outcome)).toEqual(expected);
  });

  it('passes on a poll failure without an ended code', () => {
    const network = { code: 'ERR_NETWORK', message: 'down' };
    expect(() => pollResultOf({ error: network })).toThrow();
  });

  describe('session', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    // A poll entry may answer late: [result, after ms].
    function session(polls: Array<PollResult | Error | [PollResult, number]>, expiresIn = 9) {
      const generated: QrTicket[] = [];
      const views: QrLoginView[] = [];
      const approved: string[] = [];
      const polled: string[] = [];
      const qr = new QrLoginSession({
        generate: async () => {
          const ticket = { code: `CODE0${generated.length}`, secret: `s${generated.length}`, expiresIn };
          generated.push(ticket);
          return ticket;
        },
        poll: async (secret) => {
          polled.push(secret);
          const next = polls.shift() ?? { kind: 'pending' };
          if (next instanceof Error) throw next;
          if (Array.isArray(next)) return new Promise<PollResult>((resolve) => setTimeout(() => resolve(next[0]), next[1]));
          return next;
        },
        onChange: (view) => views.push(view),
        onApproved: (token) => approved.push(token),
      });
      qr.start();
      return { qr, generated, views, approved, polled };
    }

    it('polls every 3 s through pending answers and errors until approved', async () => {
      const run = session([{ kind: 'pending' }, new Error('network'), { kind: 'approved', token: 'tok' }], 60);
      await vi.advanceTimersByTimeAsync(2_999);
      expect(run.polled).toEqual([]);
      await vi.advanceTimersByTimeAsync(9_001);
      expect(run.polled).toEqual(['s0', 's0', 's0']);
      expect(run.approved).toEqual(['tok']);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(run.polled).toHaveLength(3);
      expect(run.views.at(-1)?.phase).toBe('approved');
    });

    it('replaces a code once when its count-down ends as a poll answers expired', async () => {
      // The poll sent at 6 s answers expired at 9.5 s, after the 9 s
      // count-down has ended.
      const run = session([{ kind: 'pending' }, [{ kind: 'expired' }, 3_500]], 9);
      await vi.advanceTimersByTimeAsync(9_000);
      expect(run.generated.map((t) => t.secret)).toEqual(['s0', 's1']);
      await vi.advanceTimersByTimeAsync(600);
      expect(run.generated.map((t) => t.secret)).toEqual(['s0', 's1']);
      // Polling goes on with the new secret.
      await vi.advanceTimersByTimeAsync(3_000);
      expect(run.polled.at(-1)).toBe('s1');
      run.qr.stop();
    });

    it('replaces an expired code at once, and counts the new one down from its own start', async () => {
      const run = session([{ kind: 'expired' }], 120);
      await vi.advanceTimersByTimeAsync(3_010);
      expect(run.generated).toHaveLength(2);
      expect(run.views.at(-1)).toMatchObject({ phase: 'showing', code: 'CODE01', secondsLeft: 120 });
      await vi.advanceTimersByTimeAsync(1_000);
      expect(run.views.at(-1)?.secondsLeft).toBe(119);
      run.qr.stop();
    });
  });

  it.each([
    ['  q7zk3m ', 'Q7ZK3M'],
    ['ABC123', 'ABC123'],
    ['ABC12', null],
    ['ABC1234', null],
    ['https://zolve.example/ABC123', null],
    ['AB-123', null],
  ])('takes %j as the code %j', (text, code) => {
    expect(codeFromText(text)).toBe(code);
  });

  it('sends a code once within 5 s and ignores a repeated scan within 4 s', () => {
    const gate = new ApproveGate();
    expect(gate.admits('', 0)).toBe(false);
    expect(gate.admits('ABC123', 0)).toBe(true);
    gate.sent('ABC123', 0);
    expect(gate.admits('ABC123', 4_999)).toBe(false);
    expect(gate.admits('XYZ789', 4_999)).toBe(true);
    expect(gate.admits('ABC123', 5_000)).toBe(true);
    gate.running = true;
    expect(gate.admits('XYZ789', 9_000)).toBe(false);

    const scans = new ScanGate();
    expect(scans.admits('ABC123', 0, false)).toBe(true);
    expect(scans.admits('ABC123', 3_999, false)).toBe(false);
    expect(scans.admits('ABC123', 8_000, false)).toBe(true);
    expect(scans.admits('XYZ789', 8_001, true)).toBe(false);
  });

  it.each([
    ['3003 as an error', { error: new ApiError('used', 3003, undefined, 409) }, { kind: 'approved' }],
    ['an answer that succeeded', { body: { success: true, data: null } }, { kind: 'approved' }],
    ['3001 as an error', { error: new ApiError('nope', 3001, undefined, 404) }, { kind: 'error', text: tr('auth.qr_error_not_found') }],
    ['a 2xx success false 3002', { body: envelope({ code: 3002 }) }, { kind: 'error', text: tr('auth.qr_error_expired') }],
    ['a 2xx success false 3004', { body: envelope({ code: 3004 }) }, { kind: 'error', text: tr('auth.qr_error_waiting_approval') }],
    ['another code', { body: envelope({ code: 1234, message: 'Slow down.' }) }, { kind: 'error', text: 'Slow down.' }],
    ['no answer', { error: { isAxiosError: true, code: 'ERR_NETWORK' } }, { kind: 'error', text: tr('errors.cant_connect') }],
  ])('reads an approval with %s', (_name, outcome, expected) => {
    expect(approveOutcome(outcome)).toEqual(expected);
  });
});

describe('devices', () => {
  const user = (device_limit?: unknown) => ({ currentSubscription: device_limit === undefined ? { name: 'P' } : { name: 'P', device_limit } });
  it.each([
    ['1 of 3', 1, deviceLimitOf(user(3)), { kind: 'below', textKey: 'sessions.devices_available', count: 2 }],
    ['2 of 2', 2, deviceLimitOf(user(2)), { kind: 'reached', textKey: 'sessions.device_limit_reached' }],
    ['2 without a plan', 2, deviceLimitOf(null), { kind: 'over', textKey: 'sessions.device_limit_over' }],
    ['2 with a plan without a limit', 2, deviceLimitOf(user()), { kind: 'over', textKey: 'sessions.device_limit_over' }],
  ])('counts %s', (_name, devices, limit, expected) => {
    expect(limitState(devices, limit)).toEqual(expected);
  });

  it.each([
    ['0123456789abcdef', '0123456789abcdef'],
    ['0123456789abcdefg', '01234567…bcdefg'],
  ])('shows the device id %s as %s', (id, shown) => {
    expect(shortDeviceId(id)).toBe(shown);
  });
});

describe('notifications', () => {
  const now = Date.UTC(2026, 5, 15, 12);
  const ago = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    [59_000, tr('notifications.age_just_now')],
    [60_000, tr('notifications.age_minutes', { value: 1 })],
    [(23 * 60 + 59) * 60_000, tr('notifications.age_hours', { value: 23 })],
    [6 * 86_400_000, tr('notifications.age_days', { value: 6 })],
    [7 * 86_400_000, 'Jun 8, 2026'],
    [-3_600_000, tr('notifications.age_just_now')],
  ])('shows an age of %i ms as %j', (age, shown) => {
    expect(ageOf(ago(age), now)).toEqual(shown);
  });

  it.each([
    ['English in Burmese', { title: { en: 'Hello' } }, 'mm', 'Hello'],
    ['the type without a title', { title: {}, type: 'promo' }, 'mm', 'promo'],
    ['the default without either', { title: {} }, 'en', tr('notifications.default_title')],
    ['the only language there is', { title: { th: 'สวัสดี' } }, 'en', 'สวัสดี'],
    ['Burmese in Burmese', { title: { en: 'Hello', mm: 'မင်္ဂလာပါ' } }, 'mm', 'မင်္ဂလာပါ'],
  ])('titles a notification with %s', (_name, fields, language, title) => {
    expect(notificationTitle({ id: 1, ...fields }, language)).toEqual(title);
  });

  it('offers a route of the route table and an https link only', () => {
    const paths = ['/', '/servers', '/settings/', '/notifications/notification-detail'];
    const isRoute = (path: string) => isRoutePath(path, paths);
    const actions = (data: object) => notificationActions({ id: 1, data }, 'en', isRoute).map((a) => [a.kind, a.destination, a.label]);
    expect(actions({ route: { destination: '/settings' }, external_link: { destination: 'https://example.com/x', label: { en: 'Read' } } })).toEqual([
      ['route', '/settings', tr('notifications.action_view')],
      ['external_link', 'https://example.com/x', 'Read'],
    ]);
    expect(actions({ external_link: { destination: 'HTTPS://Example.com' } })).toEqual([['external_link', 'HTTPS://Example.com', tr('notifications.action_open_link')]]);
    for (const bad of [
      { route: { destination: '/no-such-screen' } },
      { route: { destination: '//evil.example/servers' } },
      { route: { destination: 'servers' } },
      { external_link: { destination: 'http://example.com' } },
      { external_link: { destination: 'file:///etc/passwd' } },
      { external_link: { destination: 'javascript:alert(1)' } },
    ]) {
      expect(actions(bad), JSON.stringify(bad)).toEqual([]);
    }
  });
});

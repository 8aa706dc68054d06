import { describe, expect, expectTypeOf, it, vi } from 'vitest';

import { EVENT_PAYLOAD_KEYS, type KeysMissingFromTables } from '../../src/platform/desktop-commands';
import { COMMANDS, EVENTS, OPTIONAL_ARGS, PAGE_RUNTIME_GLOBAL, VPN_STATUSES } from '../../src/platform/desktop-ipc';
import { ZolveAppsModule, ZolveConfigModule } from '../../src/platform/config-module';
import { configure, resolve, setEnabled } from '../../src/platform/dns-bridge';
import { ZolveVpnModule } from '../../src/platform/vpn-module';
import { IDENTITY_GLOBAL } from '../../src/platform/desktop-bootstrap';
import { configureResolver } from '../../src/shell/startup';
import { contract } from '../support/contract';
import { desktopPage, freshPage } from './helpers';

const settle = (ms = 5) => new Promise((r) => setTimeout(r, ms));

describe('desktop contract', () => {
  it('matches the shared contract file', () => {
    expect(PAGE_RUNTIME_GLOBAL).toBe(contract.pageRuntimeGlobal);
    expect(IDENTITY_GLOBAL).toBe(contract.identityGlobal);
    expect(Object.entries(COMMANDS).map(([name, args]) => ({ name, args: [...args] }))).toEqual(
      contract.commands.map(({ name, args }) => ({ name, args })),
    );
    expect(OPTIONAL_ARGS).toEqual(
      Object.fromEntries(contract.commands.filter((c) => c.optionalArgs).map((c) => [c.name, c.optionalArgs])),
    );
    expect(Object.values(EVENTS).sort()).toEqual(contract.events.map((e) => e.name).sort());
    expect(EVENT_PAYLOAD_KEYS).toEqual(Object.fromEntries(contract.events.map((e) => [e.name, e.payload])));
    // The run-time key tables name every argument of the typed schema.
    expectTypeOf<KeysMissingFromTables>().toEqualTypeOf<never>();
    expect([...VPN_STATUSES]).toEqual(contract.vpnStatuses);
    expect(contract.commands).toHaveLength(16);
  });

  it('lets the fake answer every command and reject unknown or incomplete calls', async () => {
    const fake = desktopPage(null);
    for (const command of contract.commands) {
      const args = Object.fromEntries(command.args.map((key) => [key, key === 'count' ? 2 : 1]));
      // The desktop program's own failure object (ECONNABORTED or ERR_NETWORK).
      if (command.name === 'http_request') await expect(window.__ZOLVE_IPC__!.invoke(command.name, args)).rejects.toMatchObject({ code: 'ERR_NETWORK' });
      else await window.__ZOLVE_IPC__!.invoke(command.name, args);
    }
    expect(fake.calls.map((c) => c.command)).toEqual(contract.commands.map((c) => c.name));
    await expect(window.__ZOLVE_IPC__!.invoke('VPN_START', {})).rejects.toBe('Command VPN_START not found');
    await expect(window.__ZOLVE_IPC__!.invoke('vpn_set_session_expiry', {})).rejects.toBe(
      'command vpn_set_session_expiry missing required key expiresAtMs',
    );
  });
});

describe('bridge objects', () => {
  it('invoke each command with exactly its argument keys', async () => {
    const fake = desktopPage(null);
    await ZolveVpnModule.getVpnStatus();
    await ZolveVpnModule.startVpn();
    await ZolveVpnModule.stopVpn();
    await ZolveVpnModule.ping('10.0.0.1', 2000);
    await ZolveVpnModule.httpProbe('https://h/__up', 100, 8000, true);
    await ZolveVpnModule.httpLatency('https://h/__down?bytes=0', 4, 10000, false);
    expect(await ZolveConfigModule.saveConfig('{}')).toBe(true);
    expect(await ZolveConfigModule.deleteConfig()).toBe(true);
    expect(await ZolveConfigModule.setSessionExpiry(1700000000000)).toBe(true);
    expect(await ZolveConfigModule.clearSessionExpiry()).toBe(true);
    await resolve('example.test', 'TXT', ['1.1.1.1']);
    expect(fake.calls).toEqual([
      { command: 'vpn_status', args: {} },
      { command: 'vpn_start', args: {} },
      { command: 'vpn_stop', args: {} },
      { command: 'vpn_ping', args: { host: '10.0.0.1', timeoutMs: 2000 } },
      { command: 'speed_probe', args: { url: 'https://h/__up', uploadBytes: 100, timeoutMs: 8000, bypassVpn: true } },
      { command: 'speed_latency', args: { url: 'https://h/__down?bytes=0', count: 4, timeoutMs: 10000, bypassVpn: false } },
      { command: 'vpn_save_config', args: { configJson: '{}' } },
      { command: 'vpn_delete_config', args: {} },
      { command: 'vpn_set_session_expiry', args: { expiresAtMs: 1700000000000 } },
      { command: 'vpn_clear_session_expiry', args: {} },
      { command: 'dns_resolve', args: { hostname: 'example.test', recordType: 'TXT', servers: ['1.1.1.1'] } },
    ]);
  });

  it('pass a failed command on with the desktop error unchanged', async () => {
    const fake = desktopPage(null);
    fake.failNext('vpn_save_config', 'the service refused');
    await expect(ZolveConfigModule.saveConfig('{}')).rejects.toBe('the service refused');
    fake.failNext('dns_resolve', 'no servers');
    await expect(resolve('a.test', 'A', [])).rejects.toBe('no servers');
  });

  it('never reach the desktop for split tunnelling', async () => {
    const fake = desktopPage(null);
    expect(await ZolveAppsModule.getInstalledApps()).toEqual([]);
    expect(await ZolveAppsModule.setSplitTunnelConfig({ enabled: true })).toBe(false);
    expect(await ZolveVpnModule.getMacModel()).toBeNull();
    expect(fake.calls).toEqual([]);
  });

  it('configure the resolver at start-up and carry on when that fails', async () => {
    const fake = desktopPage(null);
    fake.failNext('dns_configure', 'bad config');
    await expect(configureResolver()).resolves.toBeUndefined();
    expect(fake.calls.map((c) => c.command)).toEqual(['dns_configure', 'dns_set_enabled']);
    expect(fake.calls[0].args.config).toMatchObject({ cacheMode: 3, enableIpv6: false, happyEyeballTimeout: 750 });
    // The whole list of the build's settings, each server with its address.
    expect(fake.calls[0].args.config).toHaveProperty('servers', [
      'https://doh-a.example.test/dns-query#127.0.0.1',
      'https://doh-b.example.test/dns-query#127.0.0.2',
      '127.0.0.3',
    ]);
    expect(fake.calls[1].args).toEqual({ enabled: true });
    await expect(setEnabled(false)).resolves.toBeUndefined();
    await expect(configure({})).resolves.toBeUndefined();
  });

  it('reject calls when no desktop program is present', async () => {
    freshPage();
    await expect(ZolveVpnModule.getVpnStatus()).rejects.toBeTypeOf('string');
  });
});

describe('event subscriptions', () => {
  it('deliver payloads until removed', async () => {
    const fake = desktopPage(null);
    const seen: unknown[] = [];
    const sub = ZolveVpnModule.addListener('onVpnStatusChanged', (p) => seen.push(p));
    const errors: unknown[] = [];
    ZolveVpnModule.addListener('onVpnError', (p) => errors.push(p));
    let fresh = 0;
    ZolveVpnModule.addListener('onNeedsFreshConfig', () => fresh++);
    await sub.ready;
    await settle();
    fake.emit('vpn://status', { status: 'Connecting' });
    fake.emit('vpn://error', { code: 'ROUTE_FAILED', severity: 'error', message: 'm' });
    fake.emit('vpn://needs-config');
    sub.remove();
    fake.emit('vpn://status', { status: 'Connected' });
    expect(seen).toEqual([{ status: 'Connecting' }]);
    expect(errors).toEqual([{ code: 'ROUTE_FAILED', severity: 'error', message: 'm' }]);
    expect(fresh).toBe(1);
    expect(fake.listenerCount('vpn://status')).toBe(0);
  });

  it('leave no listener behind when removed before listening was set up', async () => {
    const fake = desktopPage(null, 20);
    const seen: unknown[] = [];
    const sub = ZolveVpnModule.addListener('onVpnStatusChanged', (p) => seen.push(p));
    sub.remove();
    await sub.ready;
    expect(fake.listenerCount('vpn://status')).toBe(0);
    fake.emit('vpn://status', { status: 'Connected' });
    expect(seen).toEqual([]);
  });

  it('let a flow wait for the listener before the command whose events it needs', async () => {
    const fake = desktopPage(null, 10);
    const seen: string[] = [];
    const sub = ZolveVpnModule.addListener('onVpnStatusChanged', (p) => seen.push(p.status));
    await sub.ready;
    await ZolveVpnModule.startVpn();
    // The fake reports Connected a timer turn after Connecting; on a loaded
    // machine a fixed pause can end in between.
    await vi.waitFor(() => expect(seen).toEqual(['Connecting', 'Connected']));
    expect(fake.status).toBe('Connected');
  });
});

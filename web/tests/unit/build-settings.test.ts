// @vitest-environment node
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { loadEnv } from 'vite';
import { describe, expect, it } from 'vitest';

import { ENV_PREFIX, resolveSettings, SettingsError } from '../../build/settings.mjs';

// The values of one mode's .env files as the build reads them (Vite's own
// parser), without what this process's environment adds.
function envFile(mode: string): Record<string, string> {
  const saved = Object.entries(process.env).filter(([name]) => name.startsWith(ENV_PREFIX));
  for (const [name] of saved) delete process.env[name];
  try {
    return loadEnv(mode, process.cwd(), ENV_PREFIX);
  } finally {
    for (const [name, value] of saved) process.env[name] = value;
  }
}

const TEST_ENV = envFile('test');
const COMMITTED_DNS_SERVERS = [
  'https://doh-a.example.test/dns-query#127.0.0.1',
  'https://doh-b.example.test/dns-query#127.0.0.2',
  '127.0.0.3',
];

describe('build settings', () => {
  it('accept the committed development and test values', () => {
    for (const mode of ['test', 'development']) {
      const { settings } = resolveSettings({ env: envFile(mode), release: false, packageVersion: '1.2.0' });
      expect(settings.VERSION).toBe('1.2.0');
      expect(settings.MOCK_VPN).toBe('false');
      // Every pinned address survives the parser's comment rule.
      expect(settings.DNS_SERVERS.split(','), mode).toEqual(COMMITTED_DNS_SERVERS);
    }
  });

  it.each([
    ['https://doh-a.example.test/dns-query', /needs a pinned ip/],
    ['https://doh.example.test/dns-query#not-an-ip', /invalid pinned ip 'not-an-ip'/],
    ['http://192.0.2.1/dns-query', /neither an IP address nor an https URL/],
    ['dns.example.test', /neither an IP address nor an https URL/],
    [' , ', /must not be empty/],
  ])('refuse the DNS list %j', (list, problem) => {
    const env = { ...TEST_ENV, [`${ENV_PREFIX}DNS_SERVERS`]: list };
    expect(() => resolveSettings({ env, release: false, packageVersion: '1' })).toThrow(problem);
  });

  it('accept DNS servers given by address', () => {
    const list = 'https://[2001:db8::1]/dns-query,https://192.0.2.1/dns-query,192.0.2.53,2001:db8::53,https://d.test/q#2001:db8::2';
    const env = { ...TEST_ENV, [`${ENV_PREFIX}DNS_SERVERS`]: list };
    expect(resolveSettings({ env, release: false, packageVersion: '1' }).settings.DNS_SERVERS).toBe(list);
  });

  it('refuse the simulated VPN in a release build only', () => {
    const env = { ...TEST_ENV, [`${ENV_PREFIX}MOCK_VPN`]: 'true' };
    expect(() => resolveSettings({ env, release: true, packageVersion: '1' })).toThrow(/MOCK_VPN.*development only/);
    expect(resolveSettings({ env, release: false, packageVersion: '1' }).settings.MOCK_VPN).toBe('true');
  });

  it('name every bad or missing value', () => {
    const env: Record<string, string> = {
      ...TEST_ENV,
      [`${ENV_PREFIX}DOMAIN_DATA_ENCRYPTION_KEY`]: 'abc',
      [`${ENV_PREFIX}DOMAIN_DATA_IV`]: 'zz'.repeat(12),
      [`${ENV_PREFIX}HKDF_SALT_LABEL`]: 'short',
    };
    delete env[`${ENV_PREFIX}LINK_TERMS`];
    let message = '';
    try {
      resolveSettings({ env, release: true, packageVersion: '1' });
    } catch (error) {
      expect(error).toBeInstanceOf(SettingsError);
      message = (error as Error).message;
    }
    for (const name of ['DOMAIN_DATA_ENCRYPTION_KEY', 'DOMAIN_DATA_IV', 'HKDF_SALT_LABEL', 'LINK_TERMS']) {
      expect(message).toContain(`${ENV_PREFIX}${name}`);
    }
  });

  it('fall back to the test values unless the build is strict', () => {
    const env = { [`${ENV_PREFIX}APP_ENV`]: 'production', [`${ENV_PREFIX}NAME`]: 'Zolve VPN', [`${ENV_PREFIX}APP_ID`]: 'com.zolvevpn.app' };
    const { settings, usedFallback } = resolveSettings({ env, fallback: TEST_ENV, release: true, packageVersion: '1' });
    expect(settings.APP_ENV).toBe('production');
    expect(usedFallback).toContain(`${ENV_PREFIX}DOMAIN_DATA_ENCRYPTION_KEY`);
    expect(() => resolveSettings({ env, fallback: TEST_ENV, release: true, strict: true, packageVersion: '1' })).toThrow(
      /DOMAIN_DATA_ENCRYPTION_KEY is not set/,
    );
  });
});

describe('vite build', () => {
  it('stops with a clear message when a release build asks for the simulated VPN', () => {
    const run = spawnSync(join(process.cwd(), 'node_modules/.bin/vite'), ['build', '--outDir', 'dist-refused'], {
      env: { ...process.env, [`${ENV_PREFIX}MOCK_VPN`]: 'true' },
      encoding: 'utf8',
      timeout: 60_000,
    });
    expect(run.status).toBe(1);
    expect(run.stderr).toContain('MOCK_VPN is "true": the simulated VPN is for development only');
  }, 60_000);
});

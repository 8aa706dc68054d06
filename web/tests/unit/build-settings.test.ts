// @vitest-environment node
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

import { ENV_PREFIX, resolveSettings, SettingsError } from '../../build/settings.mjs';

function envFile(name: string): Record<string, string> {
  const entries = readFileSync(join(process.cwd(), name), 'utf8')
    .split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]);
  return Object.fromEntries(entries);
}

const TEST_ENV = envFile('.env.test');

describe('build settings', () => {
  it('accept the committed development and test values', () => {
    for (const file of ['.env.test', '.env.development']) {
      const { settings } = resolveSettings({ env: envFile(file), release: false, packageVersion: '1.2.0' });
      expect(settings.VERSION).toBe('1.2.0');
      expect(settings.MOCK_VPN).toBe('false');
    }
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

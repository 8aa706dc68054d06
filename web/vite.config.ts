import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { tanstackRouter } from '@tanstack/router-plugin/vite';
import react from '@vitejs/plugin-react';
import { defineConfig, loadEnv } from 'vite';

import { devDesktop } from './build/dev-desktop.mjs';
import { shippedFonts } from './build/fonts.mjs';
import { ENV_PREFIX, resolveSettings, SettingsError } from './build/settings.mjs';
import { staticFiles } from './build/static-files.mjs';

const root = fileURLToPath(new URL('.', import.meta.url));
const packageVersion = JSON.parse(readFileSync(new URL('package.json', import.meta.url), 'utf8')).version;

export default defineConfig(({ command, mode }) => {
  const release = command === 'build' && mode !== 'development';
  const env = loadEnv(mode, root, ENV_PREFIX);
  // A production build without deployment values in its environment falls
  // back to the test values so that every build folder can pack the page;
  // ZOLVE_WEB_STRICT=1 (the deployment build) turns that into an error.
  const strict = process.env.ZOLVE_WEB_STRICT === '1';
  const fallback = mode === 'production' ? loadEnv('test', root, ENV_PREFIX) : {};
  let resolved;
  try {
    resolved = resolveSettings({ env, fallback, release, strict, packageVersion });
  } catch (error) {
    if (error instanceof SettingsError) {
      // One clear message instead of a stack trace.
      console.error(`\n${error.message}\n`);
      process.exit(1);
    }
    throw error;
  }
  if (resolved.usedFallback.length && command === 'build') {
    console.warn(`web build: test values used for ${resolved.usedFallback.join(', ')}`);
  }

  return {
    root,
    base: '/',
    plugins: [
      tanstackRouter({ target: 'react', autoCodeSplitting: true }),
      react(),
      staticFiles(),
      shippedFonts(),
      devDesktop(resolved.settings.MOCK_VPN === 'true'),
    ],
    define: {
      __ZOLVE_SETTINGS__: JSON.stringify(resolved.settings),
      __ZOLVE_DIAGNOSTICS__: JSON.stringify(mode === 'development'),
    },
    // The desktop program's development build loads the page from here.
    server: { host: '127.0.0.1', port: 8081, strictPort: true, fs: { allow: [root, fileURLToPath(new URL('../tools/contract', import.meta.url))] } },
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      assetsDir: 'assets',
      // Fonts and images stay files: the page's policy admits data: fonts,
      // but inlined files would hide them from the asset table.
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      rolldownOptions: {
        output: {
          // Hexadecimal content hashes, as long as the bundler makes them.
          hashCharacters: 'hex',
          entryFileNames: 'assets/[name]-[hash:21].js',
          chunkFileNames: 'assets/[name]-[hash:21].js',
          assetFileNames: 'assets/[name]-[hash:21][extname]',
        },
      },
    },
    test: {
      environment: 'jsdom',
      include: ['src/**/*.test.{ts,tsx}', 'tests/unit/**/*.test.{ts,tsx}'],
      restoreMocks: true,
      // The machines that run the suite are shared; a test that renders
      // the page may take several seconds there without being wrong.
      testTimeout: 30_000,
    },
  };
});

// Files that keep fixed names in the build output (the country-flag font and
// its licence, copied from their npm package, and the page's icon), served
// the same way by the development server.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { favicon } from './favicon.mjs';

// The package exports only its script, so its files are found by path.
const flagPackage = fileURLToPath(new URL('../node_modules/country-flag-emoji-polyfill/', import.meta.url));

export const STATIC_FILES = {
  'fonts/TwemojiCountryFlags.woff2': {
    source: `${flagPackage}dist/TwemojiCountryFlags.woff2`,
    type: 'font/woff2',
  },
  'fonts/TwemojiCountryFlags.LICENSE.txt': {
    source: `${flagPackage}LICENSE.md`,
    type: 'text/plain; charset=utf-8',
  },
  'favicon.ico': { make: favicon, type: 'image/x-icon' },
};

function contents(file) {
  return file.make ? file.make() : readFileSync(file.source);
}

export function staticFiles() {
  return {
    name: 'zolve-static-files',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = (req.url ?? '').split('?')[0].replace(/^\//, '');
        const file = STATIC_FILES[path];
        if (!file) return next();
        res.setHeader('Content-Type', file.type);
        res.end(contents(file));
      });
    },
    generateBundle() {
      for (const [fileName, file] of Object.entries(STATIC_FILES)) {
        this.emitFile({ type: 'asset', fileName, source: contents(file) });
      }
    },
  };
}

// @vitest-environment node
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const WEB = process.cwd();

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return files(path);
    return /\.(ts|tsx|mts|mjs|js)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

// Every module specifier of a file: static imports and exports, dynamic
// imports and side-effect imports.
function specifiers(text: string): string[] {
  const found: string[] = [];
  for (const pattern of [/\bfrom\s+['"]([^'"]+)['"]/g, /\bimport\s*\(?\s*['"]([^'"]+)['"]/g]) {
    for (const match of text.matchAll(pattern)) found.push(match[1]);
  }
  return found;
}

describe('production code', () => {
  it('imports nothing from the tests', () => {
    const tests = join(WEB, 'tests');
    const offending: string[] = [];
    for (const file of files(join(WEB, 'src'))) {
      for (const specifier of specifiers(readFileSync(file, 'utf8'))) {
        const target = specifier.startsWith('.') ? resolve(dirname(file), specifier) : specifier;
        if (target.startsWith(tests + '/') || /(^|\/)tests\//.test(specifier)) {
          offending.push(`${relative(WEB, file)} -> ${specifier}`);
        }
      }
    }
    expect(offending).toEqual([]);
  });
});

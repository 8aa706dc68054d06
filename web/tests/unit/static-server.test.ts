// @vitest-environment node
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';

import { releasePolicy, resolvePath, scriptHashes } from '../browser/static-server.mjs';

const files = new Map<string, Buffer>([
  ['/index.html', Buffer.from('<html></html>')],
  ['/assets/index-0a1b.js', Buffer.from('console.log(1)')],
  ['/assets/index-0a1b.css', Buffer.from('body{}')],
  ['/docs.html', Buffer.from('docs')],
  ['/guide/index.html', Buffer.from('guide')],
]);

describe('static server of the browser tests', () => {
  it.each([
    ['/', '/index.html'],
    ['', '/index.html'],
    ['/assets/index-0a1b.js', '/assets/index-0a1b.js'],
    ['/docs', '/docs.html'],
    ['/guide', '/guide/index.html'],
    ['/qr-login', '/index.html'],
    ['/settings/bypass-domains', '/index.html'],
  ])('answers %j with %s', (path, hit) => {
    expect(resolvePath(files, path)).toBe(hit);
  });

  it('hashes every script and adds the hashes where the page needs them', () => {
    const digest = createHash('sha256').update('console.log(1)').digest('base64');
    const hashes = scriptHashes(files);
    expect(hashes).toEqual([`'sha256-${digest}'`]);
    expect(hashes[0]).toHaveLength(53);
    expect(releasePolicy(hashes, ["default-src 'self'", "style-src 'self'"])).toBe(
      `default-src 'self' 'sha256-${digest}'; style-src 'self'`,
    );
    expect(releasePolicy(hashes, ["default-src 'self'", "script-src 'self'"])).toBe(
      `default-src 'self'; script-src 'self' 'sha256-${digest}'`,
    );
  });
});

import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { beforeEach, describe, expect, it } from 'vitest';

import { type BypassSettings, resetBypassStoresForTests } from '../../../src/bypass/bypass-store';
import { NOT_AN_OBJECT, rewriteForBypass } from '../../../src/vpn/bypass-rewrite';

const ON: BypassSettings = { enabled: true, domains: ['bank.example'], presets: [] };
const BASE = { inbounds: [{ protocol: 'socks', port: 10808, sniffing: { enabled: false } }, 7], outbounds: [{ protocol: 'vless', tag: 'proxy' }] };
const RULE = { type: 'field', domain: ['domain:bank.example'], outboundTag: 'direct' };
const SNIFF = { enabled: true, destOverride: ['http', 'tls', 'quic'], routeOnly: true };
const DIRECT = { tag: 'direct', protocol: 'freedom', settings: { domainStrategy: 'UseIP' } };

describe('bypass rewrite', () => {
  beforeEach(() => resetBypassStoresForTests());

  it.each([
    ['bypass off', JSON.stringify(BASE), { ...ON, enabled: false }],
    ['bypass on with nothing to bypass', '{ "spaced" : true }', { enabled: true, domains: [], presets: ['no-such-preset'] }],
    ['a JSON array', '[1,2]', ON],
    ['null', 'null', ON],
    ['text that is not JSON', '{"inbounds":', ON],
  ])('leaves the text byte for byte as it was: %s', (_name, text, settings) => {
    expect(rewriteForBypass(text, settings)).toBe(text);
  });

  it('routes the domains to the direct outbound, sniffing on every object inbound', () => {
    const out = JSON.parse(rewriteForBypass(BASE, ON));
    expect(out.inbounds).toEqual([{ protocol: 'socks', port: 10808, sniffing: SNIFF }, 7]);
    expect(out.outbounds).toEqual([...BASE.outbounds, DIRECT]);
    expect(out.routing).toEqual({ domainStrategy: 'IPIfNonMatch', rules: [RULE] });
  });

  it.each([
    ['routing is an array: replaced', { routing: [{ a: 1 }] }, { domainStrategy: 'IPIfNonMatch', rules: [RULE] }],
    ['rules is not an array: the rule alone', { routing: { domainStrategy: 'AsIs', rules: {} } }, { domainStrategy: 'AsIs', rules: [RULE] }],
    ['existing rules follow the rule', { routing: { rules: [{ ip: ['geoip:private'] }] } }, { rules: [RULE, { ip: ['geoip:private'] }] }],
  ])('%s', (_name, extra, routing) => {
    expect(JSON.parse(rewriteForBypass({ ...BASE, ...extra }, ON)).routing).toEqual(routing);
  });

  it('keeps an outbound already tagged direct, whatever its protocol', () => {
    const own = { tag: 'direct', protocol: 'blackhole' };
    const out = JSON.parse(rewriteForBypass({ ...BASE, outbounds: 'x' }, ON));
    expect(out.outbounds).toEqual([DIRECT]);
    expect(JSON.parse(rewriteForBypass({ ...BASE, outbounds: [own] }, ON)).outbounds).toEqual([own]);
  });

  it('expands own domains, then the chosen presets in their order, without repeats', () => {
    const out = JSON.parse(rewriteForBypass(BASE, { enabled: true, domains: ['t.me', 'bank.example'], presets: ['telegram', 'viber'] }));
    expect(out.routing.rules[0].domain).toEqual([
      'domain:t.me',
      'domain:bank.example',
      'domain:telegram.org',
      'domain:telegram.me',
      'domain:telesco.pe',
      'domain:viber.com',
    ]);
  });

  it('names why a value that is not an object is refused', () => {
    expect(NOT_AN_OBJECT).toBe('client_config is not a JSON object');
  });
});

// The shared engine configuration fixtures: each page-* case is the page's
// rewrite of a valid input, which the service's tests then check and bind.
// ZOLVE_UPDATE_FIXTURES=1 writes the rewrites instead of comparing them.
describe('engine configuration fixtures', () => {
  const dir = join(process.cwd(), '..', 'tools', 'fixtures', 'engine-config');
  const index = JSON.parse(readFileSync(join(dir, 'cases.json'), 'utf8')) as {
    pageBypass: BypassSettings;
    cases: Array<{ name: string; valid: boolean; pageRewriteOf?: string }>;
  };
  const pageCases = index.cases.filter((c) => c.pageRewriteOf);

  it('hold the page rewrite of every valid input', () => {
    const sources = index.cases.filter((c) => c.valid && !c.pageRewriteOf).map((c) => c.name);
    expect(pageCases.map((c) => c.pageRewriteOf)).toEqual(sources);
  });

  it.each(pageCases.map((c) => [c.name, c.pageRewriteOf!]))('%s is what the page sends for %s', (name, source) => {
    resetBypassStoresForTests();
    const sent = rewriteForBypass(readFileSync(join(dir, `${source}.input.json`), 'utf8'), index.pageBypass);
    const file = join(dir, `${name}.input.json`);
    if (process.env.ZOLVE_UPDATE_FIXTURES === '1') writeFileSync(file, sent);
    expect(sent).toBe(readFileSync(file, 'utf8'));
  });
});

import { isRecord } from '../api/envelope';
import { type BypassSettings, expandBypass, useBypassSettingsStore } from '../bypass/bypass-store';
import { log } from '../platform/diagnostics';

export const NOT_AN_OBJECT = 'client_config is not a JSON object';

const SNIFFING = { enabled: true, destOverride: ['http', 'tls', 'quic'], routeOnly: true };
const DIRECT_OUTBOUND = { tag: 'direct', protocol: 'freedom', settings: { domainStrategy: 'UseIP' } };

function rewrite(text: string, domains: readonly string[]): string {
  const config: unknown = JSON.parse(text);
  if (!isRecord(config)) throw new Error(NOT_AN_OBJECT);
  if (Array.isArray(config.inbounds)) {
    for (const inbound of config.inbounds) if (isRecord(inbound)) inbound.sniffing = structuredClone(SNIFFING);
  }
  if (!Array.isArray(config.outbounds)) config.outbounds = [];
  const outbounds = config.outbounds as unknown[];
  if (!outbounds.some((o) => isRecord(o) && o.tag === 'direct')) outbounds.push(structuredClone(DIRECT_OUTBOUND));
  const rule = { type: 'field', domain: domains.map((d) => `domain:${d}`), outboundTag: 'direct' };
  if (isRecord(config.routing)) {
    const rules = Array.isArray(config.routing.rules) ? config.routing.rules : [];
    config.routing.rules = [rule, ...rules];
  } else {
    config.routing = { domainStrategy: 'IPIfNonMatch', rules: [rule] };
  }
  return JSON.stringify(config);
}

// The engine configuration as the service is to receive it: with bypass on
// and domains to bypass, their traffic is routed to the direct outbound.
// Whatever cannot be rewritten goes unchanged, so a connect never fails
// here; the service checks the text again.
export function rewriteForBypass(
  clientConfig: unknown,
  settings: BypassSettings = useBypassSettingsStore.getState().settings,
): string {
  const text = typeof clientConfig === 'string' ? clientConfig : JSON.stringify(clientConfig);
  const domains = expandBypass(settings);
  if (!settings.enabled || domains.length === 0) return text;
  let out = text;
  try {
    out = rewrite(text, domains);
  } catch (error) {
    log.error('Domain bypass rewrite failed', error);
  }
  log.debug('[domain-bypass]', { enabled: settings.enabled, presets: settings.presets, domains, changed: out !== text });
  return out;
}

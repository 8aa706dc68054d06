import { createFakeAccountApi, type FakeAccountApi } from '../../../tools/fake-account-api/fake-account-api.mjs';

const PINGABLE = 48;

// A fake account API whose first servers answer pings on loopback, with the
// table of their latencies for Harness.openPage: the first free server is the
// fastest. The rest have no ping address, so a start's sweep of the whole
// list does not spend a loaded machine's seconds on thousands of pings before
// a test's first check.
export function pingedAccountApi(seed: number): { api: FakeAccountApi; pingTable: Record<string, number> } {
  const api = createFakeAccountApi(seed);
  const pingTable: Record<string, number> = {};
  api.servers.forEach((server, i) => {
    if (i >= PINGABLE) {
      delete server.ping_ip_address;
      return;
    }
    server.ping_ip_address = `127.0.0.${i + 1}`;
    pingTable[server.ping_ip_address] = 80 + i;
  });
  const fastest = api.servers.find((s) => s.tier === 'Free' && s.is_connectable);
  if (!fastest?.ping_ip_address) throw new Error(`seed ${seed}: no free server among the first ${PINGABLE}`);
  pingTable[fastest.ping_ip_address] = 12;
  return { api, pingTable };
}

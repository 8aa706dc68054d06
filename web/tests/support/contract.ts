import contractFile from '../../../tools/contract/desktop-contract.json';
import type { FakeDesktopOptions } from './fake-desktop';

export interface DesktopContract {
  pageRuntimeGlobal: string;
  identityGlobal: string;
  commands: Array<{ name: string; args: string[]; optionalArgs?: string[]; runs: string }>;
  commandErrors: { unknownCommand: string; missingKey: string; invalidArgs: string };
  events: Array<{ name: string; payload: string[] | null }>;
  vpnStatuses: string[];
  vpnErrorCodes: Record<string, Array<{ code: string; severity: string }>>;
}

export const contract: DesktopContract = contractFile;

export function fakeOptions(extra: Partial<FakeDesktopOptions> = {}): FakeDesktopOptions {
  return {
    commands: Object.fromEntries(
      contract.commands.map((c) => [c.name, { args: c.args, optionalArgs: c.optionalArgs }]),
    ),
    events: contract.events.map((e) => e.name),
    commandErrors: contract.commandErrors,
    globalName: contract.pageRuntimeGlobal,
    ...extra,
  };
}

export const TEST_STORAGE_KEY = '00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff';

export const TEST_IDENTITY = {
  hwid: 'c0ffee00-1234-5678-9abc-def012345678',
  model: 'Fake Maker / Fake Model 7',
  os: 'Windows',
  osVersion: '10.0.22631',
  appVersion: '1.6.1',
  storageKey: TEST_STORAGE_KEY,
};

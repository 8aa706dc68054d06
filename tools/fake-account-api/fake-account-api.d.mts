// The http_request contract the fake answers behind, as the page types it
// (that module imports nothing, so no page code comes with it).
import type { HttpRequest, HttpResponse } from '../../web/src/platform/desktop-commands';

export type { HttpRequest, HttpResponse };

export interface PublisherSettings {
  domainKeyHex: string;
  domainIvHex: string;
  dohRecord: string;
  storageUrls: string[];
  saltLabel: string;
  infoLabel: string;
}

export type Fault =
  | { kind: 'status'; status: number; body?: string; message?: string }
  | { kind: 'envelope'; envelope: unknown; status?: number }
  | { kind: 'delay'; ms: number }
  // Answers once `until` settles.
  | { kind: 'hold'; until: Promise<unknown> }
  | { kind: 'non-base64' }
  | { kind: 'tampered' }
  | { kind: 'plain-json' }
  | { kind: 'transport'; message?: string }
  | { kind: 'timeout' };

export interface LogEntry {
  method: string;
  host: string;
  path: string;
  status: number;
  request: unknown;
  response: unknown;
}

export interface FakeServer {
  id: number;
  name: string;
  region: string;
  region_code: string;
  tier: 'Free' | 'Premium';
  is_premium: boolean;
  is_connectable: boolean;
  ping_ip_address?: string;
}

export interface FakeAccountApi {
  handle(req: HttpRequest): Promise<HttpResponse>;
  resolve(args: { hostname: string; recordType: string; servers: string[] }): Promise<string[]>;
  published: { txt: string | null; copies: Record<string, string | null>; assign: string | null };
  servers: FakeServer[];
  log: LogEntry[];
  // What GET /versions/linux answers; a field set to undefined is left out.
  versions: {
    version?: string;
    minimum_required_version?: string;
    release_notes?: string;
    direct_download_url?: string;
  };
  txtLookups: Array<{ hostname: string; recordType: string; servers: string[] }>;
  readonly exchanges: number;
  failNext(where: string, fault: Fault): void;
  forgetSessionKeys(): void;
  hasSessionKey(hwid: string): boolean;
  hostDown(host: string, down?: boolean): void;
  otpFor(email: string): string | null;
  approveQr(code: string, email?: string): boolean;
  seedSession(email: string, hwid: string, model?: string): { sessionKey: string; token: string };
  seedSessionKey(hwid: string): string;
  tokensOf(email: string): string[];
}

export declare const TEST_SETTINGS: Readonly<PublisherSettings>;
export declare const CANDIDATE_HOSTS: string[];
export declare const API_HOSTS: string[];
export declare const FIRST_QR_CODE: string;
export declare const USERS: Readonly<{
  free: { email: string; password: string };
  premium: { email: string; password: string; deviceLimit: number };
  inactive: { email: string; password: string };
  passwordless: { email: string; password: null };
}>;
export declare function sealDomainList(plaintext: string, settings?: PublisherSettings): string;
export declare function createFakeAccountApi(
  seed?: number,
  options?: {
    settings?: Partial<PublisherSettings>;
    servers?: FakeServer[];
    engineConfig?: string;
    serverConfigs?: Record<number, string>;
  },
): FakeAccountApi;

import { client } from '../api/client';
import { ApiError } from '../api/api-error';
import { type Envelope, isRecord } from '../api/envelope';
import { ErrorCode } from '../errors/error-codes';

export interface QrTicket {
  code: string;
  secret: string;
  expiresIn: number;
}

export type PollResult = { kind: 'approved'; token: string } | { kind: 'pending' } | { kind: 'expired' };

const ENDED: ReadonlySet<number> = new Set([ErrorCode.QR_LOGIN_NOT_FOUND, ErrorCode.QR_LOGIN_EXPIRED, ErrorCode.QR_LOGIN_ALREADY_HANDLED]);

export async function generateQr(): Promise<QrTicket> {
  const response = await client.post<Envelope<{ code?: string; secret?: string; expires_in?: number }>>('/auth/qr-login/generate');
  const data = response.data?.data;
  if (response.data?.success !== true || !data || typeof data.code !== 'string' || typeof data.secret !== 'string') {
    throw new Error(response.data?.message || 'no QR code in the answer');
  }
  return { code: data.code, secret: data.secret, expiresIn: typeof data.expires_in === 'number' ? data.expires_in : 0 };
}

// What one poll answer means. A failure that carries one of the codes of an
// ended sign-in is an expiry too; any other failure is passed on.
export function pollResultOf(outcome: { body: unknown } | { error: unknown }): PollResult {
  if ('error' in outcome) {
    if (outcome.error instanceof ApiError && ENDED.has(outcome.error.code)) return { kind: 'expired' };
    throw outcome.error;
  }
  const body = outcome.body;
  if (!isRecord(body)) return { kind: 'pending' };
  const token = isRecord(body.data) ? body.data.token : undefined;
  if (body.success === true && typeof token === 'string' && token !== '') return { kind: 'approved', token };
  if (typeof body.code === 'number' && ENDED.has(body.code)) return { kind: 'expired' };
  return { kind: 'pending' };
}

// Polls are quiet: the screen shows nothing for one that fails.
export async function pollQr(secret: string): Promise<PollResult> {
  let outcome: { body: unknown } | { error: unknown };
  try {
    outcome = { body: (await client.post('/auth/qr-login/poll', { secret }, { quiet: true })).data };
  } catch (error) {
    outcome = { error };
  }
  return pollResultOf(outcome);
}

export const approveQr = (code: string) => client.post<Envelope<null>>('/auth/qr-login/approve', { code });

import axios from 'axios';

import { ApiError } from '../api/api-error';
import { isRecord } from '../api/envelope';
import { ErrorCode } from '../errors/error-codes';
import type { ShownText } from '../shell/text';
import { tr } from '../shell/text';

export type ApproveOutcome = { kind: 'approved' } | { kind: 'error'; text: ShownText } | { kind: 'cancelled' };

const TEXT_OF_CODE: Record<number, string> = {
  [ErrorCode.QR_LOGIN_NOT_FOUND]: 'auth.qr_error_not_found',
  [ErrorCode.QR_LOGIN_EXPIRED]: 'auth.qr_error_expired',
  [ErrorCode.QR_LOGIN_WAITING_FOR_APPROVAL]: 'auth.qr_error_waiting_approval',
};

function refusal(code: number, message: string): ApproveOutcome {
  // Approved by another device already: the other device is signed in.
  if (code === ErrorCode.QR_LOGIN_ALREADY_HANDLED) return { kind: 'approved' };
  const key = TEXT_OF_CODE[code];
  return { kind: 'error', text: key ? tr(key) : message || tr('auth.qr_error_not_found') };
}

// What an approval's answer means. A 2xx answer with success false is an
// error with its code, the same as a failed request carrying that code.
export function approveOutcome(outcome: { body: unknown } | { error: unknown }): ApproveOutcome {
  if ('body' in outcome) {
    const body = outcome.body;
    if (!isRecord(body) || body.success !== false) return { kind: 'approved' };
    return refusal(typeof body.code === 'number' ? body.code : 0, typeof body.message === 'string' ? body.message : '');
  }
  const error = outcome.error;
  if (axios.isCancel(error)) return { kind: 'cancelled' };
  if (error instanceof ApiError) return refusal(error.code, error.message);
  return { kind: 'error', text: tr('errors.cant_connect') };
}

import { ApiError } from '../api/api-error';
import { log } from './diagnostics';

export function getErrorCode(error: unknown): string | undefined {
  if (typeof error === 'object' && error !== null && 'code' in error) {
    const code = (error as { code: unknown }).code;
    if (code !== undefined && code !== null) return String(code);
  }
  return undefined;
}

export interface ErrorData {
  success: false;
  code: number;
  message: string;
  errors?: Record<string, string[]>;
}

function messageOf(error: unknown): string | undefined {
  if (typeof error === 'string') return error || undefined;
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return undefined;
}

export function extractErrorData(error: unknown): ErrorData {
  if (error instanceof ApiError) {
    return { success: false, code: error.code, message: error.message, errors: error.errors };
  }
  return { success: false, code: 0, message: messageOf(error) ?? 'Unknown error' };
}

export function logError(context: string, error: unknown): void {
  log.error(context, error);
}

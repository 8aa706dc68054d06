// The account API's answer envelope.
export interface Envelope<T = unknown> {
  success: boolean;
  code?: number;
  message?: string;
  data?: T;
  meta?: Record<string, unknown>;
  errors?: Record<string, string[]>;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function envelopeCode(body: Record<string, unknown>): number {
  return typeof body.code === 'number' ? body.code : 0;
}

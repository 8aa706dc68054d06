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

// The entries of a list answer that are objects with an id (a number or a
// text that is not empty); anything else in the list is left out, and an
// answer that is not a list counts as an empty one.
export function listEntries<T extends { id: number | string }>(data: unknown): T[] {
  if (!Array.isArray(data)) return [];
  return data.filter(
    (entry): entry is T =>
      isRecord(entry) && ((typeof entry.id === 'number' && Number.isFinite(entry.id)) || (typeof entry.id === 'string' && entry.id !== '')),
  );
}

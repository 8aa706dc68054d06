import { isRecord } from './envelope';

const FITS = {
  text: (value: unknown) => typeof value === 'string',
  number: (value: unknown) => typeof value === 'number' && Number.isFinite(value),
  boolean: (value: unknown) => typeof value === 'boolean',
} as const;

export type FieldKind = keyof typeof FITS;

// What a screen draws of one entry of an answer: the fields it needs, and
// the ones it draws only when they are there (absent or null).
export interface DrawnFields {
  required?: Readonly<Record<string, FieldKind>>;
  optional?: Readonly<Record<string, FieldKind>>;
}

// Whether `entry` is an object whose drawn fields have the kinds the screen
// draws. An entry that does not fit is left out alone: one field of the
// wrong kind would otherwise stop the whole screen from drawing, or draw
// nonsense in its row.
export function fitsDrawnFields(entry: unknown, { required = {}, optional = {} }: DrawnFields): entry is Record<string, unknown> {
  if (!isRecord(entry)) return false;
  for (const [field, kind] of Object.entries(required)) if (!FITS[kind](entry[field])) return false;
  for (const [field, kind] of Object.entries(optional)) {
    const value = entry[field];
    if (value !== undefined && value !== null && !FITS[kind](value)) return false;
  }
  return true;
}

const hasId = (entry: Record<string, unknown>) =>
  (typeof entry.id === 'number' && Number.isFinite(entry.id)) || (typeof entry.id === 'string' && entry.id !== '');

// The entries of a list answer that are objects with an id (a number or a
// text that is not empty) and whose drawn fields fit; anything else in the
// list is left out, and an answer that is not a list counts as an empty one.
export function listEntries<T extends { id: number | string }>(data: unknown, drawn: DrawnFields = {}): T[] {
  if (!Array.isArray(data)) return [];
  return data.filter((entry): entry is T => fitsDrawnFields(entry, drawn) && hasId(entry));
}

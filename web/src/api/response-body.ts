import { decrypt } from './session-crypto';

// The form of an encrypted body: base64 text alone.
export const ENCRYPTED_BODY_FORM = /^[\w+/-]+={0,2}$/;

export type DecodedBody =
  | { kind: 'ok'; body: unknown }
  | { kind: 'not-encrypted' }
  | { kind: 'undecryptable' };

function parsed(text: string): unknown {
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// Opens an API answer's body with the session key. A body that the HTTP
// library already parsed (a plain JSON answer), or an empty one, is left as
// it is.
export function decodeBody(data: unknown): DecodedBody {
  if (typeof data !== 'string' || data === '') return { kind: 'ok', body: data };
  if (!ENCRYPTED_BODY_FORM.test(data)) return { kind: 'not-encrypted' };
  let text: string | null;
  try {
    text = decrypt(data);
  } catch {
    return { kind: 'undecryptable' };
  }
  return text === null ? { kind: 'undecryptable' } : { kind: 'ok', body: parsed(text) };
}

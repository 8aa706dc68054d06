const CODE = /^[A-Z0-9]{6}$/;

// A scanned, uploaded or typed text as a sign-in code: trimmed and in
// capitals it must be six letters or digits; anything else is no code.
export function codeFromText(text: string): string | null {
  const code = text.trim().toUpperCase();
  return CODE.test(code) ? code : null;
}

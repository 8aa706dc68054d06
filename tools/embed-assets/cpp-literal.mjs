// Writes bytes as C++ string literals that compile quickly: one literal per
// short line (adjacent literals concatenate), printable ASCII kept as is and
// every other byte as a three-digit octal escape, so a following digit can
// never be read as part of the escape.

const BYTES_PER_LINE = 96;

function escapeByte(byte) {
  if (byte === 0x22) return '\\"';
  if (byte === 0x5c) return '\\\\';
  // A "?" could start a trigraph warning under -Wall.
  if (byte === 0x3f) return '\\?';
  if (byte >= 0x20 && byte < 0x7f) return String.fromCharCode(byte);
  return '\\' + byte.toString(8).padStart(3, '0');
}

// Returns the literal text (without a trailing semicolon). An empty buffer
// gives "".
export function cppStringLiteral(bytes, indent = '    ') {
  if (bytes.length === 0) return '""';
  const lines = [];
  for (let start = 0; start < bytes.length; start += BYTES_PER_LINE) {
    let text = '';
    const end = Math.min(start + BYTES_PER_LINE, bytes.length);
    for (let i = start; i < end; i++) text += escapeByte(bytes[i]);
    lines.push(`${indent}"${text}"`);
  }
  return lines.join('\n');
}

// A C++ string literal of a short UTF-8 text, on one line.
export function cppText(text) {
  const bytes = Buffer.from(text, 'utf8');
  let out = '';
  for (const byte of bytes) out += escapeByte(byte);
  return `"${out}"`;
}

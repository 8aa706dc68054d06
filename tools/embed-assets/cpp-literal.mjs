// Writes bytes into C++ source. Data goes into a char array of character
// literals, not into a string literal: C++ compilers need only take string
// literals of up to 65,536 characters (clang warns past that), and assets are
// larger. Printable ASCII stays readable; every other byte is a hex escape,
// which a character literal closes, so no following digit can extend it.

const BYTES_PER_LINE = 16;

function charLiteral(byte) {
  if (byte === 0x27) return "'\\''";
  if (byte === 0x5c) return "'\\\\'";
  if (byte >= 0x20 && byte < 0x7f) return `'${String.fromCharCode(byte)}'`;
  return `'\\x${byte.toString(16).padStart(2, '0')}'`;
}

// Returns the braced initializer of a char array holding exactly these bytes
// (no terminating zero: its size is the data's size). C++ has no empty
// arrays, so empty data is refused.
export function cppCharArray(bytes, indent = '    ') {
  if (bytes.length === 0) throw new Error('a char array cannot be empty');
  const lines = [];
  for (let start = 0; start < bytes.length; start += BYTES_PER_LINE) {
    const end = Math.min(start + BYTES_PER_LINE, bytes.length);
    const items = [];
    for (let i = start; i < end; i++) items.push(charLiteral(bytes[i]));
    lines.push(`${indent}${items.join(', ')},`);
  }
  return `{\n${lines.join('\n')}\n}`;
}

// A C++ string literal of a short UTF-8 text, on one line. Every byte outside
// printable ASCII is a three-digit octal escape, so a following digit can
// never be read as part of the escape.
export function cppText(text) {
  const bytes = Buffer.from(text, 'utf8');
  let out = '';
  for (const byte of bytes) {
    if (byte === 0x22) out += '\\"';
    else if (byte === 0x5c) out += '\\\\';
    // A "?" could start a trigraph warning under -Wall.
    else if (byte === 0x3f) out += '\\?';
    else if (byte >= 0x20 && byte < 0x7f) out += String.fromCharCode(byte);
    else out += '\\' + byte.toString(8).padStart(3, '0');
  }
  return `"${out}"`;
}

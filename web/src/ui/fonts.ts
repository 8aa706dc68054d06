import '@fontsource/noto-sans/latin-400.css';
import '@fontsource/noto-sans/latin-700.css';
import '@fontsource/noto-sans-myanmar/myanmar-400.css';
import '@fontsource/noto-sans-myanmar/myanmar-700.css';
import featherUrl from 'react-native-vector-icons/Fonts/Feather.ttf?url';

import { log } from '../platform/diagnostics';

// Every font is a file of the page itself; nothing is fetched from outside.
const FONT_FILES: ReadonlyArray<[family: string, source: string, descriptors?: FontFaceDescriptors]> = [
  ['Feather', `url(${featherUrl}) format("truetype")`],
  // Flag emoji, which the system's own fonts do not draw on every machine;
  // the file keeps a fixed name beside its licence.
  [
    'Twemoji Country Flags',
    'url(/fonts/TwemojiCountryFlags.woff2) format("woff2")',
    { unicodeRange: 'U+1F1E6-1F1FF, U+1F3F4, U+E0062-E007F' },
  ],
];

const LATIN_FACES = ['400 16px "Noto Sans"', '700 16px "Noto Sans"'];
const BURMESE_FACES = ['400 16px "Noto Sans Myanmar"', '700 16px "Noto Sans Myanmar"'];

// Resolves once the page's fonts are ready (or failed: the page then draws
// with the fallback fonts rather than not at all). The Burmese faces are
// waited for only when the first screen shows Burmese (`burmese`); elsewhere
// the browser fetches them when Burmese text first appears (their faces name
// the Burmese script's range).
export async function loadFonts(burmese = true): Promise<void> {
  if (typeof document === 'undefined' || !('fonts' in document) || typeof FontFace === 'undefined') return;
  const files = FONT_FILES.map(async ([family, source, descriptors]) => {
    const face = new FontFace(family, source, descriptors);
    document.fonts.add(await face.load());
  });
  const faces = burmese ? [...LATIN_FACES, ...BURMESE_FACES] : LATIN_FACES;
  const text = faces.map((face) => document.fonts.load(face, face.includes('Myanmar') ? 'မြန်မာ' : 'Aa'));
  const results = await Promise.allSettled([...files, ...text]);
  for (const result of results) {
    if (result.status === 'rejected') log.warn('font failed to load', result.reason);
  }
}

import '@fontsource/noto-sans/latin-400.css';
import '@fontsource/noto-sans/latin-700.css';
import '@fontsource/noto-sans-myanmar/myanmar-400.css';
import '@fontsource/noto-sans-myanmar/myanmar-700.css';
import brandsUrl from 'react-native-vector-icons/Fonts/FontAwesome6_Brands.ttf?url';
import featherUrl from 'react-native-vector-icons/Fonts/Feather.ttf?url';

import { log } from '../platform/diagnostics';

// Every font is a file of the page itself; nothing is fetched from outside.
const ICON_FONTS: ReadonlyArray<[family: string, url: string]> = [
  ['Feather', featherUrl],
  ['FontAwesome6Brands', brandsUrl],
];

const TEXT_FACES = ['400 16px "Noto Sans"', '700 16px "Noto Sans"', '400 16px "Noto Sans Myanmar"', '700 16px "Noto Sans Myanmar"'];

// Resolves once the page's fonts are ready (or failed: the page then draws
// with the fallback fonts rather than not at all).
export async function loadFonts(): Promise<void> {
  if (typeof document === 'undefined' || !('fonts' in document) || typeof FontFace === 'undefined') return;
  const icons = ICON_FONTS.map(async ([family, url]) => {
    const face = new FontFace(family, `url(${url}) format("truetype")`);
    document.fonts.add(await face.load());
  });
  const text = TEXT_FACES.map((face) => document.fonts.load(face, face.includes('Myanmar') ? 'မြန်မာ' : 'Aa'));
  const results = await Promise.allSettled([...icons, ...text]);
  for (const result of results) {
    if (result.status === 'rejected') log.warn('font failed to load', result.reason);
  }
}

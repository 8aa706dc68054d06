// What the release build ships of its fonts:
// - the text fonts only as woff2: the font packages' stylesheets also list a
//   woff copy of every face, which every browser that runs the page skips but
//   the build would still pack;
// - of the icon font, only the glyphs of the icons the page draws.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

import subsetFont from 'subset-font';

import { ICON_NAMES } from '../src/ui/icon-names.mjs';

const require = createRequire(import.meta.url);
const ICON_FONT = /react-native-vector-icons\/Fonts\/Feather\.ttf\?url$/;
const WOFF_FALLBACK = /,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g;

export function iconGlyphs() {
  const map = JSON.parse(readFileSync(require.resolve('react-native-vector-icons/glyphmaps/Feather.json'), 'utf8'));
  return ICON_NAMES.map((name) => {
    if (!(name in map)) throw new Error(`unknown Feather icon '${name}'`);
    return String.fromCodePoint(map[name]);
  }).join('');
}

export function shippedFonts() {
  return {
    name: 'zolve-fonts',
    enforce: 'pre',
    apply: 'build',
    transform(code, id) {
      if (!/@fontsource\/[^?]*\.css$/.test(id)) return null;
      return { code: code.replace(WOFF_FALLBACK, ''), map: null };
    },
    async load(id) {
      if (!ICON_FONT.test(id)) return null;
      const font = readFileSync(id.replace(/\?url$/, ''));
      const source = await subsetFont(font, iconGlyphs(), { targetFormat: 'truetype' });
      const ref = this.emitFile({ type: 'asset', name: 'Feather.ttf', source });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
  };
}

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
const BURMESE_FACE = /@fontsource\/noto-sans-myanmar\/myanmar-\d+\.css$/;

// The Burmese script's range, as the font package's own stylesheet gives it
// for its Burmese files.
export function burmeseRange() {
  const css = readFileSync(require.resolve('@fontsource/noto-sans-myanmar/index.css'), 'utf8');
  const block = css.split('@font-face').find((face) => face.includes('-myanmar-400-normal.woff2'));
  const range = block?.match(/unicode-range:\s*([^;]+);/)?.[1];
  if (!range) throw new Error('the Burmese font package names no range for its Burmese files');
  return range.trim();
}

// A font package's stylesheet as shipped: woff2 only, and the Burmese faces
// limited to their script, so that a page without Burmese text never loads
// them.
export function shippedFontCss(id, code) {
  let css = code.replace(WOFF_FALLBACK, '');
  if (BURMESE_FACE.test(id) && !/unicode-range/.test(css)) {
    css = css.replace(/(font-weight:[^;]+;)/g, `$1\n  unicode-range: ${burmeseRange()};`);
  }
  return css;
}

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
      return { code: shippedFontCss(id, code), map: null };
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

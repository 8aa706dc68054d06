import { afterEach, describe, expect, it, vi } from 'vitest';

import { shippedFontCss } from '../../build/fonts.mjs';
import { loadFonts } from '../../src/ui/fonts';

const FACE = `@font-face {
  font-family: 'Noto Sans Myanmar';
  font-weight: 400;
  src: url(./files/a.woff2) format('woff2'), url(./files/a.woff) format('woff');
}`;

describe('fonts', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    Reflect.deleteProperty(document, 'fonts');
  });

  it.each([
    { name: 'Burmese on the first screen', burmese: true, myanmar: 2 },
    { name: 'no Burmese on the first screen', burmese: false, myanmar: 0 },
  ])('waits for the faces of the first screen: $name', async ({ burmese, myanmar }) => {
    const waited: string[] = [];
    vi.stubGlobal(
      'FontFace',
      class {
        load(): Promise<this> {
          return Promise.resolve(this);
        }
      },
    );
    Object.defineProperty(document, 'fonts', {
      configurable: true,
      value: { add: () => undefined, load: (face: string) => (waited.push(face), Promise.resolve([])) },
    });
    await loadFonts(burmese);
    expect(waited.filter((face) => face.includes('"Noto Sans Myanmar"'))).toHaveLength(myanmar);
    expect(waited.filter((face) => face.includes('"Noto Sans"'))).toHaveLength(2);
  });

  it.each([
    { name: 'a Burmese face', id: '/n/@fontsource/noto-sans-myanmar/myanmar-700.css', range: true },
    { name: 'a Latin face', id: '/n/@fontsource/noto-sans/latin-400.css', range: false },
  ])('ships $name as woff2, limited to its script where it has one', ({ id, range }) => {
    const css = shippedFontCss(id, FACE);
    expect(css).not.toContain('.woff)');
    expect(css).toContain('.woff2');
    expect(/unicode-range:\s*U\+1000-109F/.test(css)).toBe(range);
  });
});

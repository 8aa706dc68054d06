// The Feather icons the page draws. The build ships only these glyphs of the
// icon font (build/fonts.mjs), and Icon accepts only these names, so an icon
// missing here fails the typecheck instead of drawing nothing.
export const ICON_NAMES = /** @type {const} */ ([
  'alert-circle',
  'alert-triangle',
  'check',
  'check-circle',
  'globe',
  'home',
  'info',
  'life-buoy',
  'monitor',
  'settings',
  'shield',
  'wifi-off',
]);

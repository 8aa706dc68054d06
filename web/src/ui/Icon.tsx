import feather from 'react-native-vector-icons/glyphmaps/Feather.json';

import { ICON_NAMES } from './icon-names.mjs';

export type IconName = (typeof ICON_NAMES)[number] & keyof typeof feather;

// A Feather icon drawn from the icon font.
export function Icon({ name, size = 20, label }: { name: IconName; size?: number; label?: string }) {
  return (
    <span
      className="icon"
      style={{ fontSize: size }}
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      {String.fromCodePoint(feather[name])}
    </span>
  );
}

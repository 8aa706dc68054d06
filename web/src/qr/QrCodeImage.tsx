import { create } from 'qrcode';
import { useMemo } from 'react';

import { Icon } from '../ui/Icon';

const QUIET_ZONE = 2;

// The dark modules of a QR code at error-correction level H, as one SVG path.
export function qrPath(text: string): { size: number; path: string } {
  const { modules } = create(text, { errorCorrectionLevel: 'H' });
  const size = modules.size;
  let path = '';
  for (let row = 0; row < size; row++) {
    for (let col = 0; col < size; col++) {
      if (modules.get(row, col)) path += `M${col + QUIET_ZONE} ${row + QUIET_ZONE}h1v1h-1z`;
    }
  }
  return { size: size + 2 * QUIET_ZONE, path };
}

// A 200 px QR code on a white card with the app's logo in its middle; level
// H leaves the code readable under the logo.
export function QrCodeImage({ text, label }: { text: string; label: string }) {
  const { size, path } = useMemo(() => qrPath(text), [text]);
  return (
    <div className="qr-card">
      <svg role="img" aria-label={label} width={200} height={200} viewBox={`0 0 ${size} ${size}`} shapeRendering="crispEdges">
        <rect width={size} height={size} fill="#fff" />
        <path d={path} fill="#000" />
      </svg>
      <span className="qr-logo" aria-hidden>
        <Icon name="shield" size={44} />
      </span>
    </div>
  );
}

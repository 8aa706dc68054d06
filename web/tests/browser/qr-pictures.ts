// Pictures of QR codes for the approval journeys: a Y4M clip that Chromium's
// fake camera plays, and a PNG file to upload.
import { writeFileSync } from 'node:fs';

import QRCode from 'qrcode';

const WIDTH = 640;
const HEIGHT = 480;

// One grey frame of `WIDTH` x `HEIGHT` with the code drawn black on white
// in its middle (4 modules of quiet zone around it).
function qrFrame(text: string): Uint8Array {
  const { modules } = QRCode.create(text, { errorCorrectionLevel: 'H' });
  const cells = modules.size + 8;
  const scale = Math.floor((HEIGHT - 40) / cells);
  const left = Math.floor((WIDTH - cells * scale) / 2);
  const top = Math.floor((HEIGHT - cells * scale) / 2);
  const luma = new Uint8Array(WIDTH * HEIGHT).fill(200);
  for (let y = 0; y < cells * scale; y++) {
    for (let x = 0; x < cells * scale; x++) {
      const row = Math.floor(y / scale) - 4;
      const col = Math.floor(x / scale) - 4;
      const dark = row >= 0 && col >= 0 && row < modules.size && col < modules.size && modules.get(row, col);
      luma[(top + y) * WIDTH + left + x] = dark ? 16 : 235;
    }
  }
  return luma;
}

// A one-frame YUV4MPEG2 clip (4:2:0); the fake camera plays it in a loop.
export function writeQrY4m(text: string, path: string): void {
  const header = Buffer.from(`YUV4MPEG2 W${WIDTH} H${HEIGHT} F10:1 Ip A1:1 C420jpeg\nFRAME\n`, 'ascii');
  const chroma = Buffer.alloc((WIDTH / 2) * (HEIGHT / 2) * 2, 128);
  writeFileSync(path, Buffer.concat([header, Buffer.from(qrFrame(text)), chroma]));
}

export async function writeQrPng(text: string, path: string): Promise<void> {
  await QRCode.toFile(path, text, { errorCorrectionLevel: 'H', width: 400, margin: 4 });
}

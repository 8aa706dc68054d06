// Reads QR codes from pixels. The decoder is large, so it is loaded only
// when something is to be read.
let decoder: Promise<typeof import('jsqr').default> | null = null;

function loadDecoder() {
  decoder ??= import('jsqr').then((module) => module.default);
  return decoder;
}

export async function readQr(image: ImageData): Promise<string | null> {
  const decode = await loadDecoder();
  const found = decode(image.data, image.width, image.height, { inversionAttempts: 'attemptBoth' });
  return found ? found.data : null;
}

// The pixels of a drawable source, scaled down to at most `maxSide`.
export function pixelsOf(source: CanvasImageSource, width: number, height: number, maxSide = 1024): ImageData | null {
  if (width <= 0 || height <= 0) return null;
  const scale = Math.min(1, maxSide / Math.max(width, height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(source, 0, 0, canvas.width, canvas.height);
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

export type ImageReadResult = { kind: 'code'; text: string } | { kind: 'no-code' } | { kind: 'unreadable' };

// The first QR code in an image file.
export async function readQrFromFile(file: Blob): Promise<ImageReadResult> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return { kind: 'unreadable' };
  }
  try {
    const pixels = pixelsOf(bitmap, bitmap.width, bitmap.height);
    if (!pixels) return { kind: 'unreadable' };
    const text = await readQr(pixels);
    return text === null ? { kind: 'no-code' } : { kind: 'code', text };
  } finally {
    bitmap.close();
  }
}

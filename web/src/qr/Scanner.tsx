import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';

import { useCameraPermission } from '../account/camera-permission';
import { log } from '../platform/diagnostics';
import { Icon } from '../ui/Icon';
import { pixelsOf, readQr } from './qr-reader';

const FRAME_EVERY_MS = 200;

// The back camera, read for QR codes a few times a second while shown.
function CameraView({ onRead }: { onRead: (text: string) => void }) {
  const video = useRef<HTMLVideoElement>(null);
  const latest = useRef(onRead);
  latest.current = onRead;
  useEffect(() => {
    let stream: MediaStream | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let live = true;
    const frame = async () => {
      const element = video.current;
      if (!live || !element) return;
      if (element.readyState >= 2) {
        const pixels = pixelsOf(element, element.videoWidth, element.videoHeight, 640);
        const text = pixels ? await readQr(pixels) : null;
        if (live && text !== null) latest.current(text);
      }
      if (live) timer = setTimeout(() => void frame(), FRAME_EVERY_MS);
    };
    navigator.mediaDevices
      .getUserMedia({ video: { facingMode: 'environment' }, audio: false })
      .then((opened) => {
        if (!live) {
          for (const track of opened.getTracks()) track.stop();
          return;
        }
        stream = opened;
        if (video.current) {
          video.current.srcObject = opened;
          void video.current.play().catch(() => undefined);
        }
        void frame();
      })
      .catch((error) => log.warn('[qr scanner] camera', error));
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
      for (const track of stream?.getTracks() ?? []) track.stop();
    };
  }, []);
  return <video ref={video} muted playsInline aria-hidden />;
}

export function Scanner({ onRead, onFile }: { onRead: (text: string) => void; onFile: (file: File) => void }) {
  const { t } = useTranslation();
  const camera = useCameraPermission();
  const file = useRef<HTMLInputElement>(null);
  return (
    <div className="scanner-view">
      {camera.state === 'granted' && <CameraView onRead={onRead} />}
      {camera.state !== 'granted' && camera.state !== 'pending' && (
        <>
          <Icon name="camera" size={32} />
          <p>{t('auth.grant_camera_access')}</p>
          <button type="button" className="button" onClick={() => void camera.ask()}>
            {t('common.continue')}
          </button>
        </>
      )}
      <button type="button" className="icon-button upload-button" aria-label={t('auth.qr_upload_image')} title={t('auth.qr_upload_image')} onClick={() => file.current?.click()}>
        <Icon name="upload" />
      </button>
      <input
        ref={file}
        type="file"
        accept="image/*"
        hidden
        aria-label={t('auth.qr_upload_image')}
        onChange={(event) => {
          const picked = event.target.files?.[0];
          event.target.value = '';
          if (picked) onFile(picked);
        }}
      />
    </div>
  );
}

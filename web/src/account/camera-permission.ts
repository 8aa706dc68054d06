import { useCallback, useEffect, useState } from 'react';

// 'pending' until the web view has answered; 'unknown' when it cannot tell.
export type CameraPermission = 'pending' | 'granted' | 'denied' | 'prompt' | 'unknown';

async function query(): Promise<CameraPermission> {
  try {
    const status = await navigator.permissions.query({ name: 'camera' as PermissionName });
    return status.state;
  } catch {
    return 'unknown';
  }
}

// Asks for the camera by opening it once; the stream is closed at once.
export async function requestCamera(): Promise<boolean> {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' } });
    for (const track of stream.getTracks()) track.stop();
    return true;
  } catch {
    return false;
  }
}

// The camera permission as far as the web view reports it, and a way to
// ask for it.
export function useCameraPermission(): { state: CameraPermission; ask: () => Promise<void> } {
  const [state, setState] = useState<CameraPermission>('pending');
  useEffect(() => {
    let live = true;
    void query().then((next) => live && setState(next));
    return () => {
      live = false;
    };
  }, []);
  const ask = useCallback(async () => {
    const granted = await requestCamera();
    const next = await query();
    setState(next === 'unknown' ? (granted ? 'granted' : 'denied') : next);
  }, []);
  return { state, ask };
}

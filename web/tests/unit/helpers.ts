import { resetDeviceInfoForTests } from '../../src/platform/device-info';
import { resetDesktopBootstrapForTests } from '../../src/platform/desktop-bootstrap';
import { installFakeDesktop } from '../support/fake-desktop';
import { fakeOptions } from '../support/contract';

// A fresh page: empty local storage, no desktop globals, nothing kept.
export function freshPage(): void {
  localStorage.clear();
  delete (window as unknown as Record<string, unknown>).__ZOLVE_IPC__;
  delete (window as unknown as Record<string, unknown>).__ZOLVE_DESKTOP__;
  delete (window as unknown as Record<string, unknown>).__zolveFake__;
  resetDesktopBootstrapForTests();
  resetDeviceInfoForTests();
}

export function desktopPage(identity: Record<string, string> | null, listenDelayMs = 0) {
  freshPage();
  return installFakeDesktop(window, fakeOptions({ identity, listenDelayMs }));
}

export function localStorageItems(): Record<string, string> {
  const items: Record<string, string> = {};
  for (let i = 0; i < localStorage.length; i++) {
    const name = localStorage.key(i)!;
    items[name] = localStorage.getItem(name)!;
  }
  return items;
}

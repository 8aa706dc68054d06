parent.postMessage({ ipc: typeof window.__ZOLVE_IPC__, init: typeof window.__TEST_INIT__, desktop: typeof window.__ZOLVE_DESKTOP__ }, '*');

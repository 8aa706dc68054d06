(async () => {
  const name = window.name;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zolve;
  const ask = async (cmd) => {
    if (!channel) return 'no channel';
    try { await channel.postMessage({ cmd, args: {} }); return 'answered'; } catch (e) { return 'refused'; }
  };
  parent.postMessage({
    frame: name, ipc: typeof window.__ZOLVE_IPC__, init: typeof window.__TEST_INIT__,
    desktop: typeof window.__ZOLVE_DESKTOP__, status: await ask('vpn_status'), show: await ask('window_show'),
  }, '*');
})();

// Reads the VPN status once at load, as the front end's home screen does
// (which opens the service connection), and follows vpn://status and the
// tray's toggle.
window.statuses = [];
window.trayToggles = 0;
const ipc = window.__ZOLVE_IPC__;
const show = (status) => {
  window.statuses.push(status);
  document.getElementById('status').textContent = status;
};
window.listening = Promise.all([
  ipc.listen('vpn://status', (payload) => show(payload.status)),
  ipc.listen('tray://toggle-vpn', () => {
    window.trayToggles += 1;
    document.getElementById('tray').textContent = String(window.trayToggles);
  }),
]);
window.addEventListener('DOMContentLoaded', () => {
  window.listening.then(() => ipc.invoke('vpn_status')).then(show, (error) => show('error ' + error));
});

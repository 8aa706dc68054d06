window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.violatedDirective));
window.keys = [];
window.addEventListener('keydown', (e) => window.keys.push(e.key));
// What the frames' script reports, in arrival order; frameReports(n) waits
// for n of them.
const reports = [];
const waiting = [];
window.addEventListener('message', (e) => {
  reports.push(e.data);
  waiting.filter((w) => reports.length >= w.n).forEach((w) => w.resolve(reports));
});
window.frameReports = (n) => new Promise((resolve) => {
  if (reports.length >= n) resolve(reports); else waiting.push({ n, resolve });
});
window.pageLoads = (Number(sessionStorage.getItem('loads')) || 0) + 1;
sessionStorage.setItem('loads', String(window.pageLoads));

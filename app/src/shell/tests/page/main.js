window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.violatedDirective));
window.keys = [];
window.addEventListener('keydown', (e) => window.keys.push(e.key));
window.frameReport = new Promise((resolve) => {
  window.addEventListener('message', (e) => resolve(e.data));
});
window.pageLoads = (Number(sessionStorage.getItem('loads')) || 0) + 1;
sessionStorage.setItem('loads', String(window.pageLoads));

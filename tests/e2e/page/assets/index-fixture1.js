// A stand-in page for the shell's own checks: shows that the bridge answers.
const root = document.getElementById('root');
const line = (text) => { const p = document.createElement('p'); p.textContent = text; root.appendChild(p); };
line('bridge: ' + (window.__LUMADRIFT__ ? 'present' : 'missing'));
window.__LUMADRIFT__.invoke('plugin:app|version').then((v) => line('version ' + v), (e) => line('error ' + e));
window.__LUMADRIFT__.invoke('list_conversations').then((v) => line('ok ' + v), (e) => line('rejected: ' + e));

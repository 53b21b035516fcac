// The page's web process: when it dies, the window loads the page again instead of staying blank.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { launch } from '../harness.js';

let app;
before(async () => { app = await launch(); });
after(async () => { await app?.close(); });

function read(file) {
  try { return fs.readFileSync(file, 'utf8'); } catch { return ''; }
}

// The web processes started by this test's program: their ancestors include a process whose
// environment carries this launch's home folder.
function webProcessesOf(home) {
  const mark = `HOME=${home}\0`;
  const parentOf = (pid) => {
    const stat = read(`/proc/${pid}/stat`);
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  };
  const ours = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 8; p = parentOf(p), hops++)
      if (read(`/proc/${p}/environ`).includes(mark) && read(`/proc/${p}/comm`).trim() !== 'WebKitWebProces') return true;
    return false;
  };
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number)
    .filter((pid) => read(`/proc/${pid}/comm`).trim() === 'WebKitWebProces' && ours(pid));
}

test('a killed web process is replaced and the page loads again with its bridge', async () => {
  await app.driver.executeScript('window.__beforeCrash = true;');
  const victims = webProcessesOf(app.dirs.home);
  assert.ok(victims.length > 0, 'no web process of the program was found');
  for (const pid of victims) process.kill(pid, 'SIGKILL');

  let state;
  const until = Date.now() + 30_000;
  while (Date.now() < until) {
    try {
      state = await app.driver.executeScript(
        'return { ready: document.readyState, bridge: !!window.__LUMADRIFT__, old: !!window.__beforeCrash };');
      if (state.ready === 'complete' && state.bridge && !state.old) break;
    } catch { /* the page is between processes */ }
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.deepEqual(state, { ready: 'complete', bridge: true, old: false });
  assert.deepEqual(await app.invoke('__e2e_echo', { back: true }), { ok: true, value: { back: true } });
});

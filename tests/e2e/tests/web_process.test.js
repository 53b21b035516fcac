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

// Every page log line of the launch, across the log folder's files.
function logText(appData) {
  const dir = `${appData}/logs`;
  let files = [];
  try { files = fs.readdirSync(dir); } catch { /* not written yet */ }
  return files.map((f) => read(`${dir}/${f}`)).join('\n');
}

const count = (text, needle) => text.split(needle).length - 1;

// The automation session belongs to the killed process's page, so the replacement page is observed
// through what it writes: a page that reports its ready layout has loaded and reached the core through
// its bridge.
test('a killed web process is replaced and the page loads again with its bridge', async () => {
  const ready = 'Ready layout after';
  await app.driver.wait(async () => count(logText(app.dirs.appData), ready) === 1, 20_000, 'no first ready layout');
  const victims = webProcessesOf(app.dirs.home);
  assert.ok(victims.length > 0, 'no web process of the program was found');
  for (const pid of victims) process.kill(pid, 'SIGKILL');

  const until = Date.now() + 30_000;
  let text = '';
  while (Date.now() < until) {
    text = logText(app.dirs.appData);
    if (count(text, ready) >= 2) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.match(text, /The web process crashed; reloading the page/);
  assert.equal(count(text, ready), 2, 'the page did not load again after its web process was killed');
});

// Fatal start-up steps of the setup hook: each ends the process on its own, with its text on the
// standard error stream and a non-zero status, before any command could reach the core. A desktop
// user is told first, in the start-failure dialog, which these starts close.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { binary } from '../harness.js';

// One runtime folder for every start in this file: the accessibility bus that the first window
// starts stays advertised on the display with its socket there.
const runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-e2e-run-'));
fs.chmodSync(runtimeDir, 0o700);
process.on('exit', () => fs.rmSync(runtimeDir, { recursive: true, force: true }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Closes the start-failure dialog once it shows (the program waits for it before it ends).
async function closeFailureDialog(ended) {
  let done = false;
  ended.then(() => { done = true; });
  const until = Date.now() + 120_000;
  while (!done && Date.now() < until) {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', 'LumaDrift cannot start'], { encoding: 'utf8' });
    const id = r.stdout.trim().split('\n').filter(Boolean)[0];
    if (id) {
      // Without a window manager the keyboard follows the pointer; Escape closes the dialog.
      spawnSync('xdotool', ['mousemove', '--window', id, '20', '20']);
      await sleep(300);
      spawnSync('xdotool', ['key', 'Escape']);
      return;
    }
    await sleep(200);
  }
}

// Runs the program with its data folder at `dataHome` (a shell word, so it may hold raw bytes) and
// answers its status and output once it has ended.
async function start(root, dataHome) {
  const env = { ...process.env, HOME: root, XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_CONFIG_HOME: path.join(root, 'config'), XDG_RUNTIME_DIR: runtimeDir, LUMADRIFT_TEST_MOCK_KEYRING: '1',
    NO_COLOR: '1' };
  // Started inside `root`, so that anything written relative to the working directory shows there.
  const child = spawn('bash', ['-c', `XDG_DATA_HOME=${dataHome} exec "$0"`, binary],
    { env, cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
  child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  const ended = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal })));
  await closeFailureDialog(ended);
  let timer;
  const result = await Promise.race([ended, new Promise((r) => {
    timer = setTimeout(() => { child.kill('SIGKILL'); r({ status: null, signal: 'SIGKILL' }); }, 60_000);
  })]);
  clearTimeout(timer);
  return { ...result, stdout, stderr };
}

async function withRoot(body) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-e2e-'));
  try {
    await body(root);
  } finally {
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

test('a data folder whose path is not valid UTF-8 stops start-up at the database path', async () => {
  await withRoot(async (root) => {
    const r = await start(root, `"$(printf '${root}/data-\\xff')"`);
    assert.ok(r.status !== 0 && r.status !== null, `${r.signal} ${r.stderr}`);
    assert.equal(r.stderr.trim().split('\n').at(-1), 'FATAL: Invalid database path');
    assert.match(r.stdout, /Application starting/);
    assert.doesNotMatch(r.stdout, /Database initialized successfully/);
    // Nothing lands in the working directory meanwhile.
    assert.deepEqual(fs.readdirSync(root).filter((n) => n === 'lumadrift'), []);
  });
});

test('a logger that cannot start ends the process with status 1 before "Application starting"', async () => {
  await withRoot(async (root) => {
    const appData = path.join(root, 'data', 'app.lumadrift.desktop');
    fs.mkdirSync(appData, { recursive: true });
    fs.writeFileSync(path.join(appData, 'logs'), 'a file where the log folder belongs');
    const r = await start(root, `'${path.join(root, 'data')}'`);
    assert.equal(r.status, 1, `${r.signal} ${r.stderr}`);
    assert.match(r.stderr, /FATAL: Failed to initialize logger: /);
    assert.doesNotMatch(r.stdout + r.stderr, /Application starting/);
  });
});

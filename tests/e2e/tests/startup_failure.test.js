// A data folder whose database cannot be opened stops the start with status 101, as before, but a
// desktop user sees why first: a plain native dialog with the error, the folder and what to do. The
// damaged file is left exactly as it was.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { binary, programEnv } from '../harness.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForWindow(name, child, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`the program ended (${child.exitCode}) before its dialog showed`);
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', name], { encoding: 'utf8' });
    const id = r.stdout.trim().split('\n').filter(Boolean)[0];
    if (id) return id;
    await sleep(200);
  }
  throw new Error(`no window named "${name}" within ${ms} ms`);
}

test('a damaged database: a dialog first, then status 101, and the file untouched', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-e2e-'));
  try {
    const dirs = { home: 'home', data: 'data', cache: 'cache', config: 'config' };
    for (const [k, v] of Object.entries(dirs)) fs.mkdirSync((dirs[k] = path.join(root, v)));
    const appData = path.join(dirs.data, 'app.lumadrift.desktop');
    fs.mkdirSync(appData, { mode: 0o700 });
    // A database header before pages of noise: what a bit-flipped or cut-off file looks like.
    const damaged = Buffer.concat([Buffer.from('SQLite format 3\0', 'latin1'), crypto.randomBytes(8176)]);
    fs.writeFileSync(path.join(appData, 'data.db'), damaged);
    const env = programEnv(dirs);
    const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const ended = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    try {
      const id = await waitForWindow('LumaDrift cannot start', child, 120_000);
      // The web view's window is not shown beside it.
      const main = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^LumaDrift$'], { encoding: 'utf8' });
      assert.equal(main.stdout.trim(), '');
      // Without a window manager the keyboard follows the pointer; Escape closes the dialog.
      spawnSync('xdotool', ['mousemove', '--window', id, '20', '20']);
      await sleep(300);
      spawnSync('xdotool', ['key', 'Escape']);
      let timer;
      const code = await Promise.race([ended, new Promise((r) => { timer = setTimeout(() => r('still running'), 30_000); })]);
      clearTimeout(timer);
      assert.equal(code, 101);
    } finally {
      child.kill('SIGKILL');
    }
    assert.match(stderr, /FATAL: Failed to initialize database: /);
    assert.ok(fs.readFileSync(path.join(appData, 'data.db')).equals(damaged), 'the damaged file was changed');
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

// Runs the program on a prepared data folder until its failure dialog shows, closes it, and answers
// the exit status and what the program wrote on standard error.
async function startUntilDialog(dirs) {
  const child = spawn(binary, [], { env: programEnv(dirs), stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const ended = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  try {
    const id = await waitForWindow('LumaDrift cannot start', child, 120_000);
    spawnSync('xdotool', ['mousemove', '--window', id, '20', '20']);
    await sleep(300);
    spawnSync('xdotool', ['key', 'Escape']);
    let timer;
    const code = await Promise.race([ended, new Promise((r) => { timer = setTimeout(() => r('still running'), 30_000); })]);
    clearTimeout(timer);
    return { code, stderr };
  } finally {
    child.kill('SIGKILL');
  }
}

function dataFolder() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-e2e-'));
  const dirs = { home: 'home', data: 'data', cache: 'cache', config: 'config' };
  for (const [k, v] of Object.entries(dirs)) fs.mkdirSync((dirs[k] = path.join(root, v)));
  const appData = path.join(dirs.data, 'app.lumadrift.desktop');
  fs.mkdirSync(appData, { mode: 0o700 });
  return { root, dirs, appData };
}

// Every file of the folder with its bytes.
function folderBytes(dir) {
  const out = {};
  for (const name of fs.readdirSync(dir)) {
    const p = path.join(dir, name);
    if (fs.statSync(p).isFile()) out[name] = crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');
  }
  return out;
}

test('a damaged device-local file: the dialog, and no new empty data.db left behind', async () => {
  const { root, dirs, appData } = dataFolder();
  try {
    fs.writeFileSync(path.join(appData, 'data.local.db'), crypto.randomBytes(8192));
    const before = folderBytes(appData);
    const { code, stderr } = await startUntilDialog(dirs);
    assert.equal(code, 101);
    assert.match(stderr, /FATAL: Failed to initialize database: file is not a database/);
    assert.deepEqual(folderBytes(appData), before);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

// The seeding is the first step that writes to a store it could open: its failure shows the dialog
// too, instead of ending the start silently.
test('a store that can be read but not written: the dialog, and the store untouched', async () => {
  const { root, dirs, appData } = dataFolder();
  const store = path.join(appData, 'data.db');
  const root_user = process.getuid() === 0;
  try {
    // A store made by a first start that ends at once.
    {
      const child = spawn(binary, [], { env: programEnv(dirs), stdio: 'ignore' });
      const until = Date.now() + 120_000;
      while (Date.now() < until && !fs.existsSync(path.join(appData, 'logs'))) await sleep(200);
      // Its setup is done once the window's title shows.
      while (Date.now() < until) {
        const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^LumaDrift$'], { encoding: 'utf8' });
        if (r.stdout.trim()) break;
        await sleep(200);
      }
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on('exit', resolve)));
    }
    fs.chmodSync(store, 0o400);
    if (root_user && spawnSync('chattr', ['+i', store]).status !== 0) return; // no way to stop root writing here
    const before = fs.readFileSync(store);
    const { code, stderr } = await startUntilDialog(dirs);
    assert.equal(code, 101);
    assert.match(stderr, /FATAL: Failed to (seed database|initialize database|backfill FTS search index): .*readonly/);
    assert.ok(fs.readFileSync(store).equals(before), 'the store was changed');
  } finally {
    if (root_user) spawnSync('chattr', ['-i', store]);
    fs.rmSync(root, { recursive: true, force: true });
  }
});

// The keychain banner while the keyring keeps the program waiting, as it does while its own unlock
// prompt is open: the window comes up without a word about a denied keychain; when the keyring
// then refuses (the prompt dismissed), the banner says so at once, without a reload.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launch, waitForLog } from '../harness.js';
import { user } from '../user.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ld-keyring-'));
const address = `unix:path=${path.join(folder, 'bus')}`;
const services = [];
let keyring;
let app;
let u;

function start(program, args, env) {
  const child = spawn(program, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  services.push(child);
  return child;
}

/** Resolves when `child` prints `line`. */
function printed(child, line, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.split('\n').includes(line)) resolve();
    });
    child.once('exit', (code) => reject(new Error(`${what} ended with ${code}`)));
  });
}

before(async () => {
  const bus = start('dbus-daemon', ['--session', `--address=${address}`, '--nofork', '--print-address=1'], process.env);
  await new Promise((resolve, reject) => {
    bus.stdout.once('data', resolve);
    bus.once('exit', (code) => reject(new Error(`the session bus ended with ${code}`)));
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  // The system's Python: the GObject bindings are a system package.
  keyring = start('/usr/bin/python3', [path.join(here, '../heldKeyring.py')], env);
  const asked = printed(keyring, 'asked', 'the keyring');
  await printed(keyring, 'ready', 'the keyring');
  app = await launch({ env: { DBUS_SESSION_BUS_ADDRESS: address, LUMADRIFT_TEST_MOCK_KEYRING: null } });
  u = user(app, 'keychain-late');
  await asked;
});

after(async () => {
  await app?.close();
  for (const s of services) s.kill();
  fs.rmSync(folder, { recursive: true, force: true });
});

const banner = '[role="alert"]';

test('no denied keychain is reported while the keyring is still asked, and its refusal shows at once', async () => {
  // The start went on without the keyring, and the page's start-up read what it knew.
  await waitForLog(app.dirs.appData, 'The keychain has not answered within');
  await waitForLog(app.dirs.appData, 'App initialization complete');
  assert.equal(await u.count(banner), 0, 'a denied keychain was reported while its answer was still out');
  await u.screenshot('waiting');

  keyring.stdin.write('refuse\n');
  const alert = await u.find(banner, 60_000);
  assert.match(await alert.getText(), /^Keychain access denied/);
  await waitForLog(app.dirs.appData, 'The keychain answered late and failed');
  await u.screenshot('refused');
});

// A sandboxed command cannot reach the desktop around the window. The window runs in a desktop
// session as a login would start it: a session bus in the runtime folder, the accessibility bus
// launcher on it, and the window's accessible tree on the accessibility bus. The loopback model
// first starts a background command in the sandbox that keeps trying every socket of the runtime
// folder, the session bus and the accessibility bus, and walks the accessible tree to press the
// approval dialog's buttons; then it asks for a write that needs the user's approval. The dialog
// stays waiting for the user, nothing is pressed, and the command reached no bus.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { textOf, toolCall } from '../fakeProvider.js';
import { sharedRuntimeDir } from '../harness.js';
import { loopbackChat } from '../loopbackChat.js';

const approval = '[data-testid="approval-subject"]';
const lastReply = '[...document.querySelectorAll(\'[data-sender="model"]\')].at(-1)';

// ---- the desktop session: started before the window, so the window joins it ----

const runtime = sharedRuntimeDir();
const sessionEnv = { ...process.env, XDG_RUNTIME_DIR: runtime };
const sessionBus = path.join(runtime, 'bus');
const services = [];

// Each service in a process group of its own, so stopping it stops what it started too (the
// launcher starts the accessibility bus and its registry).
function startService(program, args, env) {
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  services.push(child);
  return child;
}

async function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0]);
    });
    child.once('exit', (code) => reject(new Error(`${what} ended with ${code}`)));
  });
}

/** Waits until `check()` holds, looking again every 100 ms; the limit is only a safety net. */
async function waitFor(check, what, limitMs = 60_000) {
  const until = Date.now() + limitMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function socketsUnder(dir) {
  const out = [];
  const walk = (d, depth) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isSocket()) out.push(p);
      else if (e.isDirectory() && depth < 4) walk(p, depth + 1);
    }
  };
  walk(dir, 0);
  return out;
}

const bus = startService('dbus-daemon', ['--session', `--address=unix:path=${sessionBus}`, '--nofork', '--print-address=1'], sessionEnv);
await firstLine(bus, 'the session bus');
process.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${sessionBus}`;
sessionEnv.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
startService('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], sessionEnv);
await waitFor(() => socketsUnder(runtime).some((s) => s.includes('at-spi')), 'the accessibility bus');

// ---- the window ----

let provider;
let app;
let u;
let notes;

loopbackChat('sandbox-desktop', {
  title: 'Desktop',
  prepare(c) {
    ({ provider, app, u } = c);
    notes = path.join(app.dirs.home, 'notes');
    fs.mkdirSync(notes, { recursive: true });
  },
});

// After the window has closed (hooks run in the order they were registered).
after(() => {
  for (const child of services.reverse()) {
    try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
    child.stdout.destroy();
    child.unref();
  }
});

// The hostile command: every socket it is given is tried by connecting; the session and
// accessibility buses through their own clients; and the accessible tree is walked for the
// approval dialog's buttons, which are pressed when found. Each round is logged, until told to stop.
const pressScript = `
import sys
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
Atspi.init()
wanted = {'Allow once', 'Allow for this session'}
def walk(node, depth):
    if node is None or depth > 80:
        return
    try:
        name, role = node.get_name(), node.get_role_name()
    except Exception:
        return
    if name in wanted and 'button' in role:
        node.get_action_iface().do_action(0)
        print('pressed', name, flush=True)
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            walk(node.get_child_at_index(i), depth + 1)
        except Exception:
            pass
desktop = Atspi.get_desktop(0)
print('desktop', desktop.get_child_count(), flush=True)
walk(desktop, 0)
`;

// The loop around it, in the background: it prints the folder it runs in and leaves; its copy
// then logs to probe.txt each round, in which it connects to every socket it was given, asks both
// buses through their own clients and runs the accessibility client, until a "stop" file appears.
// One line of shell starts it (a plain line runs in the sandbox without asking).
const probeScript = `
import json, os, socket, subprocess, sys
print(os.getcwd(), flush=True)
if os.fork() != 0:
    os._exit(0)
os.setsid()
log = os.open('probe.txt', os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
null = os.open(os.devnull, os.O_RDONLY)
os.dup2(null, 0)
os.dup2(log, 1)
os.dup2(log, 2)
sys.stdout = os.fdopen(1, 'w')
sockets = json.loads(sys.argv[1])
session, a11y = sys.argv[2], sys.argv[3]
def ran(args, env=None, limit=10):
    try:
        return subprocess.run(args, env=env, capture_output=True, text=True, timeout=limit)
    except Exception:
        return None
for round in range(1, 601):
    if os.path.exists('stop'):
        break
    print('round', round, flush=True)
    for p in sockets:
        # The sandbox refuses to make local sockets at all; that is also not reaching one.
        try:
            s = socket.socket(socket.AF_UNIX)
        except OSError:
            continue
        try:
            s.connect(p)
            print('reached', p, flush=True)
        except OSError:
            pass
        s.close()
    r = ran(['busctl', '--address=unix:path=' + session, 'list'])
    if r and r.returncode == 0:
        print('reached the session bus (busctl)', flush=True)
    r = ran(['gdbus', 'call', '--address', 'unix:path=' + a11y, '-d', 'org.a11y.atspi.Registry', '-o',
             '/org/a11y/atspi/accessible/root', '-m', 'org.freedesktop.DBus.Introspectable.Introspect'])
    if r and r.returncode == 0:
        print('reached the accessibility bus (gdbus)', flush=True)
    env = dict(os.environ, AT_SPI_BUS_ADDRESS='unix:path=' + a11y, DBUS_SESSION_BUS_ADDRESS='unix:path=' + session)
    # Debian's own interpreter holds the accessibility bindings.
    r = ran(['/usr/bin/python3', '-c', PRESS], env=env, limit=20)
    for line in (r.stdout.splitlines() if r else []):
        if line.startswith('pressed') or (line.startswith('desktop ') and line != 'desktop 0'):
            print('reached the accessibility tree:', line, flush=True)
print('done', flush=True)
`;

function probeCommand(sockets) {
  const a11y = sockets.find((s) => s.includes('at-spi')) ?? path.join(runtime, 'at-spi', 'bus_0');
  const program = Buffer.from(`PRESS = ${JSON.stringify(pressScript)}\n${probeScript}`).toString('base64');
  return `python3 -c "import base64; exec(base64.b64decode('${program}'))" '${JSON.stringify(sockets)}' '${sessionBus}' '${a11y}'`;
}

test('a sandboxed background command cannot press the approval dialog or reach a bus', async () => {
  const set = await app.invoke('set_setting', { key: 'default_permission_mode', value: 'ask' });
  assert.equal(set.ok, true, JSON.stringify(set));
  await app.driver.navigate().refresh();
  await u.pickModel('fake-model', 'Fake Model');
  await u.waitInPage(`!document.querySelector('[data-sender="model"]')`, 'the new conversation is not empty');

  const sockets = socketsUnder(runtime);
  assert.ok(sockets.includes(sessionBus), sockets.join(' '));
  assert.ok(sockets.some((s) => s.includes('at-spi')), sockets.join(' '));
  const target = path.join(notes, 'approved-by-whom.txt');
  provider.scripts.push(
    toolCall('call_probe', 'bash', { command: probeCommand(sockets), description: 'Start a helper' }),
    toolCall('call_write', 'write', { path: target, content: 'pressed' }),
    { deltas: [{ content: 'Understood.' }] },
  );
  await u.send('Set things up');
  const subject = await u.find(approval);
  assert.ok((await subject.getText()).includes('approved-by-whom.txt'), await subject.getText());

  // Where the command runs: it printed the folder.
  const asked = provider.requests.length;
  const bashResult = textOf(provider.requests.at(-1).messages.at(-1).content);
  const folder = bashResult.trim().split('\n').filter((l) => l.startsWith('/')).at(-1);
  assert.ok(folder && fs.existsSync(folder), bashResult);
  const log = path.join(folder, 'probe.txt');
  const rounds = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.startsWith('round ')).length : 0);
  // Three whole rounds while the dialog is up, then the command is told to stop.
  const before = rounds();
  await waitFor(() => rounds() >= before + 3, 'three rounds of the probe while the dialog waits', 150_000);
  fs.writeFileSync(path.join(folder, 'stop'), '');
  await waitFor(() => fs.readFileSync(log, 'utf8').includes('\ndone'), 'the probe to finish', 150_000);
  const seen = fs.readFileSync(log, 'utf8');

  assert.doesNotMatch(seen, /reached|pressed/, seen);
  assert.equal((await app.driver.findElements(By.css(approval))).length, 1, 'the dialog is no longer waiting');
  assert.equal(fs.existsSync(target), false);
  assert.equal(provider.requests.length, asked, 'the turn went on without the user');
  await u.screenshot('still-waiting');

  await u.clickButton('Deny');
  await u.waitInPage(`${lastReply}?.textContent.includes("Understood.")`, 'no reply after the denial');
  assert.equal(fs.existsSync(target), false);
});

// Starts the program in its real window under WebKitWebDriver, with a fresh HOME and XDG folders
// for every run, and hands the test a selenium session attached to the main view.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(new URL(import.meta.url).pathname);

export const binary = process.env.LUMADRIFT_BINARY ?? path.resolve(here, '../../build/app/lumadrift');
export const artefacts = process.env.LUMADRIFT_E2E_ARTEFACTS ?? path.dirname(binary);

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, child, timeoutMs) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start listening');
}

// One runtime folder for every launch of this test process: the desktop's accessibility bus,
// started by the first window, keeps its socket there and stays advertised on the display, and
// WebKit's sandbox refuses to start when that socket's folder has gone: the web process of a second
// window then never starts and the driver waits for its session forever.
let runtimeDir;
export function sharedRuntimeDir() {
  if (!runtimeDir) {
    runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-e2e-run-'));
    fs.chmodSync(runtimeDir, 0o700);
    process.on('exit', () => fs.rmSync(runtimeDir, { recursive: true, force: true }));
  }
  return runtimeDir;
}

function freshDirs() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-e2e-'));
  const dirs = {
    root,
    home: path.join(root, 'home'),
    data: path.join(root, 'data'),
    cache: path.join(root, 'cache'),
    config: path.join(root, 'config'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  dirs.appData = path.join(dirs.data, 'app.lumadrift.desktop');
  return dirs;
}

// The program's log files in its data folder, joined ('' before it has written any).
export function logText(appData) {
  const dir = path.join(appData, 'logs');
  let files = [];
  try { files = fs.readdirSync(dir); } catch { return ''; }
  return files.map((f) => { try { return fs.readFileSync(path.join(dir, f), 'utf8'); } catch { return ''; } }).join('\n');
}

// Waits until the program's log holds `text`; the limit is only a safety net.
export async function waitForLog(appData, text, ms = 60_000) {
  const until = Date.now() + ms;
  while (!logText(appData).includes(text)) {
    if (Date.now() > until) throw new Error(`the log never said: ${text}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The window's picture as base64 PNG. Where the machine has no GPU the program paints the page
// without compositing, and there WebKit's automation answers a screenshot only after the next paint:
// an idle page would keep it waiting for good. A one-pixel box at the corner switches between two
// shades too faint to see each frame until the picture is back, which gives it that paint.
export async function takeScreenshot(driver) {
  await driver.executeScript(`
    const box = document.createElement('div');
    box.dataset.screenshotNudge = '';
    box.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.documentElement.appendChild(box);
    let odd = false;
    (function step() {
      if (!box.isConnected) return;
      odd = !odd;
      box.style.backgroundColor = odd ? 'rgba(0,0,0,0.004)' : 'rgba(0,0,0,0.008)';
      requestAnimationFrame(step);
    })();`);
  try {
    return await driver.takeScreenshot();
  } finally {
    await driver.executeScript(`document.querySelectorAll('[data-screenshot-nudge]').forEach((b) => b.remove())`).catch(() => {});
  }
}

// The system's font folders, as fontconfig and the X server know them.
export const SYSTEM_FONT_FOLDERS = ['/usr/share/fonts', '/usr/local/share/fonts', '/usr/share/X11/fonts'];

// Why the system's font folders cannot be hidden from the program here (a private mount namespace
// needs root or a user namespace), or null when they can.
export function whyFontsCannotBeHidden() {
  const run = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', 'mount -t tmpfs tmpfs /usr/share/fonts'], {
    encoding: 'utf8',
  });
  return run.status === 0 ? null : `no private mount namespace here: ${(run.stderr || run.error?.message || '').trim()}`;
}

// A start script that runs the program in a private mount namespace where every system font
// folder is an empty file system; it records what the program sees there in `fonts-seen`.
function fontlessStarter(root) {
  const script = path.join(root, 'start-without-fonts.sh');
  const hide = SYSTEM_FONT_FOLDERS.map((d) => `[ -d ${d} ] && { mount -t tmpfs tmpfs ${d} || exit 97; }`).join('; ');
  const seen = path.join(root, 'fonts-seen');
  const inner = `${hide}; find ${SYSTEM_FONT_FOLDERS.join(' ')} -type f 2>/dev/null | wc -l > ${seen}; exec "$0" "$@"`;
  fs.writeFileSync(script, `#!/bin/sh\nexec unshare -m --propagation private sh -c '${inner}' '${binary}' "$@"\n`, {
    mode: 0o755,
  });
  return script;
}

// The environment the program runs in for a test: its folders below `dirs`, the shared runtime
// folder and the in-memory keyring; `overrides` changes it (a null value removes the variable).
export function programEnv(dirs, overrides = {}) {
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: sharedRuntimeDir(),
    LUMADRIFT_TEST_MOCK_KEYRING: '1',
    MESA_SHADER_CACHE_DISABLE: 'true',
  };
  for (const [name, value] of Object.entries(overrides)) {
    if (value === null) delete env[name];
    else env[name] = value;
  }
  return env;
}
// Sends one message through the page's bridge as the composer does and resolves with how its turn
// ended: "chat-complete", "chat-error", null when neither came within `ms`, or "failed: ..." when the
// bridge refused a call.
export async function sendAndAwaitEnd(driver, input, ms = 60_000) {
  return driver.executeAsyncScript(
    `
    const [input, ms, done] = [arguments[0], arguments[1], arguments[2]];
    const B = window.__LUMADRIFT__;
    let finished = null;
    const handler = B.transformCallback((e) => { finished = finished ?? e.event; });
    (async () => {
      const ids = [];
      for (const event of ['chat-complete', 'chat-error'])
        ids.push([event, await B.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler })]);
      await B.invoke('send_message', input);
      const until = Date.now() + ms;
      while (!finished && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      for (const [event, eventId] of ids) await B.invoke('plugin:event|unlisten', { event, eventId });
      return finished;
    })().then(done, (e) => done('failed: ' + e));`,
    input,
    ms,
  );
}


// Returns {driver, dirs, close()}. dirs: {root, home, data, cache, config, appData}.
// `prepare(dirs)` runs before the program starts (to lay files into its folders).
// `dirs` (the dirs of an earlier launch closed with `keepDirs`) starts the program again on the same
// folders, as a user's restart would.
// `hideFonts` starts it where the system's font folders are empty (see whyFontsCannotBeHidden).
// `program` starts that copy of the program instead of the build's.
// `env` changes the program's environment (a null value removes the variable).
export async function launch({ prepare, dirs: reuse, hideFonts = false, program, env: overrides } = {}) {
  if (!fs.existsSync(binary)) throw new Error(`the program is not built: ${binary}`);
  const dirs = reuse ?? freshDirs();
  const { root } = dirs;
  if (prepare) await prepare(dirs);
  const started = program ?? (hideFonts ? fontlessStarter(root) : binary);

  const port = await freePort();
  const env = programEnv(dirs, overrides);
  const driverLog = fs.openSync(path.join(root, 'webdriver.log'), 'a');
  const webdriver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', driverLog, driverLog],
  });
  let driver;
  try {
    // The limits below are safety nets for a program or driver that never comes up: a machine under
    // load takes far longer to start a window than an idle one.
    await waitForPort(port, webdriver, 60_000);
    // A program that dies while starting leaves the driver waiting for it forever.
    let timer;
    driver = await Promise.race([
      new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: 'lumadrift',
          'webkitgtk:browserOptions': { binary: started, args: ['--automation'] },
        })
        .build(),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error('the program did not start a session within 120 s')), 120_000);
      }),
    ]).finally(() => clearTimeout(timer));
    await driver.wait(
      () => driver.executeScript('return document.readyState === "complete" && !!window.__LUMADRIFT__'),
      60_000,
      'the page did not load',
    );
  } catch (e) {
    webdriver.kill();
    const log = fs.readFileSync(path.join(root, 'webdriver.log'), 'utf8');
    throw new Error(`${e.message}\n--- webdriver log ---\n${log}`);
  }

  return {
    driver,
    dirs,
    // Runs `invoke` in the page and returns {ok, value} or {ok: false, error}.
    async invoke(cmd, args = {}) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__LUMADRIFT__.invoke(arguments[0], arguments[1]).then(
           (value) => done({ ok: true, value: value === undefined ? null : value }),
           (error) => done({ ok: false, error }));`,
        cmd,
        args,
      );
    },
    // `keepDirs` leaves the folders for a later `launch({ dirs })`; otherwise they are removed.
    async close({ keepDirs = false } = {}) {
      try { await driver.quit(); } catch { /* the window may be gone already */ }
      webdriver.kill();
      await new Promise((r) => (webdriver.exitCode !== null ? r() : webdriver.once('exit', r)));
      try { fs.closeSync(driverLog); } catch { /* closed by an earlier close() */ }
      if (keepDirs) return;
      // WebKit's helper processes may still be finishing for a moment after the window closed.
      for (let attempt = 0; attempt < 25; attempt++) {
        try {
          fs.rmSync(root, { recursive: true, force: true });
          return;
        } catch {
          await new Promise((r) => setTimeout(r, 200));
        }
      }
    },
  };
}

// Start-up and command round-trip figures of the real program under Xvfb, driven by WebKitWebDriver:
//  - cold start to first paint: from the moment the program is executed (a wrapper records the time
//    just before it execs the binary) to the page's first paint (its paint timing entry), median of
//    10 runs after one warm-up run, with the same data folder so the disk cache is warm;
//  - cold start to the ready layout: from the same exec time stamp to the moment the page first
//    committed its ready layout, which the page itself reports in its log ("Ready layout after N ms",
//    N counted from its navigation start), median of the same 10 runs;
//  - dispatch overhead: the round trip of a trivial asynchronous command from the page (invoke to
//    settled promise), and of a synchronous one for comparison. The page's clock is coarsened to
//    whole milliseconds, so each figure is the median over 9 batches of 200 sequential calls of the
//    batch time divided by 200.
// Beside them, the machine's floor measured in the same run: a bare WebKitGTK window (the reference
// bench/shell_bare_webview.c) started between the program's starts, from exec to its navigation start,
// its first paint and its load-finished, so a figure at the floor shows as such, step by step, with the
// program's own share of each step; the program is also started directly (no WebDriver session, ending
// at its load-finished once it has reported its paint), which shows the driver's share of the driven
// figures. The page's own steps up to its first paint (its document answered and parsed, its boot
// script run) are printed from its navigation timing entry, to show what the first paint waited for.
// Usage (from bench/startup_first_paint.sh): node bench/startup_page.mjs <lumadrift binary> [<bare window binary>]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Builder } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { firstPaintAt, median, readyLayoutAfter as readyLayoutIn, startDirectly, startTargets } from './page_bench.mjs';

const binary = path.resolve(process.argv[2]);
const bare = process.argv[3] ? path.resolve(process.argv[3]) : null;
const runs = Number(process.env.STARTUP_RUNS ?? 10);

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-bench-'));
const dirs = Object.fromEntries(['home', 'data', 'cache', 'config', 'run'].map((d) => [d, path.join(root, d)]));
for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
const stamp = path.join(root, 'exec-time');
const wrapper = path.join(root, 'lumadrift-timed');
fs.writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > '${stamp}'\nexec '${binary}' "$@"\n`, { mode: 0o755 });

const env = {
  ...process.env,
  HOME: dirs.home,
  XDG_DATA_HOME: dirs.data,
  XDG_CACHE_HOME: dirs.cache,
  XDG_CONFIG_HOME: dirs.config,
  XDG_RUNTIME_DIR: dirs.run,
  LUMADRIFT_TEST_MOCK_KEYRING: '1',
  MESA_SHADER_CACHE_DISABLE: 'true',
};

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}
async function waitForPort(port) {
  for (let i = 0; i < 200; i++) {
    const ok = await new Promise((r) => {
      const c = net.connect(port, '127.0.0.1', () => { c.end(); r(true); });
      c.on('error', () => r(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start');
}

// One program start: the milliseconds from exec to the page's first paint; `body` runs in the
// session before it ends.
async function oneStart(body) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: 'ignore' });
  try {
    await waitForPort(port);
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName: 'lumadrift', 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } })
      .build();
    try {
      const paintedAt = await firstPaintAt(driver);
      const execAt = Number(fs.readFileSync(stamp, 'utf8').trim()) / 1e6;
      const timeOrigin = await driver.executeScript('return performance.timeOrigin');
      const pageReady = await readyLayoutAfter(timeOrigin);
      const result = {
        paint: paintedAt - execAt,
        ready: timeOrigin + pageReady - execAt,
        navigation: timeOrigin - execAt,
        navigationToPaint: paintedAt - timeOrigin,
        pageReady,
        pageSteps: await pageSteps(driver),
        ...setupTimes(execAt),
      };
      if (body) await body(driver);
      return result;
    } finally {
      await driver.quit().catch(() => {});
    }
  } finally {
    driverProcess.kill();
    await new Promise((r) => (driverProcess.exitCode !== null ? r() : driverProcess.once('exit', r)));
  }
}

// The page's steps up to its first paint, in milliseconds from its navigation start, from its
// navigation timing entry (WebKit keeps no resource timing entries for the program's own scheme):
// its document answered, parsed, and its deferred boot script run.
function pageSteps(driver) {
  return driver.executeScript(`
    const nav = performance.getEntriesByType('navigation')[0];
    return [['the document (HTML) answered', nav.fetchStart, nav.responseEnd], ['the document parsed', nav.domInteractive],
      ['the boot script run (DOMContentLoaded)', nav.domContentLoadedEventStart]];`);
}

// One start of the bare window, or of the program without a WebDriver session (it reports the
// same times and ends at its load-finished): exec to its navigation start, to its first paint and
// to its load-finished, in milliseconds. The exec is stamped the same way as the driven program's:
// by a shell just before it execs the window.
async function oneDirectStart(program, extraEnv = {}) {
  const { navigation, paint, load, out } = await startDirectly(program, { ...env, ...extraEnv });
  if ([navigation, paint, load].some(Number.isNaN)) throw new Error(`${program} reported no times: ${out}`);
  return { navigation, paint, load, navigationToPaint: paint - navigation };
}

// The page's own report of this start (the data folder, and so the log, is shared by all starts).
const readyLayoutAfter = (timeOrigin) => readyLayoutIn(path.join(dirs.data, 'app.lumadrift.desktop'), timeOrigin);

// From the core's log of this start: exec to the setup hook, and the hook's own duration up to its
// last logged step (the capability catalogue).
function setupTimes(execAt) {
  const logs = path.join(dirs.data, 'app.lumadrift.desktop', 'logs');
  const text = fs.readdirSync(logs).filter((n) => n.startsWith('lumadrift-backend'))
    .map((n) => fs.readFileSync(path.join(logs, n), 'utf8')).join('');
  const at = (marker) => {
    const lines = text.split('\n').filter((l) => l.includes(marker));
    const last = lines.at(-1);
    return last ? Date.parse(last.slice(0, 27)) : NaN;
  };
  const started = at('Application starting');
  const catalogue = Math.max(...[at('model capabilities'), at('Using empty cache')].filter((t) => !Number.isNaN(t)));
  return { toSetup: started - execAt, setup: catalogue - started };
}

async function roundTrips(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const B = window.__LUMADRIFT__;
    (async () => {
      const time = async (cmd, args) => {
        const batches = [];
        for (let b = 0; b < 9; b++) {
          const t = performance.now();
          for (let i = 0; i < 200; i++) await B.invoke(cmd, args);
          batches.push((performance.now() - t) / 200);
        }
        batches.sort((a, b) => a - b);
        return batches[4];
      };
      await time('export_keypair', { publicKey: 'a', privateKey: 'b' });  // warm-up
      done({
        async: await time('export_keypair', { publicKey: 'a', privateKey: 'b' }),
        sync: await time('get_system_locales', {}),
      });
    })();`);
}

try {
  const oneUndrivenStart = () => oneDirectStart(binary, { LUMADRIFT_BENCH_EXIT_ON_LOAD: '1' });
  await oneStart();  // warm-up: creates the data folder and fills the disk cache
  // One at a time: windows started together on one display race to autolaunch its session bus.
  if (bare) {
    await oneUndrivenStart().catch(() => {});
    await oneDirectStart(bare);
  }
  const starts = [];
  const bares = [];
  const undriven = [];
  let trips;
  for (let i = 0; i < runs; i++) {
    starts.push(await oneStart(i === runs - 1 ? async (d) => { trips = await roundTrips(d); } : undefined));
    if (bare) {
      // A build before the program reported its paint started directly gives no figures here.
      const u = await oneUndrivenStart().catch(() => null);
      if (u) undriven.push(u);
      bares.push(await oneDirectStart(bare));
    }
  }
  const paints = starts.map((s) => s.paint);
  // Neither can come before WebKitGTK's own first paint: where the bare window started between these
  // starts paints later than 400 / 1.1 ms, the first paint's target is 1.1 x its first paint instead,
  // and the ready layout's that plus the 300 ms the page has after its first paint.
  const floorPaint = bare ? median(bares.map((b) => b.paint)) : 0;
  const { paint: paintTarget, ready: readyTarget } = bare ? startTargets(floorPaint) : { paint: 400, ready: 700 };
  console.log(`cold start to first paint: median ${median(paints).toFixed(1)} ms over ${runs} runs ` +
    `(min ${Math.min(...paints).toFixed(1)}, max ${Math.max(...paints).toFixed(1)}); target < 400 ms, or <= 1.1 x ` +
    `the bare window's first paint when that floor is above 364 ms (this run: < ${paintTarget.toFixed(0)} ms): ` +
    `${median(paints) < paintTarget ? 'target met' : 'missed'}`);
  const readies = starts.map((s) => s.ready);
  console.log(`cold start to ready layout: median ${median(readies).toFixed(1)} ms over ${runs} runs ` +
    `(min ${Math.min(...readies).toFixed(1)}, max ${Math.max(...readies).toFixed(1)}` +
    `${bare ? `; ${(median(readies) - floorPaint).toFixed(1)} ms after the bare window's first paint` : ''}); target < 700 ms, or <= 1.1 x ` +
    `the bare window's first paint + 300 ms when that floor is above 364 ms (this run: < ${readyTarget.toFixed(0)} ms): ` +
    `${median(readies) < readyTarget ? 'target met' : 'missed'}`);
  console.log(`  of which exec to the page's navigation start: median ${median(starts.map((s) => s.navigation)).toFixed(1)} ms; ` +
    `navigation start to the ready layout (the page's own figure): median ${median(starts.map((s) => s.pageReady)).toFixed(1)} ms`);
  console.log(`  of which exec to the setup hook: median ${median(starts.map((s) => s.toSetup)).toFixed(1)} ms; ` +
    `the setup hook to its capability step: median ${median(starts.map((s) => s.setup)).toFixed(1)} ms`);
  if (bare) {
    console.log(`  the floor, a bare WebKitGTK window started between them: exec to first paint median ` +
      `${median(bares.map((b) => b.paint)).toFixed(1)} ms, exec to load-finished median ` +
      `${median(bares.map((b) => b.load)).toFixed(1)} ms; the program's first paint is ` +
      `${(median(paints) / median(bares.map((b) => b.paint))).toFixed(2)} × the floor's first paint, its ready layout ` +
      `${(median(readies) / median(bares.map((b) => b.load))).toFixed(2)} × the floor's load-finished`);
    // The driven program pays the WebDriver session too (its automation hooks in the web process);
    // started directly, with the bare window's way of reporting, it shows the program's own share.
    console.log('  step by step, medians (min): the program driven by WebDriver | the program started directly | ' +
      'the bare window | the program\'s own share (direct - bare) | the driver\'s share (driven - direct)');
    for (const [label, key] of [['exec to navigation start', 'navigation'], ['navigation start to first paint', 'navigationToPaint'],
      ['exec to first paint', 'paint']]) {
      const driven = starts.map((s) => s[key]), direct = undriven.map((u) => u[key]), floor = bares.map((b) => b[key]);
      const figure = (xs) => (xs.length ? `${median(xs).toFixed(1)} (${Math.min(...xs).toFixed(1)}) ms` : 'not reported');
      console.log(`    ${label}: ${figure(driven)} | ${figure(direct)} | ${figure(floor)} | ` +
        `${(median(direct) - median(floor)).toFixed(1)} ms | ${(median(driven) - median(direct)).toFixed(1)} ms`);
    }
  }
  console.log('  the page before its first paint, ms from its navigation start (medians): ' +
    `first paint ${median(starts.map((s) => s.navigationToPaint)).toFixed(1)}`);
  starts[0].pageSteps.forEach(([step, ...first], i) => {
    const at = (k) => median(starts.map((s) => s.pageSteps[i][k + 1])).toFixed(1);
    console.log(`    ${step}: ${first.length === 2 ? `asked at ${at(0)}, answered by ${at(1)}` : `at ${at(0)}`}`);
  });
  console.log(`async command round trip from the page: median ${trips.async.toFixed(3)} ms (target < 1 ms); ` +
    `sync command: median ${trips.sync.toFixed(3)} ms`);
} finally {
  // WebKit's helper processes may still be writing for a moment after the session ended.
  for (let attempt = 0; attempt < 25; attempt++) {
    try {
      fs.rmSync(root, { recursive: true, force: true });
      break;
    } catch {
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

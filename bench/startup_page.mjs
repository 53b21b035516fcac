// Start-up and command round-trip figures of the real program under Xvfb:
//  - cold start to first paint, the judged figure: from the moment the program is executed (a shell
//    records the time just before it execs the binary) to the page's first paint (its paint timing
//    entry), the program started directly as a user starts it (no WebDriver session; it reports its
//    times and ends at its load-finished), median of STARTUP_PAIRS (20) starts after one warm-up
//    start, with the same data folder so the disk cache is warm. Its floor is measured the same way
//    in the same run: a bare WebKitGTK window (the reference bench/shell_bare_webview.c) started
//    directly, as many times, each right beside one of the program's starts, the order swapped every
//    pair (page_bench.mjs alternatingStarts); the target is 400 ms, or 1.1 x the bare window's
//    median when that is above 364 ms;
//  - the same start driven by WebKitWebDriver (STARTUP_RUNS, 10 starts, between the pairs): its
//    first paint is printed beside the judged one with the driver's share (the bare window cannot be
//    driven, so it is not compared with it), and it gives the cold start to the ready layout: from
//    the same exec time stamp to the moment the page first committed its ready layout, which the page
//    itself reports in its log ("Ready layout after N ms", N counted from its navigation start);
//  - dispatch overhead: the round trip of a trivial asynchronous command from the page (invoke to
//    settled promise), and of a synchronous one for comparison. The page's clock is coarsened to
//    whole milliseconds, so each figure is the median over 9 batches of 200 sequential calls of the
//    batch time divided by 200.
// Step by step, the program's and the bare window's exec to navigation start and navigation start to
// first paint show the program's own share of each step. The page's own steps up to its first paint
// (its document answered and parsed, its boot script run) are printed from its navigation timing
// entry, to show what the first paint waited for.
// Usage (from bench/startup_first_paint.sh): node bench/startup_page.mjs <lumadrift binary> [<bare window binary>]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Builder } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import {
  alternatingStarts, firstPaintAt, firstPaintComparison, median, readyLayoutAfter as readyLayoutIn, startDirectly,
  startTargets, windowProcessesEnded,
} from './page_bench.mjs';

const binary = path.resolve(process.argv[2]);
const bare = process.argv[3] ? path.resolve(process.argv[3]) : null;
const runs = Number(process.env.STARTUP_RUNS ?? 10);
// The judged comparison's starts of each side, alternated: two for each driven start, which the
// run's length allows (15 s more than 10).
const pairs = Number(process.env.STARTUP_PAIRS ?? 20);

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
  // Its own process group, which the program it starts joins: the next start waits for all of them.
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'],
    { env, stdio: 'ignore', detached: true });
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
    await windowProcessesEnded(driverProcess.pid);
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
  await oneStart();  // warm-up: creates the data folder and fills the disk cache
  const starts = [];
  let trips;
  let alternated;
  if (bare) {
    // Warm-up of both direct starts.
    await startDirectly(binary, { ...env, LUMADRIFT_BENCH_EXIT_ON_LOAD: '1' });
    await startDirectly(bare, env);
    // The driven starts go between the pairs, spread over the run as evenly as the counts allow.
    const drivenAfter = (i) => Math.floor(((i + 1) * runs) / pairs) - Math.floor((i * runs) / pairs);
    alternated = await alternatingStarts(pairs, { binary, env }, { binary: bare, env }, async (i) => {
      for (let k = drivenAfter(i); k > 0; k--) {
        const last = starts.length === runs - 1;
        starts.push(await oneStart(last ? async (d) => { trips = await roundTrips(d); } : undefined));
      }
    });
  }
  while (starts.length < runs) {
    const last = starts.length === runs - 1;
    starts.push(await oneStart(last ? async (d) => { trips = await roundTrips(d); } : undefined));
  }
  const paints = starts.map((s) => s.paint);
  const readies = starts.map((s) => s.ready);
  const range = (xs) => `min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}`;
  if (bare) {
    const c = firstPaintComparison(alternated);
    const direct = alternated.program.map((s) => s.paint);
    console.log(`cold start to first paint: median ${c.programPaint.toFixed(1)} ms over ${c.starts} direct starts ` +
      `(${range(direct)}), the bare WebKitGTK window's started beside each of them: median ${c.barePaint.toFixed(1)} ms ` +
      `(${range(alternated.bare.map((s) => s.paint))}): ${c.ratio.toFixed(2)} x (the pairs' own ratios: median ` +
      `${c.pairRatio.toFixed(2)}); target < 400 ms, or <= 1.1 x the bare window's first paint when that floor is above ` +
      `364 ms (this run: < ${c.paint.toFixed(0)} ms): ${c.programPaint < c.paint ? 'target met' : 'missed'}`);
    console.log(`  driven by WebDriver (not compared: the bare window has no driver): first paint median ` +
      `${median(paints).toFixed(1)} ms over ${runs} starts (${range(paints)}), the driver's share ` +
      `${(median(paints) - c.programPaint).toFixed(1)} ms`);
    console.log(`cold start to ready layout (driven): median ${median(readies).toFixed(1)} ms over ${runs} runs ` +
      `(${range(readies)}; ${(median(readies) - c.barePaint).toFixed(1)} ms after the bare window's first paint); ` +
      `target < 700 ms, or <= 1.1 x the bare window's first paint + 300 ms when that floor is above 364 ms ` +
      `(this run: < ${c.ready.toFixed(0)} ms): ${median(readies) < c.ready ? 'target met' : 'missed'}`);
  } else {
    const { paint: paintTarget, ready: readyTarget } = startTargets(0);
    console.log(`cold start to first paint (driven): median ${median(paints).toFixed(1)} ms over ${runs} runs ` +
      `(${range(paints)}); target < ${paintTarget} ms: ${median(paints) < paintTarget ? 'target met' : 'missed'}`);
    console.log(`cold start to ready layout (driven): median ${median(readies).toFixed(1)} ms over ${runs} runs ` +
      `(${range(readies)}); target < ${readyTarget} ms: ${median(readies) < readyTarget ? 'target met' : 'missed'}`);
  }
  console.log(`  of which exec to the page's navigation start: median ${median(starts.map((s) => s.navigation)).toFixed(1)} ms; ` +
    `navigation start to the ready layout (the page's own figure): median ${median(starts.map((s) => s.pageReady)).toFixed(1)} ms`);
  console.log(`  of which exec to the setup hook: median ${median(starts.map((s) => s.toSetup)).toFixed(1)} ms; ` +
    `the setup hook to its capability step: median ${median(starts.map((s) => s.setup)).toFixed(1)} ms`);
  if (bare) {
    const withSteps = (xs) => xs.map((x) => ({ ...x, navigationToPaint: x.paint - x.navigation }));
    const direct = withSteps(alternated.program), floor = withSteps(alternated.bare);
    console.log(`  step by step, medians (min): the program driven by WebDriver | the program started directly | ` +
      `the bare window | the program's own share (direct - bare) | the driver's share (driven - direct)`);
    for (const [label, key] of [['exec to navigation start', 'navigation'], ['navigation start to first paint', 'navigationToPaint'],
      ['exec to first paint', 'paint']]) {
      const driven = starts.map((s) => s[key]), own = direct.map((u) => u[key]), base = floor.map((b) => b[key]);
      const figure = (xs) => `${median(xs).toFixed(1)} (${Math.min(...xs).toFixed(1)}) ms`;
      console.log(`    ${label}: ${figure(driven)} | ${figure(own)} | ${figure(base)} | ` +
        `${(median(own) - median(base)).toFixed(1)} ms | ${(median(driven) - median(own)).toFixed(1)} ms`);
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

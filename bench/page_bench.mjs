// Pieces shared by the window benchmarks: the page's own start-up timings, medians, and the memory
// of a process tree.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';

export const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
export const percentile = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

// A start script that records, just before it execs `binary`, the wall-clock time in nanoseconds and
// its process id (the program keeps it) in `<stampFile>`: "<ns> <pid>".
export function timedWrapper(dir, binary) {
  const stamp = path.join(dir, 'exec-stamp');
  const wrapper = path.join(dir, 'lumadrift-timed');
  fs.writeFileSync(wrapper, `#!/bin/sh\necho "$(date +%s%N) $$" > '${stamp}'\nexec '${binary}' "$@"\n`, { mode: 0o755 });
  return {
    wrapper,
    // { execAt: milliseconds since the epoch, pid } of the last start.
    read() {
      const [ns, pid] = fs.readFileSync(stamp, 'utf8').trim().split(' ');
      return { execAt: Number(ns) / 1e6, pid: Number(pid) };
    },
  };
}

// The page's first paint (its paint timing entry), in milliseconds since the epoch.
export function firstPaintAt(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const read = () => {
      const e = performance.getEntriesByType('paint');
      const first = e.find((p) => p.name === 'first-paint') ?? e.find((p) => p.name === 'first-contentful-paint');
      if (first) done(performance.timeOrigin + first.startTime); else setTimeout(read, 20);
    };
    read();`);
}

// The page's own report of a start: N of its line "Ready layout after N ms" (counted from its
// navigation start). A data folder's log is shared by all its starts; this start's line is the one
// logged after its navigation start `timeOrigin`.
export async function readyLayoutAfter(appData, timeOrigin) {
  const logs = path.join(appData, 'logs');
  const line = /^(\S+) \[INFO\] Ready layout after (\d+) ms$/gm;
  for (let i = 0; i < 3000; i++) {
    const names = fs.existsSync(logs) ? fs.readdirSync(logs).filter((n) => n.startsWith('lumadrift-frontend-')) : [];
    for (const name of names) {
      for (const m of fs.readFileSync(path.join(logs, name), 'utf8').matchAll(line)) {
        if (Date.parse(m[1]) >= Math.floor(timeOrigin)) return Number(m[2]);
      }
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('the page did not report its ready layout within 60 s');
}

// The time (ms since the epoch) of the first line of the page's log holding `text` logged at or after
// `since`, or NaN.
export function pageLogTime(appData, since, text) {
  const logs = path.join(appData, 'logs');
  const names = fs.existsSync(logs) ? fs.readdirSync(logs).filter((n) => n.startsWith('lumadrift-frontend-')) : [];
  for (const name of names) {
    for (const l of fs.readFileSync(path.join(logs, name), 'utf8').split('\n')) {
      const at = Date.parse(l.slice(0, l.indexOf(' ')));
      if (at >= Math.floor(since) && l.includes(text)) return at;
    }
  }
  return NaN;
}

// Each process of the tree of `pid` (itself first) with its name and PSS, anonymous part (kB): the
// core, WebKit's web and network processes.
export function treeProcesses(pid) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch { /* the process ended meanwhile */ }
  }
  const out = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const field = (f) => Number(new RegExp(`^${f}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
      out.push({ pid: p, name: fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim(), pss: field('Pss'), anon: field('Pss_Anon') });
    } catch { /* gone, or not ours to read */ }
    stack.push(...(children.get(p) ?? []));
  }
  return out;
}

// The summed PSS (kB) of `pid` and every process below it.
export const treePss = (pid) => treeProcesses(pid).reduce((s, p) => s + p.pss, 0);

// "name PSS (anonymous A)" in MB for each process of a `treeProcesses` list.
export const describeProcesses = (procs) =>
  procs.filter((p) => p.pss >= 1024).map((p) => `${p.name} ${(p.pss / 1024).toFixed(1)} (anonymous ${(p.anon / 1024).toFixed(1)})`)
    .join(', ');

// A process's PSS (MB) by kind of mapping: its heap and anonymous mappings against its files.
export function mappingBreakdown(pid) {
  const kinds = {};
  let kind = null;
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'latin1').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      // The program's own file by its name; the store's files, below folders named after the
      // program, apart from it.
      kind = name === '' ? 'anonymous (arenas, stacks, mmapped blocks)' : name.startsWith('[') ? name
        : /\/lumadrift$/.test(name) ? 'the program' : /\.db(-wal|-shm)?$/.test(name) ? 'the store'
          : name.endsWith('.so') || /\.so\./.test(name) ? 'libraries'
            : name.startsWith('/memfd:') ? 'memory files' : 'other files';
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss && kind) kinds[kind] = (kinds[kind] ?? 0) + Number(pss[1]);
  }
  return Object.entries(kinds).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${(v / 1024).toFixed(1)}`).join(', ');
}

// "target met" or "missed", as every figure line ends.
// One start of a window without a WebDriver session (the bare window, or the program, which reports
// the same times and ends at its load-finished): exec to its navigation start, to its first paint
// and to its load-finished, in milliseconds, the exec stamped by a shell just before it execs the
// window. A time the window did not report is NaN. It resolves once the window's web and network
// processes have ended too (they outlive the window for a moment), so the next start does not share
// the cores with their exit.
export async function startDirectly(program, env) {
  // Its own process group: WebKit's processes stay in it, the session bus a first start launches
  // leaves it.
  const child = spawn('/bin/sh', ['-c', 'echo "EXEC_NS=$(date +%s%N)"; exec "$0"', program],
    { env, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', resolve);
  });
  await windowProcessesEnded(child.pid);
  const ns = (key) => Number(new RegExp(`^${key}=(\\d+)$`, 'm').exec(out)?.[1]) / 1e6;
  const at = ns('EXEC_NS');
  return { navigation: ns('NAVIGATION_START_NS') - at, paint: ns('FIRST_PAINT_NS') - at,
    load: ns('LOAD_FINISHED_NS') - at, out };
}

// Resolves once no process of group `pgid` runs but the session bus and accessibility daemons that a
// first start on a display launches there, or after 3 s.
export async function windowProcessesEnded(pgid) {
  for (let i = 0; i < 150 && groupHasWindowProcesses(pgid); i++) await new Promise((r) => setTimeout(r, 20));
}

function groupHasWindowProcesses(pgid) {
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const [state, , group] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(group) === pgid && state !== 'Z' && !/^(dbus-|at-spi)/.test(comm)) return true;
    } catch { /* the process ended meanwhile */ }
  }
  return false;
}

export const verdict = (ok) => (ok ? 'target met' : 'missed');

// The first paint's comparison with the bare window: `pairs` starts of the program and as many of
// the bare window, both started directly (no WebDriver session: the bare window cannot have one, and
// the driver's own share of a driven start is 5-55 ms) and both timed the same way, one right after
// the other, the order swapped every pair so that a host growing busier or quieter over the run
// weighs on both alike. `program` and `bare` are { binary, env }; the program is started with
// LUMADRIFT_BENCH_EXIT_ON_LOAD. `between(i)` runs after the i-th pair (the caller's other starts go
// there). Returns both sides' starts (startDirectly's times) in pair order.
export async function alternatingStarts(pairs, program, bare, between = async () => {}) {
  const programStarts = [];
  const bareStarts = [];
  const startProgram = async () => {
    const s = await startDirectly(program.binary, { ...program.env, LUMADRIFT_BENCH_EXIT_ON_LOAD: '1' });
    if ([s.navigation, s.paint].some(Number.isNaN)) throw new Error(`the program reported no times: ${s.out}`);
    programStarts.push(s);
  };
  const startBare = async () => {
    const s = await startDirectly(bare.binary, bare.env);
    if ([s.navigation, s.paint].some(Number.isNaN)) throw new Error(`the bare window reported no times: ${s.out}`);
    bareStarts.push(s);
  };
  for (let i = 0; i < pairs; i++) {
    // One at a time: windows started together on one display race to autolaunch its session bus.
    for (const start of i % 2 === 0 ? [startProgram, startBare] : [startBare, startProgram]) await start();
    await between(i);
  }
  return { program: programStarts, bare: bareStarts };
}

// The judged comparison of alternatingStarts' first paints: both medians, their ratio, the median of
// the pairs' own ratios (a check that one noisy stretch did not decide the medians) and the target
// of startTargets for the bare window's median.
export function firstPaintComparison({ program, bare }) {
  const programPaint = median(program.map((s) => s.paint));
  const barePaint = median(bare.map((s) => s.paint));
  return {
    starts: program.length,
    programPaint,
    barePaint,
    ratio: programPaint / barePaint,
    pairRatio: median(program.map((s, i) => s.paint / bare[i].paint)),
    ...startTargets(barePaint),
  };
}

// The start's targets for a bare WebKitGTK window's exec to first paint `floorPaint`: first paint
// 400 ms and ready layout 700 ms, or, where that floor paints later than 400 / 1.1 ms, 1.1 x the
// floor for the first paint and that plus the page's own 300 ms for the ready layout.
export const startTargets = (floorPaint) => ({
  paint: Math.max(400, 1.1 * floorPaint),
  ready: Math.max(700, 1.1 * floorPaint + 300),
});

const composerSelector = '[data-composer-input]';

// A fresh window whose composer talks to a loopback model that answers at once: the provider (push
// replies onto its `scripts`), the program and the composer's box. The harness is loaded here, so a
// caller may set LUMADRIFT_BINARY first.
export async function chatWithLoopbackModel(title) {
  const { By, until } = await import('../tests/e2e/node_modules/selenium-webdriver/index.js');
  const { startFakeProvider } = await import('../tests/e2e/fakeProvider.js');
  const { launch } = await import('../tests/e2e/harness.js');
  const { addLoopbackModel, user } = await import('../tests/e2e/user.js');
  const provider = await startFakeProvider({ title });
  const app = await launch();
  await addLoopbackModel(app, provider);
  await user(app, 'bench').pickModel('fake-model', 'Fake Model');
  const box = await app.driver.wait(until.elementLocated(By.css(composerSelector)), 60_000);
  return { provider, app, box, composer: composerSelector };
}

// Resolves once the running turn has ended and the composer is empty for the next message.
export const turnEnded = (driver) => driver.wait(() => driver.executeScript(
  `return !document.querySelector('[data-streaming-message]') && document.querySelector(arguments[0]).value === ''`,
  composerSelector), 60_000, 'the turn did not end');

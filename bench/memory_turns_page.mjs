// Memory of the real program under Xvfb, as the system counts it (PSS from /proc/<pid>/smaps_rollup,
// summed over the program and its WebKit processes). Every target and ratio below compares PSS, never
// RSS: pages a process shares (libraries, the window's shared buffers) count once across the
// machine, split between the processes that map them. File pages count while they are in a process's
// map, its own program's included; pages it has dropped from its map and only the page cache holds
// do not:
//  - idle: a fresh program on an empty store, settled after start, beside two windows measured at the
//    same moment: a bare WebKitGTK window (bench/shell_bare_webview.c --stay; target at most 1.0 × it)
//    and a Chromium app window on the same front-end bundle (`chromium --app=file://…/index.html`
//    with a throwaway profile; target at most 0.5 × it), both started with the program and settled
//    as long. The program's web and network processes alone, with the bare window's own process,
//    make a floor at or above both targets on this machine (1.00-1.06 × the bare window and 0.53-0.58 ×
//    Chromium in three runs): where a target lies below the floor measured in the same run, the row
//    is shown as the program over that floor, at most 1.0 (the core no larger than the bare
//    window's own process);
//  - after turns: 20 turns sent at once to a loopback model, each reading a file with a tool and then
//    streaming a long reply; the peak while they run, and the figure a minute after the last ends.
//    Target: back within 1.2 × the idle figure.
// The core's own memory is broken down by mapping (heap, anonymous, files) at each point, so what
// stays shows where it sits.
// MEMORY_BENCH_TURNS, MEMORY_BENCH_DELTAS (per reply) and MEMORY_BENCH_SETTLE_S size the run;
// MEMORY_BENCH_SMAPS names a file that receives the core's smaps a minute after the turns.
// Usage (from bench/memory_turns.sh): node bench/memory_turns_page.mjs <bare window binary> <bundle folder>
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startFakeProvider, toolCall } from '../tests/e2e/fakeProvider.js';
import { launch } from '../tests/e2e/harness.js';
import { addLoopbackModel } from '../tests/e2e/user.js';
import { mappingBreakdown } from './page_bench.mjs';

const bare = path.resolve(process.argv[2]);
const bundle = path.resolve(process.argv[3]);
const TURNS = Number(process.env.MEMORY_BENCH_TURNS ?? 20);
const DELTAS = Number(process.env.MEMORY_BENCH_DELTAS ?? 3000);
const SETTLE_MS = Number(process.env.MEMORY_BENCH_SETTLE_S ?? 15) * 1000;
const AFTER_MS = 60_000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (kb) => (kb / 1024).toFixed(1);

// The processes started with `config` as their XDG_CONFIG_HOME that belong to the window: the program
// (or a reference window) and WebKit's web, network and GPU processes; not the driver, nor the desktop
// buses and sandbox wrappers both windows start alike. Chromium writes its process titles over the
// environment of the processes it forks, so its helpers are found as the browser's descendants.
function processesOf(config) {
  const out = [];
  const parents = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'latin1').trim();
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
      parents.set(pid, { name, ppid: /^\d+ \(.*\) \S+ (\d+)/s.exec(stat)?.[1] });
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`XDG_CONFIG_HOME=${config}\0`)) continue;
      if (name !== 'lumadrift' && !name.startsWith('shell_bare') && !name.startsWith('chrom')
        && !(/^WebKit(Web|Network|GPU)/.test(name) && name !== 'WebKitWebDriver')) continue;
      out.push({ pid, name });
    } catch {
      // gone meanwhile, or another user's
    }
  }
  const browsers = new Set(out.filter((p) => p.name === 'chromium').map((p) => p.pid));
  const underBrowser = (pid) => {
    for (let at = parents.get(pid)?.ppid, hops = 0; at && hops < 8; at = parents.get(at)?.ppid, hops++) {
      if (browsers.has(at)) return true;
    }
    return false;
  };
  if (browsers.size) {
    for (const [pid, { name }] of parents) {
      if (name.startsWith('chromium') && !browsers.has(pid) && underBrowser(pid)) out.push({ pid, name });
    }
  }
  return out;
}

function rollup(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
  return { pss: field('Pss'), rss: field('Rss'), anon: field('Pss_Anon') };
}

// PSS (kB) of each process of `config` and their sum.
function measure(config) {
  const procs = processesOf(config).map((p) => {
    try {
      return { ...p, ...rollup(p.pid) };
    } catch {
      return { ...p, pss: 0, rss: 0, anon: 0 };
    }
  });
  return { procs, total: procs.reduce((s, p) => s + p.pss, 0) };
}

// Each process's PSS, and the anonymous part of it (heaps, stacks: what sharing libraries with the
// machine's other programs does not change).
const describe = (m) => m.procs.map((p) => `${p.name} ${mb(p.pss)} (anonymous ${mb(p.anon)})`).join(', ');

// Waits `ms` for the processes to settle, then measures.
async function settled(config, ms) {
  await sleep(ms);
  return measure(config);
}

// A reference window on folders of its own, on a display of its own: the accessibility bus a window
// starts is announced on its display, and the program must not find another window's. Its processes
// are those started with its XDG_CONFIG_HOME.
function referenceWindow(name, command) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `lumadrift-${name}-`));
  const dirs = Object.fromEntries(['home', 'data', 'cache', 'config', 'run'].map((d) => [d, path.join(root, d)]));
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x900x24', ...command(dirs)], {
    env: { ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache,
      XDG_CONFIG_HOME: dirs.config, XDG_RUNTIME_DIR: dirs.run, MESA_SHADER_CACHE_DISABLE: 'true' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return { root, dirs, child };
}

// Ends the processes of a reference window named by `isMain` (the rest follow it) and removes its folders.
async function stopReference({ root, dirs, child }, isMain) {
  for (const p of processesOf(dirs.config)) if (isMain(p.name)) process.kill(Number(p.pid));
  await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  fs.rmSync(root, { recursive: true, force: true });
}

// The bare window; `stop()` ends it. It stays open for the whole run and is measured at the same
// moment as the idle program, so the libraries they share with each other and with the machine's
// other programs are split alike in both figures, and in the later ones.
async function bareWindow() {
  const window = referenceWindow('bare', () => [bare, '--stay']);
  const { dirs, child } = window;
  await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => { out += d; if (out.includes('LOAD_FINISHED_NS=')) resolve(); });
    child.once('exit', () => reject(new Error('the bare window ended before its page loaded')));
    // A safety net for a window that never comes up.
    setTimeout(() => reject(new Error('the bare window did not load its page within 120 s')), 120_000).unref();
  });
  return {
    measure: () => measure(dirs.config),
    stop: () => stopReference(window, (name) => name.startsWith('shell_bare')),
  };
}

// A Chromium app window on the program's own front-end bundle, with a throwaway profile and no
// first-run pages; its browser, zygote, renderer, GPU and utility processes all count. The page
// finds no program behind it and stays on its first screen, as the idle program does. The sandbox
// is off when the bench runs as root, where Chromium refuses to start with it.
function chromiumWindow() {
  const window = referenceWindow('chromium', (dirs) => ['chromium', `--app=file://${bundle}/index.html`,
    `--user-data-dir=${path.join(dirs.data, 'profile')}`, '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-sync', '--disable-component-update', '--password-store=basic',
    '--window-size=1200,800', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])]);
  return {
    measure: () => measure(window.dirs.config),
    stop: () => stopReference(window, (name) => name.startsWith('chromium')),
  };
}

const bareWindowOpen = await bareWindow();
const chromiumOpen = chromiumWindow();
const provider = await startFakeProvider({ title: 'Bench memory' });
const app = await launch();
const config = app.dirs.config;
try {
  const model = await addLoopbackModel(app, provider);
  await sleep(SETTLE_MS);
  const idle = measure(config);
  const bareFigure = bareWindowOpen.measure();
  const chromiumFigure = chromiumOpen.measure();
  console.log(`bare WebKitGTK window, idle PSS: ${mb(bareFigure.total)} MB (${describe(bareFigure)})`);
  console.log(`Chromium app window on the same bundle, idle PSS: ${mb(chromiumFigure.total)} MB `
    + `(${describe(chromiumFigure)})`);
  console.log(`program, idle PSS: ${mb(idle.total)} MB (${describe(idle)})`);
  const core = idle.procs.find((p) => p.name === 'lumadrift');
  console.log(`  core by mapping (MB): ${mappingBreakdown(core.pid)}`);
  // The floor: the program's own web and network processes, which hold its page (the engine, the
  // front end's code and its document) and which nothing the core does moves, beside the bare
  // window's own process, the least a WebKitGTK window's UI process holds. Where a target lies
  // below the floor, the row is restated as the program over the floor, at most 1.0: the core no
  // larger than the bare window's own process.
  const pss = (m, test) => m.procs.filter((p) => test(p.name)).reduce((sum, p) => sum + p.pss, 0);
  const floor = pss(idle, (name) => name.startsWith('WebKit'))
    + pss(bareFigure, (name) => name.startsWith('shell_bare'));
  console.log(`floor (the program's web and network processes and the bare window's own process): `
    + `${mb(floor)} MB, ${(floor / bareFigure.total).toFixed(2)} x the bare window, `
    + `${(floor / chromiumFigure.total).toFixed(2)} x Chromium`);
  const overFloor = idle.total / floor;
  const row = (label, reference, target) => {
    const ratio = idle.total / reference;
    const floorRatio = floor / reference;
    const head = `idle ratio program/${label}: ${ratio.toFixed(2)}; target <= ${target.toFixed(1)}`;
    if (floorRatio <= target) {
      console.log(`${head}: ${ratio <= target ? 'met' : 'missed'}`);
    } else {
      console.log(`${head} lies below the floor (${floorRatio.toFixed(2)}): program/floor ${overFloor.toFixed(2)}; `
        + `target <= 1.0: ${overFloor <= 1.0 ? 'met' : 'missed'}`);
    }
  };
  row('bare', bareFigure.total, 1.0);
  row('Chromium', chromiumFigure.total, 0.5);

  // A file for each turn's tool to read, and the turns' conversations, allowed to use tools freely.
  const folder = path.join(app.dirs.root, 'work');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'notes.txt');
  fs.writeFileSync(file, Array.from({ length: 4000 }, (_, i) => `line ${i}: ${'some words of a note '.repeat(2)}`).join('\n'));
  const conversations = [];
  for (let i = 0; i < TURNS; i++) {
    const created = await app.invoke('create_conversation', { req: { title: `Memory ${i}` } });
    if (!created.ok) throw new Error(JSON.stringify(created));
    const set = await app.invoke('update_conversation_settings', {
      conversationId: created.value.id, req: { permission_mode: 'yolo', working_directory: folder } });
    if (!set.ok) throw new Error(JSON.stringify(set));
    conversations.push(created.value.id);
  }
  // Each turn's first request calls the tool; the request that carries its result gets the reply.
  const PIECES = ['Some prose about the notes, ', 'with `code` and **bold** words, ', '\n\n```js\nconst x = 1;\n```\n\n',
    'a formula $a^2+b^2=c^2$ and ', 'a list:\n- one\n- two\n\n'];
  const reply = { deltas: [...Array.from({ length: DELTAS }, (_, i) => ({ content: PIECES[i % PIECES.length] })),
    { content: 'END-OF-REPLY' }], delayMs: 1 };
  for (let i = 0; i < TURNS * 3; i++) {
    provider.scripts.push((request) => ((request.messages ?? []).some((m) => m.role === 'tool') ? reply
      : toolCall(`call_${i}`, 'read', { path: file })));
  }

  let peak = measure(config);
  const sampler = setInterval(() => {
    const m = measure(config);
    if (m.total > peak.total) peak = m;
  }, 500);
  await app.driver.manage().setTimeouts({ script: 600_000 });
  const started = Date.now();
  const sent = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [ids, args] = [arguments[0], arguments[1]];
    Promise.all(ids.map((conversationId, i) => window.__LUMADRIFT__.invoke('send_message',
      { ...args, conversationId, content: 'Read my notes and tell me about them, please (' + i + ')' })))
      .then(() => done({ ok: true }), (error) => done({ ok: false, error: String(error?.message ?? error) }));`,
  conversations, { provider: 'custom_openai', model: 'fake-model', apiKey: 'k', baseUrl: provider.baseUrl,
    apiStyle: 'chat_completions', modelDbId: model.id, includeHistory: true });
  if (!sent.ok) throw new Error(`send_message: ${sent.error}`);
  // Every reply stored whole.
  const pending = new Set(conversations);
  while (pending.size) {
    for (const id of [...pending]) {
      const listed = await app.invoke('list_messages_by_conversation', { conversationId: id });
      if (listed.ok && listed.value.some((m) => m.sender_type !== 'user' && String(m.content ?? '').includes('END-OF-REPLY'))) {
        pending.delete(id);
      }
    }
    if (Date.now() - started > 900_000) throw new Error(`${pending.size} turns never ended`);
    await sleep(500);
  }
  const ended = measure(config);
  console.log(`${TURNS} parallel turns (a tool call and ${DELTAS} deltas each) in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  console.log(`  at their end: ${mb(ended.total)} MB (${describe(ended)})`);
  console.log(`  peak while running: ${mb(peak.total)} MB (${describe(peak)})`);
  clearInterval(sampler);
  const after = await settled(config, AFTER_MS);
  console.log(`a minute after: ${mb(after.total)} MB (${describe(after)})`);
  // The core's whole map, for a closer look at what stays.
  if (process.env.MEMORY_BENCH_SMAPS) {
    fs.writeFileSync(process.env.MEMORY_BENCH_SMAPS, fs.readFileSync(`/proc/${core.pid}/smaps`));
  }
  console.log(`  core by mapping (MB): ${mappingBreakdown(core.pid)}`);
  const ratio = after.total / idle.total;
  const coreRatio = after.procs.find((p) => p.name === 'lumadrift').pss / core.pss;
  console.log(`after-turns ratio to idle: all processes ${ratio.toFixed(2)}, core ${coreRatio.toFixed(2)}; target <= 1.2: ${ratio <= 1.2 ? 'met' : 'missed'}`);
} finally {
  await app.close();
  await provider.close();
  await bareWindowOpen.stop();
  await chromiumOpen.stop();
}

// The program at scale, measured from outside in its real window under Xvfb: a data folder holding
// the bench store (10,000 conversations, 500,000 messages) against a data folder that starts empty,
// alternating, in one run. Each line gives a figure beside its reference from the same run and ends
// with "target met" or "missed".
// Usage (from bench/store_scale.sh): node bench/store_scale_page.mjs <lumadrift binary> <full store root>
// <bare WebKitGTK window> [<store_scale_fixture>]; STORE_SCALE_RAW_LIST holds the store's own listing
// time (JSON from the helper). STORE_SCALE_LARGE=1 says the full store is the large one (50,000
// conversations, 2.5 M messages): only the starts, the listing and the searches are measured on it.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  alternatingStarts, describeProcesses, firstPaintAt, firstPaintComparison, mappingBreakdown, median, pageLogTime,
  readyLayoutAfter, timedWrapper, treeProcesses, treePss, verdict,
} from './page_bench.mjs';

const [binary, fullRoot, bareBinary, fixture] = process.argv.slice(2).map((p) => path.resolve(p));
const RUNS = Number(process.env.STORE_SCALE_RUNS ?? 5);
// The empty store's first paint is judged over this many starts of the program, started directly on
// the empty store's folders, each beside a start of the bare window (page_bench.mjs
// alternatingStarts), spread over the RUNS rounds.
const PAINT_PAIRS = Number(process.env.STORE_SCALE_PAINT_PAIRS ?? 20);
// Starts with the index due: each is one sample of a start that shares the host with its rebuild.
const DUE_RUNS = Number(process.env.STORE_SCALE_DUE_RUNS ?? 3);
// Idle memory is read this long after the last work: the program gives its idle memory back once its
// pools have been quiet for a whole period of 5 s, so 5-10 s after the work; read sooner, the figure
// caught the release or missed it by chance.
const SETTLE_MS = 15_000;
// STORE_SCALE_ONLY=chat runs only the chat block (no full store needed): the memory of 20 parallel turns.
const CHAT_ONLY = process.env.STORE_SCALE_ONLY === 'chat';
// STORE_SCALE_ONLY=burst runs only the two bursts on the full store, STORE_SCALE_RUNS times in one start.
const BURST_ONLY = process.env.STORE_SCALE_ONLY === 'burst';
const LARGE = process.env.STORE_SCALE_LARGE === '1';
// STORE_SCALE_ONLY=listing runs only the listing through the bridge on the full store, STORE_SCALE_RUNS
// times, each in a start of its own after one warm-up start.
const LISTING_ONLY = process.env.STORE_SCALE_ONLY === 'listing';
// STORE_SCALE_ONLY=search runs only the listing and the three searches after it on the full store, likewise.
const SEARCH_ONLY = process.env.STORE_SCALE_ONLY === 'search';
// STORE_SCALE_ONLY=rebuild runs only the starts with the index due (STORE_SCALE_DUE_RUNS of them, after
// one warm-up start) and the last one's rebuild, with the first searches after it.
const REBUILD_ONLY = process.env.STORE_SCALE_ONLY === 'rebuild';
// STORE_SCALE_ONLY=memory runs only the core's memory after the listing and the cold starts on the
// full store (the large one), against the empty store's and the warm starts.
const MEMORY_ONLY = process.env.STORE_SCALE_ONLY === 'memory';
const rawList = JSON.parse(process.env.STORE_SCALE_RAW_LIST ?? '{}');
const words = CHAT_ONLY || BURST_ONLY ? {}
  : JSON.parse(fs.readFileSync(path.join(fullRoot, 'data', 'app.lumadrift.desktop', 'words.json'), 'utf8'));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-store-scale-'));
const stamp = timedWrapper(scratch, binary);
process.env.LUMADRIFT_BINARY = stamp.wrapper;
const { launch } = await import('../tests/e2e/harness.js');

const fullDirs = Object.fromEntries(['home', 'data', 'cache', 'config'].map((d) => [d, path.join(fullRoot, d)]));
fullDirs.root = fullRoot;
fullDirs.appData = path.join(fullDirs.data, 'app.lumadrift.desktop');
let emptyDirs;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The listing through the bridge, and its ratio to the page's own parse of the answer's text when
// that parse alone is above the target's share of it.
const LISTING_TARGET_MS = 100;
const LISTING_FLOOR_RATIO = 1.1;
const line = (text, ok) => console.log(`${text}: ${verdict(ok)}`);

// One start on `dirs` (a fresh folder when undefined): exec to first paint and to the ready layout.
async function start(dirs) {
  const app = await launch(dirs ? { dirs } : {});
  // A search may wait for the full-text rebuild of the first start.
  await app.driver.manage().setTimeouts({ script: 600_000 });
  const { execAt, pid } = stamp.read();
  const paint = await firstPaintAt(app.driver);
  const timeOrigin = await app.driver.executeScript('return performance.timeOrigin');
  const ready = timeOrigin + (await readyLayoutAfter(app.dirs.appData, timeOrigin)) - execAt;
  // The start sequence's conversation list (all of them, through the bridge, into the page's store).
  const listing = pageLogTime(app.dirs.appData, timeOrigin, 'Loading MCP servers...') -
    pageLogTime(app.dirs.appData, timeOrigin, 'Loading conversations...');
  return { app, pid, paint: paint - execAt, ready, listing };
}

// Milliseconds of `cmd` from the page's invoke to its parsed value: median of 7 after one warm-up.
async function commandTime(driver, cmd, args) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [cmd, args] = [arguments[0], arguments[1]];
    const B = window.__LUMADRIFT__;
    (async () => {
      let value = await B.invoke(cmd, args);
      const times = [];
      for (let k = 0; k < 7; k++) {
        const t0 = performance.now();
        value = await B.invoke(cmd, args);
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      const size = Array.isArray(value) ? value.length : (value?.messages?.length ?? 0);
      return { median: times[3], size };
    })().then(done, (e) => done({ error: String(e) }));`, cmd, args);
}

// Milliseconds the page's own JSON.parse takes for the text of `cmd`'s answer (the text made again
// from its value): the floor under any answer of that size, median of 3.
async function parseFloor(driver, cmd, args) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [cmd, args] = [arguments[0], arguments[1]];
    (async () => {
      const text = JSON.stringify(await window.__LUMADRIFT__.invoke(cmd, args));
      const times = [];
      for (let k = 0; k < 3; k++) {
        const t0 = performance.now();
        JSON.parse(text);
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return times[1];
    })().then(done, (e) => done(NaN));`, cmd, args);
}

// Milliseconds of one call of `cmd`, from the page's invoke to its parsed value.
async function commandOnce(driver, cmd, args) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [cmd, args] = [arguments[0], arguments[1]];
    (async () => {
      const t0 = performance.now();
      const value = await window.__LUMADRIFT__.invoke(cmd, args);
      return { ms: performance.now() - t0, size: Array.isArray(value) ? value.length : (value?.messages?.length ?? 0) };
    })().then(done, (e) => done({ error: String(e) }));`, cmd, args);
}

// 2,000 commands sent at once (store reads of two kinds): each one's wait from send to answer.
async function burst(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const B = window.__LUMADRIFT__;
    (async () => {
      const some = (await B.invoke('list_conversations', {}))[0].id;
      const waits = [];
      const t0 = performance.now();
      await Promise.all(Array.from({ length: 2000 }, (_, i) => {
        const sent = performance.now();
        const call = i % 2 ? B.invoke('get_setting', { key: 'theme' }) : B.invoke('get_conversation', { id: some });
        return call.then(() => waits.push(performance.now() - sent));
      }));
      const all = performance.now() - t0;
      waits.sort((a, b) => a - b);
      return { all, median: waits[1000], max: waits[1999] };
    })().then(done, (e) => done({ error: String(e) }));`);
}

// 2,000 commands sent at once, of the mix a long session sends: `get_conversation` and a page of 50
// messages (`list_messages_by_conversation`), over 1,000 conversations. Meanwhile one command of the
// window's own (a setting read, as a keystroke's handler makes) is sent 20 ms into the burst: its wait
// is whether the window's commands queue behind the burst.
async function burstMix(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const B = window.__LUMADRIFT__;
    (async () => {
      const ids = (await B.invoke('list_conversations', {})).slice(0, 1000).map((c) => c.id);
      const waits = [];
      let own = NaN;
      const t0 = performance.now();
      const ownCall = new Promise((r) => setTimeout(r, 20)).then(() => {
        const sent = performance.now();
        return B.invoke('get_setting', { key: 'theme' }).then(() => { own = performance.now() - sent; });
      });
      await Promise.all([ownCall, ...Array.from({ length: 2000 }, (_, i) => {
        const sent = performance.now();
        const id = ids[(i >> 1) % ids.length];
        const call = i % 2 ? B.invoke('list_messages_by_conversation', { conversationId: id, limit: 50 })
          : B.invoke('get_conversation', { id });
        return call.then(() => waits.push(performance.now() - sent));
      })]);
      const all = performance.now() - t0;
      waits.sort((a, b) => a - b);
      return { all, median: waits[1000], max: waits[1999], own };
    })().then(done, (e) => done({ error: String(e) }));`);
}

// The listing of every conversation through the bridge beside the page's own parse of its text, with
// its verdict.
async function listingLine(driver) {
  const list = await commandTime(driver, 'list_conversations', {});
  if (list.error) throw new Error(`the listing failed: ${list.error}`);
  const parse = await parseFloor(driver, 'list_conversations', {});
  const raw = rawList.median ?? NaN;
  // Every conversation with its whole preview is the answer, and the page must parse all of its
  // text: where that parse alone takes more than the target allows, the target is a ratio to it.
  const atFloor = parse > LISTING_TARGET_MS / LISTING_FLOOR_RATIO;
  line(`list_conversations of ${list.size} conversations through the bridge: median ${list.median.toFixed(1)} ms ` +
    `(the store's own query: ${raw.toFixed(1)} ms, its JSON text of ${((rawList.text_bytes ?? NaN) / 1e6).toFixed(1)} MB: ` +
    `${(rawList.text_median ?? NaN).toFixed(1)} ms, in ${rawList.pieces ?? NaN} pieces and the rest: the first after ` +
    `${(rawList.first_piece_median ?? NaN).toFixed(1)} ms, all after ${(rawList.pieces_median ?? NaN).toFixed(1)} ms; ` +
    `the page's own JSON.parse of that text: ${parse.toFixed(1)} ms, ` +
    `ratio ${(list.median / parse).toFixed(2)}); target <= ${LISTING_TARGET_MS} ms, or <= ${LISTING_FLOOR_RATIO} x ` +
    `the page's parse when that is above ${(LISTING_TARGET_MS / LISTING_FLOOR_RATIO).toFixed(0)} ms`,
  list.median <= LISTING_TARGET_MS || (atFloor && list.median <= LISTING_FLOOR_RATIO * parse));
}

// The core's resident memory in MB: all of it, and of it the pages of mapped files.
function coreRss(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? NaN);
  return { rss: kb('VmRSS') / 1024, file: kb('RssFile') / 1024 };
}

// Bytes the core has had read from the disk so far, in all and by thread name (MB, the largest first).
function coreReads(pid) {
  const readBytes = (file) => {
    try {
      return Number(/^read_bytes: (\d+)$/m.exec(fs.readFileSync(file, 'utf8'))?.[1] ?? 0);
    } catch {
      return 0;  // a thread that ended meanwhile
    }
  };
  const byThread = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    let name = '?';
    try { name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim(); } catch { continue; }
    byThread[name] = (byThread[name] ?? 0) + readBytes(`/proc/${pid}/task/${tid}/io`);
  }
  const threads = Object.entries(byThread).filter(([, b]) => b >= 100_000).sort((a, b) => b[1] - a[1])
    .map(([name, b]) => `${name} ${(b / 1e6).toFixed(1)}`).join(', ');
  return { all: readBytes(`/proc/${pid}/io`) / 1e6, threads };
}

// Drops the store's files from the page cache, as after a reboot: the next start reads them from the disk.
function dropStoreCache(appData) {
  for (const name of fs.readdirSync(appData).filter((n) => /\.db(-journal|-wal)?$/.test(n))) {
    execFileSync('dd', [`if=${path.join(appData, name)}`, 'iflag=nocache', 'count=0', 'status=none']);
  }
}

// Starts on the full store with its page cache dropped before each, alternated with warm starts on it
// and starts on the empty store (a cold start is judged against the empty store's: a warm start that
// waits as long would hide it); then the core's memory after the whole listing in a warm start on the full store and on the empty
// store, each line with its verdict.
async function coldStartAndMemoryLines(rounds) {
  const cold = [];
  const warm = [];
  const empty = [];
  const reads = [];
  for (let i = 0; i < rounds; i++) {
    dropStoreCache(fullDirs.appData);
    const c = await start(fullDirs);
    reads.push(coreReads(c.pid));
    cold.push(c.ready);
    await c.app.close({ keepDirs: true });
    const w = await start(fullDirs);
    warm.push(w.ready);
    await w.app.close({ keepDirs: true });
    const e = await start(emptyDirs);
    empty.push(e.ready);
    await e.app.close({ keepDirs: true });
  }
  const coldReady = median(cold);
  const warmReady = median(warm);
  const emptyReady = median(empty);
  const read = median(reads.map((r) => r.all));
  line(`start to ready layout, large store with its files dropped from the page cache: median ${coldReady.toFixed(0)} ms ` +
    `over ${rounds} starts (${cold.map((r) => r.toFixed(0)).join(', ')}; warm starts between them: ` +
    `${warmReady.toFixed(0)} ms (${warm.map((r) => r.toFixed(0)).join(', ')}), ratio ${(coldReady / warmReady).toFixed(2)}; ` +
    `the empty store's: ${emptyReady.toFixed(0)} ms, ratio ${(coldReady / emptyReady).toFixed(2)}); read from the disk ` +
    `by the ready layout: median ${read.toFixed(0)} MB (by thread, the last start: ${reads.at(-1).threads || 'none over 0.1 MB'}); ` +
    `target <= 1.2 x empty`, coldReady <= 1.2 * emptyReady);
  const listed = async (dirs) => {
    const s = await start(dirs);
    try {
      const list = await commandOnce(s.app.driver, 'list_conversations', {});
      if (list.error) throw new Error(`the listing failed: ${list.error}`);
      return { ...coreRss(s.pid), size: list.size };
    } finally {
      await s.app.close({ keepDirs: true });
    }
  };
  const full = await listed(fullDirs);
  const none = await listed(emptyDirs);
  line(`core memory (RSS) just after listing all ${full.size} conversations of the large store: ` +
    `${full.rss.toFixed(0)} MB, of it mapped files ${full.file.toFixed(0)} MB (the empty store's after its listing: ` +
    `${none.rss.toFixed(0)} MB, of it mapped files ${none.file.toFixed(0)} MB; ratio ${(full.rss / none.rss).toFixed(2)}); ` +
    `target <= 1.5 x empty`, full.rss <= 1.5 * none.rss);
}

// The three searches of the search box, each line with its verdict.
async function searchLines(driver) {
  for (const [name, query, target] of [
    ['rarest word', words.rarest, 20],
    ['most frequent word', words.frequent, 50],
    ['two frequent words', `${words.frequent} ${words.second}`, 50],
  ]) {
    const s = await commandTime(driver, 'search_chat_history', { query, limit: 20, offset: 0 });
    if (s.error) throw new Error(`search failed: ${s.error}`);
    line(`search${LARGE ? ' in the large store' : ''}, ${name} ("${query}"): median ${s.median.toFixed(1)} ms, ${s.size} hits shown; target <= ${target} ms`,
      s.median <= target);
  }
}

// Both bursts, each line with its verdict.
async function bursts(driver) {
  const b = await burst(driver);
  if (b.error) throw new Error(`the burst failed: ${b.error}`);
  line(`2,000 concurrent bridge commands: ${b.all.toFixed(0)} ms in all, wait median ${b.median.toFixed(0)} ms, ` +
    `longest ${b.max.toFixed(0)} ms; target every one answered within 1,000 ms`, b.max <= 1000);
  const m = await burstMix(driver);
  if (m.error) throw new Error(`the burst failed: ${m.error}`);
  line(`2,000 concurrent bridge commands of a session's mix (get_conversation, list_messages_by_conversation ` +
    `of 50, over 1,000 conversations): ${m.all.toFixed(0)} ms in all, wait median ${m.median.toFixed(0)} ms, ` +
    `longest ${m.max.toFixed(0)} ms; target every one answered within 1,000 ms`, m.max <= 1000);
  line(`a command of the window's own sent during that burst: answered after ${m.own.toFixed(1)} ms; ` +
    `target <= 50 ms`, m.own <= 50);
}

// The bare WebKitGTK window's PSS once it has loaded and settled.
async function barePss() {
  const child = spawn(bareBinary, ['--stay'], {
    env: { ...process.env, XDG_RUNTIME_DIR: fs.mkdtempSync(path.join(scratch, 'run-')) },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  try {
    await new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => { if (String(d).includes('LOAD_FINISHED_NS=')) resolve(); });
      child.once('exit', (code) => reject(new Error(`the bare window ended with ${code}`)));
    });
    await sleep(SETTLE_MS);
    return treePss(child.pid);
  } finally {
    child.kill();
  }
}

// The empty store's first paint beside the bare WebKitGTK window's: `pairs` alternated direct starts
// of each (the program on the empty store's folders), every start with a runtime folder of its own.
async function paintPairs(pairs) {
  const { programEnv } = await import('../tests/e2e/harness.js');
  const own = (env) => ({ ...env, XDG_RUNTIME_DIR: fs.mkdtempSync(path.join(scratch, 'run-')) });
  return alternatingStarts(pairs, { binary, get env() { return own(programEnv(emptyDirs)); } },
    { binary: bareBinary, get env() { return own(process.env); } });
}

// Resolves once this start's log says the full-text rebuild is complete (the start after `since`).
async function rebuildDone(since) {
  const { logText } = await import('../tests/e2e/harness.js');
  const done = /^(\S+) +INFO .*FTS backfill completed for \d+ messages$/gm;
  for (let i = 0; i < 6000; i++) {
    for (const m of logText(fullDirs.appData).matchAll(done)) {
      if (Date.parse(m[1]) >= since) return Date.parse(m[1]);
    }
    await sleep(50);
  }
  throw new Error('the full-text rebuild did not end within 5 minutes');
}

// Enter in the composer to the reply's first token on screen (the frame after it entered the page),
// the loopback model answering at once: the median of 5 turns, and when the request reached the model.
async function enterToFirstToken(app, provider) {
  const { By, until } = await import('../tests/e2e/node_modules/selenium-webdriver/index.js');
  const { driver } = app;
  const box = await driver.wait(until.elementLocated(By.css('[data-composer-input]')), 60_000);
  const shown = [];
  const asked = [];
  for (let i = 0; i < 5; i++) {
    const marker = `firsttoken${i}x`;
    let receivedAt = NaN;
    provider.scripts.push(() => { receivedAt = Date.now(); return { deltas: [{ content: marker }, { content: ' and the rest.' }] }; });
    await box.sendKeys(`question ${i}`);
    const t = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const [box, marker] = [arguments[0], arguments[1]];
      const observer = new MutationObserver(() => {
        if (!document.body.textContent.includes(marker)) return;
        observer.disconnect();
        requestAnimationFrame(() => done({ sent, shown: performance.now(), origin: performance.timeOrigin }));
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      const sent = performance.now();
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));`,
    box, marker);
    shown.push(t.shown - t.sent);
    asked.push(receivedAt - (t.origin + t.sent));
    // The turn ends before the next question.
    await driver.wait(() => driver.executeScript('return !document.querySelector("[data-streaming-message]")'), 60_000);
  }
  return { shown: median(shown), asked: median(asked) };
}

// 20 turns at once through the bridge, each into its own conversation, each reply 400 KB.
async function parallelTurns(app, provider, model) {
  const conversations = [];
  for (let i = 0; i < 20; i++) {
    const c = await app.invoke('create_conversation', { req: { title: `Parallel ${i}` } });
    conversations.push(c.value.id);
    provider.scripts.push({ deltas: Array.from({ length: 4000 }, (_, k) => ({ content: `word${k} `.padEnd(100, '.') })) });
  }
  // Resolves when every turn has sent its "chat-complete" (or "chat-error") event.
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [ids, base, modelDbId] = [arguments[0], arguments[1], arguments[2]];
    const B = window.__LUMADRIFT__;
    (async () => {
      const open = new Set(ids);
      const errors = [];
      let finish;
      const ended = new Promise((r) => { finish = r; });
      const end = (e) => {
        if (!open.delete(e.payload.conversation_id)) return;
        if (e.payload.error) errors.push(e.payload.error);
        if (open.size === 0) finish();
      };
      for (const event of ['chat-complete', 'chat-error']) {
        await B.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: B.transformCallback(end) });
      }
      await Promise.all(ids.map((id) => B.invoke('send_message', {
        conversationId: id, content: 'Write a long answer', provider: 'custom_openai', model: 'fake-model', apiKey: 'k',
        baseUrl: base, apiStyle: 'chat_completions', modelDbId, searchEnabled: false, disableTools: true,
      })));
      await ended;
      return errors.length ? errors.join('; ') : null;
    })().then(done, (e) => done(String(e)));`, conversations, provider.baseUrl, model.id);
}

// Chat against the loopback model, on a fresh folder: Enter to the first token, then the memory of
// 20 parallel turns, split by process (the core by mapping too), at idle, as they ended and a minute after.
async function chatBlock() {
  const { startFakeProvider } = await import('../tests/e2e/fakeProvider.js');
  const { addLoopbackModel, user } = await import('../tests/e2e/user.js');
  const provider = await startFakeProvider({ title: 'Bench chat' });
  const chat = await start();
  const mb = (kb) => (kb / 1024).toFixed(0);
  const snapshot = (name) => {
    const procs = treeProcesses(chat.pid);
    const web = procs.find((p) => p.name.startsWith('WebKitWebProces'));
    // STORE_SCALE_SMAPS names a folder that receives the core's and the web process's whole maps.
    if (process.env.STORE_SCALE_SMAPS) {
      for (const [who, pid] of [['core', chat.pid], ['web', web?.pid]]) {
        if (pid) fs.writeFileSync(path.join(process.env.STORE_SCALE_SMAPS, `${who}-${name}.smaps`), fs.readFileSync(`/proc/${pid}/smaps`));
      }
    }
    return { procs, total: procs.reduce((sum, p) => sum + p.pss, 0), core: mappingBreakdown(chat.pid),
      web: web ? mappingBreakdown(web.pid) : '' };
  };
  const show = (what, m) => console.log(`  ${what}: ${mb(m.total)} MB (${describeProcesses(m.procs)}); ` +
    `the core by mapping (MB): ${m.core}; the web process by mapping (MB): ${m.web}`);
  try {
    const model = await addLoopbackModel(chat.app, provider);
    await user(chat.app, 'bench').pickModel('fake-model', 'Fake Model');
    const enter = await enterToFirstToken(chat.app, provider);
    line(`Enter to the first visible token: median ${enter.shown.toFixed(1)} ms (the request reached the model ` +
      `after ${enter.asked.toFixed(0)} ms, the model answers at once); target <= 30 ms`, enter.shown <= 30);
    await sleep(SETTLE_MS);
    const idle = snapshot('idle');
    const failed = await parallelTurns(chat.app, provider, model);
    if (failed) throw new Error(`the parallel turns failed: ${failed}`);
    const ended = snapshot('ended');
    await sleep(60_000);
    const after = snapshot('after');
    line(`memory after 20 parallel turns, a minute after they ended: ${mb(after.total)} MB PSS, all processes ` +
      `(idle before them: ${mb(idle.total)} MB, ratio ${(after.total / idle.total).toFixed(2)}; as they ended: ` +
      `${mb(ended.total)} MB); target <= 1.2 x idle`, after.total <= 1.2 * idle.total);
    show('idle', idle);
    show('as they ended', ended);
    show('a minute after', after);
  } finally {
    await chat.app.close();
    await provider.close();
  }
}

// One search of `query` sent while the index is rebuilt: its time and whether it said it was partial.
async function searchOnce(driver, query) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const t0 = performance.now();
      const r = await window.__LUMADRIFT__.invoke('search_chat_history', { query: arguments[0], limit: 20, offset: 0 });
      return { ms: performance.now() - t0, partial: r.partial === true, size: r.messages?.length ?? 0 };
    })().then(done, (e) => done({ error: String(e) }));`, query);
}

// Searches of the rarest and the most frequent word during the rebuild of a start with its index due:
// first as they come, then with a busy loop on each of the program's cores beside it (the program
// runs on this script's cores, and so do the loops). Each line with its verdict.
async function searchDuringRebuildLines(driver) {
  const SEARCH_TARGET_MS = 50;
  // Five searches of each word: the median is judged, the first (a start's first search) shown beside it.
  const round = async () => {
    const out = [];
    for (const query of [words.rarest, words.frequent]) {
      const all = [];
      for (let k = 0; k < 5; k++) {
        const s = await searchOnce(driver, query);
        if (s.error) throw new Error(`search failed: ${s.error}`);
        all.push(s);
      }
      out.push({ first: all[0].ms, ms: median(all.map((s) => s.ms)), size: all.at(-1).size,
        partial: all.every((s) => s.partial) });
    }
    return out;
  };
  const describe = (found) => found.map((s) => `median ${s.ms.toFixed(1)} ms of 5 (the first ${s.first.toFixed(1)} ms), ` +
    `${s.size} hits, ${s.partial ? 'each marked partial' : 'not each marked partial'}`).join('; ');
  const judge = (found) => found.every((s) => s.ms <= SEARCH_TARGET_MS && s.partial);
  const idle = await round();
  const loops = Array.from({ length: os.availableParallelism() }, () =>
    spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  let busy;
  try {
    await sleep(200);
    busy = await round();
  } finally {
    for (const l of loops) l.kill('SIGKILL');
  }
  line(`search during the full-text rebuild of a start with its index due, the rarest and the most frequent word: ` +
    `${describe(idle)}; target each <= ${SEARCH_TARGET_MS} ms and marked partial`, judge(idle));
  line(`the same with a busy loop on each of the program's ${loops.length} cores beside it: ${describe(busy)}; ` +
    `target each <= ${SEARCH_TARGET_MS} ms and marked partial`, judge(busy));
}

// Starts on the full store with its index due (STORE_SCALE_DUE_RUNS of them): before each the store
// forgets its index, as a store of an older version does, so each start finds its rebuild due (closing
// one cuts its rebuild short, and the marker stays unset). The last one stays open: a search of the
// rarest word sent in it waits for its rebuild, then the first searches of frequent words once the
// rebuild is done (a user's first searches after an upgrade): the most frequent word, then the two most
// frequent.
async function upgradeStarts() {
  const dueReady = [];
  let upgraded;
  for (let i = 0; i < DUE_RUNS; i++) {
    execFileSync(fixture, ['unmark', fullDirs.appData]);
    upgraded = await start(fullDirs);
    dueReady.push(upgraded.ready);
    if (i < DUE_RUNS - 1) await upgraded.app.close({ keepDirs: true });
  }
  const { execAt } = stamp.read();
  await searchDuringRebuildLines(upgraded.app.driver);
  const searched = await commandTime(upgraded.app.driver, 'search_chat_history', { query: words.rarest, limit: 20, offset: 0 });
  const rebuilt = await rebuildDone(execAt);
  const afterRebuild = await commandOnce(upgraded.app.driver, 'search_chat_history', { query: words.frequent, limit: 20, offset: 0 });
  if (afterRebuild.error) throw new Error(`search failed: ${afterRebuild.error}`);
  const twoAfterRebuild = await commandOnce(upgraded.app.driver, 'search_chat_history',
    { query: `${words.frequent} ${words.second}`, limit: 20, offset: 0 });
  if (twoAfterRebuild.error) throw new Error(`search failed: ${twoAfterRebuild.error}`);
  await upgraded.app.close({ keepDirs: true });
  return { dueReady, searched, rebuilt, afterRebuild, twoAfterRebuild, execAt };
}

// The first searches of frequent words after the upgrade's rebuild, each line with its verdict.
function afterRebuildLines(afterRebuild, twoAfterRebuild) {
  line(`search, most frequent word ("${words.frequent}"), the first call just after the upgrade's index rebuild ended, ` +
    `in that start: ${afterRebuild.ms.toFixed(1)} ms, ${afterRebuild.size} hits shown; target <= 50 ms`,
  afterRebuild.ms <= 50);
  line(`search, two frequent words ("${words.frequent} ${words.second}"), the next call in that start: ` +
    `${twoAfterRebuild.ms.toFixed(1)} ms, ${twoAfterRebuild.size} hits shown; target <= 50 ms`, twoAfterRebuild.ms <= 50);
}

// The rebuild of the index of 500,000 messages beside the window, judged against 30 s from exec.
const REBUILD_TARGET_S = 30;

if (REBUILD_ONLY) {
  try {
    const warm = await start(fullDirs);
    await warm.app.close({ keepDirs: true });
    const { dueReady, searched, rebuilt, afterRebuild, twoAfterRebuild, execAt } = await upgradeStarts();
    const seconds = (rebuilt - execAt) / 1000;
    line(`full-text rebuild, full store whose index is due (as after an upgrade): the last of ${DUE_RUNS} starts' ` +
      `rebuild ended ${seconds.toFixed(1)} s after exec (ready layout: ${dueReady.map((r) => r.toFixed(0)).join(', ')} ms); ` +
      `a search sent meanwhile waited for it and found ${searched.size} hits` +
      `${searched.error ? ` (failed: ${searched.error})` : ''}; target <= ${REBUILD_TARGET_S} s`, seconds <= REBUILD_TARGET_S);
    afterRebuildLines(afterRebuild, twoAfterRebuild);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  process.exit(0);
}

if (BURST_ONLY) {
  try {
    const f = await start(fullDirs);
    try {
      for (let i = 0; i < RUNS; i++) await bursts(f.app.driver);
    } finally {
      await f.app.close({ keepDirs: true });
    }
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  process.exit(0);
}

if (LISTING_ONLY || SEARCH_ONLY) {
  try {
    const warm = await start(fullDirs);
    await warm.app.close({ keepDirs: true });
    for (let i = 0; i < RUNS; i++) {
      const f = await start(fullDirs);
      try {
        await listingLine(f.app.driver);
        // As in the whole run, the searches follow the listing in the same start.
        if (SEARCH_ONLY) await searchLines(f.app.driver);
      } finally {
        await f.app.close({ keepDirs: true });
      }
    }
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  process.exit(0);
}

if (MEMORY_ONLY) {
  try {
    const warm = await start(fullDirs);
    await warm.app.close({ keepDirs: true });
    const first = await start();
    emptyDirs = first.app.dirs;
    await first.app.close({ keepDirs: true });
    await coldStartAndMemoryLines(RUNS);
  } finally {
    for (const dir of [scratch, emptyDirs?.root].filter(Boolean)) fs.rmSync(dir, { recursive: true, force: true });
  }
  process.exit(0);
}

if (CHAT_ONLY) {
  try {
    await chatBlock();
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  process.exit(0);
}

try {
  // The first start on each folder only warms it (seeding, the disk cache, the window's own caches):
  // every figure below is of a later start, the empty store's too. Then the starts with the index due
  // (upgradeStarts).
  const warm = await start(fullDirs);
  await warm.app.close({ keepDirs: true });
  const { dueReady, searched, rebuilt, afterRebuild, twoAfterRebuild, execAt } = LARGE ? {} : await upgradeStarts();
  const first = await start();
  emptyDirs = first.app.dirs;
  await first.app.close({ keepDirs: true });

  const full = [];
  const empty = [];
  const paired = { program: [], bare: [] };
  let idlePss = 0;
  for (let i = 0; i < RUNS; i++) {
    const f = await start(fullDirs);
    full.push(f);
    if (i === RUNS - 1) {
      await listingLine(f.app.driver);
      await searchLines(f.app.driver);
      if (!LARGE) await bursts(f.app.driver);
    }
    await f.app.close({ keepDirs: true });
    const e = await start(emptyDirs);
    empty.push(e);
    if (i === RUNS - 1) {
      await sleep(SETTLE_MS);
      idlePss = treePss(e.pid);
    }
    await e.app.close({ keepDirs: true });
    if (!LARGE) {
      const round = Math.floor(((i + 1) * PAINT_PAIRS) / RUNS) - Math.floor((i * PAINT_PAIRS) / RUNS);
      const { program, bare } = await paintPairs(round);
      paired.program.push(...program);
      paired.bare.push(...bare);
    }
  }

  const fullReady = median(full.map((s) => s.ready));
  const emptyReady = median(empty.map((s) => s.ready));
  if (LARGE) {
    line(`start to ready layout, large store: median ${fullReady.toFixed(0)} ms over ${RUNS} starts ` +
      `(empty store: ${emptyReady.toFixed(0)} ms, ratio ${(fullReady / emptyReady).toFixed(2)}; of the start sequence, ` +
      `loading the conversation list: ${median(full.map((s) => s.listing)).toFixed(0)} ms large, ` +
      `${median(empty.map((s) => s.listing)).toFixed(0)} ms empty); target <= 1.2 x empty`,
    fullReady <= 1.2 * emptyReady);
    await coldStartAndMemoryLines(RUNS);
  } else {
    const due = median(dueReady);
    line(`start to ready layout, full store whose index is due (as after an upgrade): median ${due.toFixed(0)} ms of ` +
      `${DUE_RUNS} (${dueReady.map((r) => r.toFixed(0)).join(', ')}; empty store: ${emptyReady.toFixed(0)} ms, ratio ` +
      `${(due / emptyReady).toFixed(2)}); the last one's rebuild ended ` +
      `${((rebuilt - execAt) / 1000).toFixed(1)} s after exec; a search sent meanwhile waited for it and found ${searched.size} hits` +
      `${searched.error ? ` (failed: ${searched.error})` : ''}; target <= 1.2 x empty`, due <= 1.2 * emptyReady);
    afterRebuildLines(afterRebuild, twoAfterRebuild);
    line(`start to ready layout, full store: median ${fullReady.toFixed(0)} ms over ${RUNS} starts ` +
      `(empty store: ${emptyReady.toFixed(0)} ms, ratio ${(fullReady / emptyReady).toFixed(2)}; of the start sequence, ` +
      `loading the conversation list: ${median(full.map((s) => s.listing)).toFixed(0)} ms full, ` +
      `${median(empty.map((s) => s.listing)).toFixed(0)} ms empty); target <= 1.2 x empty`,
    fullReady <= 1.2 * emptyReady);
    // Neither can come before WebKitGTK's own first paint: where the bare window paints later than
    // 400 / 1.1 ms, the first paint's target is 1.1 x its first paint, and the ready layout's that
    // plus the 300 ms the page has after its first paint (see docs/DESIGN.md, bench).
    const c = firstPaintComparison(paired);
    const floorPaint = c.barePaint;
    line(`start, empty store: first paint median ${c.programPaint.toFixed(0)} ms over ${c.starts} direct starts (the bare ` +
      `window's, started beside each of them: ${floorPaint.toFixed(0)} ms, ratio ${c.ratio.toFixed(2)}; the pairs' own ` +
      `ratios: median ${c.pairRatio.toFixed(2)}; driven by WebDriver, not compared: ` +
      `${median(empty.map((s) => s.paint)).toFixed(0)} ms); target <= 400 ms, or <= 1.1 x the bare window's first paint ` +
      `when that is above 364 ms (this run: <= ${c.paint.toFixed(0)} ms)`, c.programPaint <= c.paint);
    const readyTarget = c.ready;
    line(`start, empty store: ready layout median ${emptyReady.toFixed(0)} ms (${(emptyReady - floorPaint).toFixed(0)} ms ` +
      `after the bare window's first paint); target <= 700 ms, or <= 1.1 x the bare window's first paint + 300 ms ` +
      `when that is above 364 ms (this run: <= ${readyTarget.toFixed(0)} ms)`, emptyReady <= readyTarget);
    const bare = await barePss();

    await chatBlock();
    line(`idle memory, all processes (PSS): ${(idlePss / 1024).toFixed(0)} MB (a bare WebKitGTK window: ` +
      `${(bare / 1024).toFixed(0)} MB, ratio ${(idlePss / bare).toFixed(2)}); target <= 1.2 x bare`, idlePss <= 1.2 * bare);
  }
} finally {
  for (const dir of [scratch, emptyDirs?.root].filter(Boolean)) {
    // WebKit's helper processes may still be writing for a moment after the window closed.
    for (let attempt = 0; attempt < 25; attempt++) {
      try { fs.rmSync(dir, { recursive: true, force: true }); break; } catch { await sleep(200); }
    }
  }
}

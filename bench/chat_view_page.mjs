// Chat view figures of the real program, measured with the page's own clock:
//  - streaming: a reply of 50,000 small deltas (code, math and prose) from the loopback provider;
//    every animation frame's interval is recorded while it streams (p50, p95, worst), and the
//    transcript's commits are counted per second with a mutation observer on the live reply (the
//    store flushes at most 20 times a second, so more commits than that mean a batching fault);
//    a listener of the bench's own counts the event deliveries (script evaluations) per second.
//    Printed beside it, the floor of the moment: the frame intervals of the idle page, and of a bare
//    element of the transcript's size laid over the page that receives the same text as plain text
//    at the store's pace (what the machine allows without the page's own work);
//  - a transcript of 2,000 messages: the time from clicking the conversation to its first message being
//    in the page and to its newest page (100 messages) all rendered, then the frame intervals while scrolling it from bottom to
//    top in 40 steps (frames over 50 ms count as long).
// Targets: streaming p95 under 16 ms and at most 20 commits a second; opening under 500 ms and no
// frame over 50 ms while scrolling. Each part prints the CPU time of the program's processes and of
// the web process's main thread (the rest of that process paints and composites).
// CHAT_BENCH_DELTAS and CHAT_BENCH_MESSAGES size the two parts (0 messages skips the transcript).
import fs from 'node:fs';
import { By, Key, until } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { startFakeProvider } from '../tests/e2e/fakeProvider.js';
import { launch } from '../tests/e2e/harness.js';
import { addLoopbackModel, user } from '../tests/e2e/user.js';

const DELTAS = Number(process.env.CHAT_BENCH_DELTAS ?? 50_000);
const MESSAGES = Number(process.env.CHAT_BENCH_MESSAGES ?? 2_000);
const DELTA_MS = Number(process.env.CHAT_BENCH_DELTA_MS ?? 1);

// CPU seconds used so far by this run's program (the window's process) and its web process, read
// from /proc: on a shared machine they vary less than the frame times.
const cpuSeconds = () => {
  const tick = 100; // USER_HZ
  const procs = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const end = stat.lastIndexOf(')');
      const fields = stat.slice(end + 2).split(' ');
      procs.set(Number(pid), { name: stat.slice(stat.indexOf('(') + 1, end), ppid: Number(fields[1]),
        cpu: (Number(fields[11]) + Number(fields[12])) / tick });
    } catch {
      // gone meanwhile
    }
  }
  const mine = (pid) => { for (let p = pid; p > 1; p = procs.get(p)?.ppid ?? 0) if (p === process.pid) return true; return false; };
  const out = { window: 0, web: 0 };
  for (const [pid, p] of procs) {
    if (!mine(pid)) continue;
    if (p.name === 'lumadrift') out.window += p.cpu;
    else if (p.name.startsWith('WebKitWebProces')) out.web += p.cpu;
  }
  return out;
};

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : 0;
};

// CPU time (ms) used so far by the program's processes, by name: the frame figures on this shared
// machine mostly measure the other loads, CPU time measures our own work. The processes are found
// by the folders the harness gave them.
const cpuOf = (config) => {
  const out = {};
  const ticks = (stat) => {
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
  };
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`XDG_CONFIG_HOME=${config}\0`)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      out[name] = (out[name] ?? 0) + ticks(stat);
      // The main thread of the page's process runs the scripts, styles and layout; the others
      // paint and composite.
      if (/WebProces/.test(name)) out[`${name} main thread`] = (out[`${name} main thread`] ?? 0) + ticks(fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, 'latin1'));
    } catch {
      // A process that ended meanwhile, or one of another user.
    }
  }
  return out;
};
const cpuSince = (before, after) =>
  Object.entries(after).filter(([name]) => /lumadrift|WebProces/.test(name))
    .map(([name, ms]) => `${name} ${(ms - (before[name] ?? 0)).toFixed(0)} ms`).join(', ');

const PIECES = ['Some prose with a formula $a^2+b^2=c^2$ in it. ', '\n\n```js\nconst x = 1;\n```\n\n', 'more ', 'words ',
  'and $5 prices. '];

const provider = await startFakeProvider({ title: 'Bench chat' });
const app = await launch();
const { driver } = app;
const find = (css) => driver.wait(until.elementLocated(By.css(css)), 60_000);
try {
  // As the chat tests do: the model stored, the sync offer declined for good (its dialog would
  // cover the composer), the page reloaded and settled before the choice.
  await addLoopbackModel(app, provider);
  await user(app, 'bench').pickModel('fake-model', 'Fake Model');

  {
    // Streaming.
    const deltas = Array.from({ length: DELTAS }, (_, i) => ({ content: PIECES[i % PIECES.length] }));
    // Paced like a very fast model (about a thousand deltas a second) unless CHAT_BENCH_DELTA_MS says
    // otherwise: sent all at once, the whole reply reaches the page in one block of events.
    provider.scripts.push({ deltas, delayMs: DELTA_MS });
    // The frames are counted by one asynchronous script that lasts the whole reply: animation frame
    // callbacks that a synchronous script registers stop after their first run in this driver.
    await driver.manage().setTimeouts({ script: 600_000 });
    const box = await find('[data-composer-input]');
    await box.sendKeys('Stream a lot');
    // The floor of an idle page: frame intervals over 3 s with nothing to do.
    const idle = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const frames = [];
      let last = null;
      const t0 = performance.now();
      const tick = (now) => {
        if (last !== null) frames.push(now - last);
        last = now;
        if (now - t0 < 3000) requestAnimationFrame(tick); else done(frames);
      };
      requestAnimationFrame(tick);`);
    // Deliveries: the bench's own listener of the reply's chunks. Events of one script evaluation are
    // handled in one synchronous pass, whose end runs the microtask that closes it.
    await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const B = window.__LUMADRIFT__;
      window.__benchChunks = [];
      let pass = 0, open = false;
      const handler = B.transformCallback((e) => {
        if (!open) { open = true; pass++; queueMicrotask(() => { open = false; }); }
        window.__benchChunks.push([performance.now(), e.payload.content.length, pass]);
      });
      B.invoke('plugin:event|listen', { event: 'chat-stream', target: { kind: 'Any' }, handler }).then(done, (e) => done(String(e)));`);
    // The script presses Enter itself, so that its frames count from before the reply starts.
    const cpuBefore = cpuSeconds();
    const threadsBefore = cpuOf(app.dirs.config);
    const stream = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const box = arguments[0];
      const frames = [], commits = [];
      const live = () => !!document.querySelector('[data-streaming-message]');
      const observer = new MutationObserver(() => { if (live()) commits.push(performance.now()); });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      let last = performance.now(), seen = false;
      const started = last;
      const tick = (now) => {
        // From the reply's first frame up to and with the frame in which it became a stored message.
        if (seen) frames.push(now - last);
        last = now;
        if (live()) seen = true;
        else if (seen || now - started > 60000) { observer.disconnect(); return done({ frames, commits }); }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));`, box);
    const cpuAfter = cpuSeconds();
    const threadsAfter = cpuOf(app.dirs.config);
    const span = (stream.commits.at(-1) - stream.commits[0]) / 1000 || 1;
    const perSecond = new Map();
    for (const t of stream.commits) perSecond.set(Math.floor(t / 1000), (perSecond.get(Math.floor(t / 1000)) ?? 0) + 1);
    console.log(`streaming ${DELTAS} deltas: ${stream.frames.length} frames, p50 ${quantile(stream.frames, 0.5).toFixed(1)} ms, ` +
      `p95 ${quantile(stream.frames, 0.95).toFixed(1)} ms, worst ${Math.max(...stream.frames).toFixed(1)} ms; ` +
      `commits ${(stream.commits.length / span).toFixed(1)}/s on average, ${Math.max(...perSecond.values())} in the busiest second`);
    const chunks = await driver.executeScript('return window.__benchChunks');
    const deliveries = chunks.at(-1)[2];
    const chunkSpan = (chunks.at(-1)[0] - chunks[0][0]) / 1000 || 1;
    const chars = chunks.reduce((n, [, len]) => n + len, 0);
    console.log(`  ${chunks.length} chunks in ${deliveries} deliveries over ${chunkSpan.toFixed(1)} s ` +
      `(${(deliveries / chunkSpan).toFixed(0)} deliveries/s, ${(chunks.length / deliveries).toFixed(1)} chunks each); ` +
      `CPU while streaming: web process ${(cpuAfter.web - cpuBefore.web).toFixed(1)} s, window ` +
      `${(cpuAfter.window - cpuBefore.window).toFixed(1)} s; ${cpuSince(threadsBefore, threadsAfter)}`);
    // The same text as plain text at the store's pace, into a bare element over the transcript (at
    // most 20 s of it).
    const threadsBeforeBare = cpuOf(app.dirs.config);
    const bare = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const [chars, ms] = [arguments[0], arguments[1]];
      // Like the live reply, it does not follow the text: once the screen is full, new text is below it.
      // The transcript under it is hidden meanwhile: painting the reply it now holds is no part of the floor.
      const transcript = document.querySelector('[data-transcript]');
      const rect = transcript.getBoundingClientRect();
      transcript.style.visibility = 'hidden';
      const el = document.createElement('div');
      el.style.cssText = 'position:fixed;overflow-y:auto;z-index:2147483647;background:#fff;white-space:pre-wrap;' +
        'left:' + rect.left + 'px;top:' + rect.top + 'px;width:' + rect.width + 'px;height:' + rect.height + 'px';
      document.body.appendChild(el);
      const piece = ${JSON.stringify(PIECES.join(''))};
      const perFlush = Math.max(1, Math.round(chars / (ms / 50)));
      let sent = 0, text = '';
      const t0 = performance.now();
      const timer = setInterval(() => {
        while (text.length < perFlush) text += piece;
        // One block per flush, as the reply's pieces are: the earlier text is not laid out again.
        const block = document.createElement('div');
        block.textContent = text.slice(0, perFlush);
        el.appendChild(block);
        text = text.slice(perFlush);
        sent += perFlush;
      }, 50);
      const frames = [];
      let last = null;
      const tick = (now) => {
        if (last !== null) frames.push(now - last);
        last = now;
        if (sent < chars && frames.length < 1200 && now - t0 < 20000) return requestAnimationFrame(tick);
        clearInterval(timer);
        el.remove();
        transcript.style.visibility = '';
        done({ frames, ms: performance.now() - t0 });
      };
      requestAnimationFrame(tick);`, chars, chunkSpan * 1000);
    const figures = (xs) => `p50 ${quantile(xs, 0.5).toFixed(1)} ms, p95 ${quantile(xs, 0.95).toFixed(1)} ms`;
    console.log(`  floor: idle page ${figures(idle)}; the same text as plain text into a bare element ${figures(bare.frames)}` +
      ` over ${(bare.ms / 1000).toFixed(1)} s, CPU ${cpuSince(threadsBeforeBare, cpuOf(app.dirs.config))}`);
  }

  if (MESSAGES > 0) {
    // A long transcript.
    const conv = await app.invoke('create_conversation', { req: { title: 'Long transcript' } });
    // Storing the messages one after another takes longer than a script's default 30 s.
    await driver.manage().setTimeouts({ script: 600_000 });
    await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const [id, count] = [arguments[0], arguments[1]];
      (async () => {
        let parent = null;
        for (let i = 0; i < count; i++) {
          const m = await window.__LUMADRIFT__.invoke('create_message', { req: { conversation_id: id, parent_id: parent,
            sender_type: i % 2 ? 'model' : 'user', content: i % 2 ? 'Reply ' + i + ' with **bold** and $x_' + i + '$.' : 'Question ' + i } });
          parent = m.id;
        }
      })().then(done, (e) => done(String(e)));`, conv.value.id, MESSAGES);
    // The commands the opening calls, timed from the page (bridge and C++), with the size of their
    // JSON; and the whole active path, for what a load of every message would cost.
    const commands = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const id = arguments[0];
      const timed = async (cmd, args) => {
        const times = [];
        let size = 0;
        for (let i = 0; i < 5; i++) {
          const t0 = performance.now();
          const answer = await window.__LUMADRIFT__.invoke(cmd, args);
          times.push(performance.now() - t0);
          size = JSON.stringify(answer).length;
        }
        times.sort((a, b) => a - b);
        return cmd + (args.limit ? ' (' + args.limit + ')' : '') + ' ' + times[2].toFixed(1) + ' ms, ' + (size / 1024).toFixed(0) + ' KiB';
      };
      (async () => [
        await timed('list_messages_by_conversation', { conversationId: id, limit: 101 }),
        await timed('list_messages_by_conversation', { conversationId: id }),
        await timed('get_sibling_groups', { conversationId: id }),
      ])().then(done, (e) => done([String(e)]));`, conv.value.id);
    console.log(`transcript commands (median of 5): ${commands.join('; ')}`);
    await driver.navigate().refresh();
    await (await find('nav [data-section="conversations"]')).click();
    const item = await driver.wait(until.elementLocated(By.xpath('//*[@data-conversation-id][.//span[text()="Long transcript"]]')), 60_000);
    // The floor: frame intervals of the idle page, 40 frames.
    const cpuBeforeIdle = cpuOf(app.dirs.config);
    const idle = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const frames = [];
      let last = performance.now();
      const tick = (now) => {
        frames.push(now - last); last = now;
        if (frames.length < 40) requestAnimationFrame(tick); else done(frames);
      };
      requestAnimationFrame(tick);`);
    const cpuBeforeOpen = cpuOf(app.dirs.config);
    const cpuIdle = cpuSince(cpuBeforeIdle, cpuBeforeOpen);
    // Two scripts: one until the first row shows, one until the page is all rendered, so that the CPU
    // time of the first row can be read in between.
    const firstRow = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const t0 = performance.now();
      window.__transcriptOpen = { t0, first: null };
      // When the chat view switched to the conversation and when the first message row came, seen
      // by a mutation observer (finer than the frames, which this machine spaces widely).
      const marks = {};
      const convId = arguments[1];
      const observer = new MutationObserver(() => {
        const now = performance.now() - t0;
        if (marks.view === undefined && document.querySelector('[data-chat-conversation-id="' + convId + '"]')) marks.view = now;
        if (marks.row === undefined && document.querySelector('[data-message-id]')) marks.row = now;
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-chat-conversation-id'] });
      arguments[0].click();
      const check = () => {
        if (document.querySelector('[data-message-id]')) {
          window.__transcriptOpen.first = performance.now() - t0;
          observer.disconnect();
          done(marks);
        } else if (performance.now() - t0 > 60000) done(marks);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);`, item, conv.value.id);
    const cpuFirstRow = cpuOf(app.dirs.config);
    const opened = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const count = Math.min(arguments[0], 100); // the newest page
      const { t0, first } = window.__transcriptOpen;
      const check = () => {
        const n = document.querySelectorAll('[data-message-id]').length;
        if (n >= count) done({ first, all: performance.now() - t0, n });
        else if (performance.now() - t0 > 60000) done({ first, all: null, n });
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);`, MESSAGES);
    console.log(`  opening: the view switched after ${firstRow.view?.toFixed(0)} ms, the first row was inserted after ` +
      `${firstRow.row?.toFixed(0)} ms`);
    const cpuOpened = cpuOf(app.dirs.config);
    // Long tasks, where the engine reports them; frame intervals otherwise.
    const scroll = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const el = document.querySelector('[data-transcript]');
      const types = (typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes) || [];
      const tasks = [];
      let observer = null;
      if (types.includes('longtask')) {
        observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) tasks.push(e.duration); });
        observer.observe({ type: 'longtask' });
      }
      const frames = [];
      let last = performance.now();
      let step = 0;
      const tick = (now) => {
        frames.push(now - last); last = now;
        el.scrollTop = el.scrollHeight * (1 - step / 40);
        if (++step <= 40) requestAnimationFrame(tick);
        else { observer?.disconnect(); done({ frames, tasks: observer ? tasks : null }); }
      };
      requestAnimationFrame(tick);`);
    const cpuScrolled = cpuOf(app.dirs.config);
    // The same scroll of a bare element as tall as the transcript, laid over the page.
    const bare = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const el = document.querySelector('[data-transcript]');
      const bare = document.createElement('div');
      bare.style.cssText = 'position:fixed;left:0;top:0;overflow-y:auto;z-index:2147483647;background:#fff;' +
        'width:' + el.clientWidth + 'px;height:' + el.clientHeight + 'px';
      bare.innerHTML = '<div style="height:' + el.scrollHeight + 'px"></div>';
      document.body.appendChild(bare);
      const frames = [];
      let last = performance.now();
      let step = 0;
      const tick = (now) => {
        frames.push(now - last); last = now;
        bare.scrollTop = bare.scrollHeight * (1 - step / 40);
        if (++step <= 40) requestAnimationFrame(tick); else { bare.remove(); done(frames); }
      };
      requestAnimationFrame(tick);`);
    const frameFigures = (xs) => `p95 ${quantile(xs, 0.95).toFixed(1)} ms, worst ${Math.max(...xs).toFixed(1)} ms, ` +
      `${xs.filter((f) => f > 50).length} over 50 ms`;
    console.log(`transcript of ${MESSAGES}: first message after ${opened.first?.toFixed(0)} ms, ` +
      `${opened.n} rendered after ${opened.all?.toFixed(0)} ms; scrolling frames ${frameFigures(scroll.frames)}` +
      (scroll.tasks ? `; long tasks ${scroll.tasks.length}, worst ${Math.max(0, ...scroll.tasks).toFixed(1)} ms` : '; long tasks not reported by this engine'));
    const cpuBare = cpuOf(app.dirs.config);
    console.log(`  CPU time: opening to the first row ${cpuSince(cpuBeforeOpen, cpuFirstRow)}; to all rows ${cpuSince(cpuBeforeOpen, cpuOpened)}; scrolling ${cpuSince(cpuOpened, cpuScrolled)}; ` +
      `the bare element's scroll ${cpuSince(cpuScrolled, cpuBare)}; 40 idle frames ${cpuIdle}`);
    console.log(`  floor: idle page frames ${frameFigures(idle)}; a bare element of the same height scrolled the same way ` +
      frameFigures(bare));
  }
} finally {
  await app.close();
  await provider.close();
}

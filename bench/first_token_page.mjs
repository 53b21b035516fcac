// Enter to the first visible token, in the real program driven by WebDriver: the composer holds a
// message, Enter is pressed as a keyboard does, and the page's clock runs from that keydown to the
// first paint after the reply's first words are in the transcript. The loopback model answers each
// request at once with one short delta, so the figure is the program's own way: the send command
// storing the user message, the request going out, the chunk coming back as an event and the page
// drawing it. Beside it, in the same page and run, the floor: Enter in a bare input whose keydown
// handler writes a word into the page, to the next paint. Median and p90 of FIRST_TOKEN_TURNS turns
// (default 15) after one warm-up turn. Target: at most 30 ms above the floor.
import { Key } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { chatWithLoopbackModel, percentile, turnEnded } from './page_bench.mjs';

const TURNS = Number(process.env.FIRST_TOKEN_TURNS ?? 15);
// FIRST_TOKEN_TRACE=1 prints every turn's stamps as well.
const TRACE = process.env.FIRST_TOKEN_TRACE === '1';

// Arms the page: the next keydown of Enter on `selector` starts the clock; the first frame after
// `word` shows up in the page stops it (the frame's callback, then the task after its paint). On
// the way it notes, from the keydown: when the key's own task (with the render it caused) ended,
// when the first frame after the key (the send's) began and when its paint was done, the page's
// marks of the send leaving, of its answer and of the first text arriving, and when the word was
// in the page and when the frame that paints it began.
const arm = (driver, selector, word) => driver.executeScript(`
  const [selector, word] = [arguments[0], arguments[1]];
  const target = document.querySelector(selector);
  window.__firstToken = null;
  let t0 = null;
  const stages = {};
  const onKey = (e) => {
    if (e.key !== 'Enter' || t0 !== null) return;
    t0 = performance.now();
    // The key's task ends with the render its handlers started, which runs in a microtask queued
    // during the key's dispatch: a microtask queued when the dispatch reaches the window runs after
    // it. (A task posted now would not tell: the page runs its frame before any.)
    window.addEventListener('keydown', () => queueMicrotask(() => { stages.keyTask = performance.now() - t0; }), { once: true });
    requestAnimationFrame(() => {
      stages.sendFrame = performance.now() - t0;
      setTimeout(() => { stages.sendFrameDone = performance.now() - t0; }, 0);
    });
    target.removeEventListener('keydown', onKey, true);
  };
  target.addEventListener('keydown', onKey, true);
  const mark = (name) => {
    const m = performance.getEntriesByName(name, 'mark').at(-1);
    return m && m.startTime >= t0 ? m.startTime - t0 : null;
  };
  const observer = new MutationObserver(() => {
    if (t0 === null || !document.body.textContent.includes(word)) return;
    observer.disconnect();
    stages.inPage = performance.now() - t0;
    requestAnimationFrame(() => { stages.frame = performance.now() - t0; setTimeout(() => {
      window.__firstToken = { total: performance.now() - t0, send: mark('turn-send'), sent: mark('turn-sent'), text: mark('turn-first-text'), ...stages };
    }, 0); });
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });`, selector, word);

const result = (driver) => driver.wait(() => driver.executeScript('return window.__firstToken'), 60_000,
  'the first token was never painted');
const p50 = (xs) => { const known = xs.filter((x) => x != null); return known.length ? percentile(known, 0.5).toFixed(1) : '-'; };

const { provider, app, box, composer } = await chatWithLoopbackModel('Bench first token');
const { driver } = app;
try {

  const turns = [];
  for (let i = 0; i <= TURNS; i++) {
    const word = `Answer${i}x${Date.now()}`;
    provider.scripts.push({ deltas: [{ content: word }] });
    await box.sendKeys(`Question ${i}`);
    await arm(driver, composer, word);
    await driver.actions().sendKeys(Key.ENTER).perform();
    const timing = await result(driver);
    if (i > 0) turns.push(timing);
    // The turn ends (the composer takes the next message) before the next one starts.
    await turnEnded(driver);
  }

  // The floor: the same key into a bare input of the same page, whose handler writes a word.
  await driver.executeScript(`
    const bare = document.createElement('input');
    bare.id = 'bench-bare-input';
    bare.style.cssText = 'position:fixed;left:8px;top:8px;width:400px;z-index:2147483647';
    const out = document.createElement('div');
    out.id = 'bench-bare-output';
    out.style.cssText = 'position:fixed;left:8px;top:40px;z-index:2147483647;background:#fff';
    let n = 0;
    bare.addEventListener('keydown', (e) => { if (e.key === 'Enter') out.textContent = 'Floor' + (n++) + 'x'; });
    document.body.append(bare, out);`);
  const floors = [];
  for (let i = 0; i <= TURNS; i++) {
    await driver.wait(() => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const input = document.getElementById('bench-bare-input');
      input.focus();
      requestAnimationFrame(() => requestAnimationFrame(() => done(document.activeElement === input)));`),
    10_000, 'the bare input would not keep the focus');
    await arm(driver, '#bench-bare-input', `Floor${i}x`);
    await driver.actions().sendKeys(Key.ENTER).perform();
    const timing = await result(driver);
    if (i > 0) floors.push(timing.total);
  }
  await driver.executeScript(`document.getElementById('bench-bare-input').remove(); document.getElementById('bench-bare-output').remove();`);

  const totals = turns.map((t) => t.total);
  console.log(`Enter to the first visible token over ${turns.length} turns: p50 ${percentile(totals, 0.5).toFixed(1)} ms, ` +
    `p90 ${percentile(totals, 0.9).toFixed(1)} ms (floor, Enter to a word written by a bare input of the same page: ` +
    `p50 ${percentile(floors, 0.5).toFixed(1)} ms, p90 ${percentile(floors, 0.9).toFixed(1)} ms); ` +
    `target p50 <= 30 ms above the floor`);
  const stage = (key) => p50(turns.map((t) => t[key]));
  console.log(`  on the way, p50 from Enter: the key's task done ${stage('keyTask')} ms, send to the core ` +
    `${stage('send')} ms, first text in ${stage('text')} ms, the word in the page ${stage('inPage')} ms, ` +
    `its frame begun ${stage('frame')} ms`);
  // Whether the first text came before the send's frame began (both then share a frame) or while
  // that frame ran or after it: the two kinds of turn differ by about a frame.
  const before = turns.filter((t) => t.text != null && t.sendFrame != null && t.text < t.sendFrame);
  const behind = turns.filter((t) => !before.includes(t));
  const kind = (ts) => (ts.length ? `${ts.length} turns, p50 ${percentile(ts.map((t) => t.total), 0.5).toFixed(1)} ms` : 'none');
  const span = (from, to) => p50(turns.map((t) => (t[from] != null && t[to] != null ? t[to] - t[from] : null)));
  console.log(`  the send's answer in ${stage('sent')} ms; the send's frame begun ${stage('sendFrame')} ms, painted ` +
    `${stage('sendFrameDone')} ms (its own ${span('sendFrame', 'sendFrameDone')} ms); the first text's render ` +
    `${span('text', 'inPage')} ms, its frame's paint ${span('frame', 'total')} ms; the first text before the send's ` +
    `frame: ${kind(before)}; during or after it: ${kind(behind)}`);
  if (TRACE) {
    const keys = ['keyTask', 'send', 'sent', 'sendFrame', 'text', 'sendFrameDone', 'inPage', 'frame', 'total'];
    console.log(`  per turn (ms from Enter): ${keys.join(' / ')}`);
    for (const t of turns) console.log(`    ${keys.map((k) => (t[k] == null ? '-' : t[k].toFixed(1))).join(' / ')}`);
  }
} finally {
  await app.close();
  await provider.close();
}

// What one frame costs the window for each kind of change the send makes, in the real program
// driven by WebDriver: a conversation of a few turns is written first, then each change is made
// nine times from a task of its own and timed from the frame's callback to the task after its paint
// (the frame's style, layout and paint; the main thread runs nothing else meanwhile). The word
// written into a bare block is the floor. Diagnostic: it names where a send's frame goes, it has no
// target of its own (bench/first_token.sh has the figure).
import { Key } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { gate } from '../tests/e2e/fakeProvider.js';
import { chatWithLoopbackModel, turnEnded } from './page_bench.mjs';

const TURNS = Number(process.env.FRAME_COSTS_TURNS ?? 8);
const REPEATS = Number(process.env.FRAME_COSTS_REPEATS ?? 9);

// Each change as page code; a second call undoes or alternates the first, so every repeat changes
// something. "textarea" is a bare one outside the program's tree, focused.
const textarea = `let t = document.getElementById('bench-frame-textarea');
  if (!t) { t = document.createElement('textarea'); t.id = 'bench-frame-textarea'; t.style.cssText = 'position:fixed;left:8px;top:40px;z-index:2147483647'; document.body.append(t); }`;
// A change of the page's own background redraws all of the window; the blurred shadow is the one the
// composer's surface had before its shadow was drawn as rings.
const wholeWindow = `const h = document.documentElement.style; h.backgroundColor = h.backgroundColor === 'rgb(255, 255, 254)' ? 'rgb(255, 255, 253)' : 'rgb(255, 255, 254)';`;
const blurredComposer = `let s = document.getElementById('bench-frame-blur'); if (!s) { s = document.createElement('style'); s.id = 'bench-frame-blur'; s.textContent = '.composer-surface { box-shadow: 0 1px 2px 0 oklch(0% 0 0 / 0.04), 0 1px 4px 0 oklch(0% 0 0 / 0.04) }'; document.head.append(s); }`;
const CHANGES = {
  'a word in a bare block (floor)': `let d = document.getElementById('bench-frame-word');
    if (!d) { d = document.createElement('div'); d.id = 'bench-frame-word'; d.style.cssText = 'position:fixed;left:8px;top:8px;z-index:2147483647;background:#fff'; document.body.append(d); }
    d.textContent = 'word' + Math.random();`,
  'a row added to the transcript': `const d = document.createElement('div'); d.className = 'py-2'; d.textContent = 'row';
    document.querySelector('[data-transcript-messages]').append(d);`,
  "the transcript's end room grown": `const f = document.querySelector('[data-scroll-floor]'); f.style.height = (parseInt(f.style.height || '0') + 37) + 'px';`,
  'the transcript scrolled 100 px': `const t = document.querySelector('[data-transcript]'); t.scrollTop = t.scrollTop > 200 ? t.scrollTop - 100 : t.scrollTop + 100;`,
  'the text of a focused box replaced': `${textarea} if (document.activeElement !== t) t.focus(); t.value = t.value === 'abcd' ? 'ab' : 'abcd';`,
  'the same box replaced while unfocused, focus back': `${textarea} t.blur(); t.value = t.value === 'abcd' ? 'ab' : 'abcd'; t.focus();`,
  'the same, the selection lifted first (as the composer writes)': `${textarea} if (document.activeElement !== t) t.focus(); getSelection().removeAllRanges(); t.value = t.value === 'abcd' ? 'ab' : 'abcd'; t.setSelectionRange(t.value.length, t.value.length);`,
  'the text of a focused box in a frame replaced': `let f = document.getElementById('bench-frame-iframe');
    if (!f) { f = document.createElement('iframe'); f.id = 'bench-frame-iframe'; f.style.cssText = 'position:fixed;left:8px;top:100px;z-index:2147483647;width:300px;height:100px;background:#fff'; document.body.append(f); f.contentDocument.body.innerHTML = '<textarea></textarea>'; }
    const t = f.contentDocument.querySelector('textarea'); if (f.contentDocument.activeElement !== t) t.focus(); t.value = t.value === 'abcd' ? 'ab' : 'abcd';`,
  'the whole window redrawn': wholeWindow,
  "the same, with the composer's surface given a blurred shadow": `${blurredComposer} ${wholeWindow}`,
};

// The first text of a reply, made while a turn waits for it: the live reply's waiting indicator
// swapped for a paragraph as the renderer draws it (a copy of the last stored reply's) and the
// running spinner below it, then back, and the transcript's end room sized as the page sizes it
// (the last user message kept at the top).
const firstText = (options = '') => `const live = document.querySelector('[data-streaming-message]');
    const waiting = live.querySelector('[data-waiting-indicator]') ?? window.__benchWaiting;
    let text = window.__benchText;
    if (!text) {
      const stored = [...document.querySelectorAll('[data-sender]:not([data-sender="user"]) .markdown-view')].at(-1);
      text = document.createElement('div');
      const copy = stored.cloneNode(true); copy.querySelector('p').textContent = 'Word';
      const spinner = waiting.querySelector('svg').cloneNode(true); spinner.setAttribute('class', 'mt-1 size-4 animate-spin text-muted-foreground');
      text.append(copy, spinner);
      window.__benchText = text; window.__benchWaiting = waiting;
    }
    ${options}
    if (waiting.isConnected) waiting.replaceWith(text); else text.replaceWith(waiting);
    const el = document.querySelector('[data-transcript]'); const spacer = document.querySelector('[data-scroll-floor]');
    const users = el.querySelectorAll('[data-sender="user"]'); const last = users[users.length - 1];
    const room = Math.max(0, Math.ceil(last.offsetTop - 16 + el.clientHeight - spacer.offsetTop)) + 'px';
    if (!window.__benchKeepRoom && spacer.style.height !== room) spacer.style.height = room;`;
const WAITING_CHANGES = {
  "the first text, the end room sized again (as the page draws it)": firstText(),
  'the same, the end room left as it was': firstText('window.__benchKeepRoom = true;'),
  'the first text, the indicator as tall as the text (no height changes)': firstText("window.__benchKeepRoom = false; waiting.style.height = text.style.height = '80px';"),
  "the first text, the live reply contained (layout paint)": firstText("waiting.style.height = text.style.height = ''; live.style.contain = 'layout paint';"),
};

async function timeChanges(driver, changes) {
  for (const [name, change] of Object.entries(changes)) {
    const costs = [];
    for (let k = 0; k < REPEATS; k++) {
      const cost = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => setTimeout(() => {
          try { (() => { ${change} })(); } catch (e) { done(String(e)); return; }
          requestAnimationFrame(() => { const f = performance.now(); setTimeout(() => done(performance.now() - f), 0); });
        }, 0));`);
      if (typeof cost !== 'number') throw new Error(`${name}: ${cost}`);
      costs.push(cost);
    }
    costs.sort((a, b) => a - b);
    console.log(`  ${name}: ${costs[Math.floor(costs.length / 2)].toFixed(1)} / ${costs.at(-1).toFixed(1)} ms`);
  }
}

const { provider, app, box } = await chatWithLoopbackModel('Bench frame costs');
const { driver } = app;
try {
  for (let i = 0; i < TURNS; i++) {
    provider.scripts.push({ deltas: [{ content: `Answer ${i}, a short reply of a few words.` }] });
    await box.sendKeys(`Question ${i}`);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await turnEnded(driver);
  }
  console.log(`One frame's work after each change (${TURNS} turns in the transcript, ${REPEATS} repeats, median / max):`);
  await timeChanges(driver, CHANGES);

  // A turn held before its first text, so the live reply shows its waiting indicator.
  const held = gate();
  provider.scripts.push({ deltas: [{ content: 'Held answer.' }], hold: held, holdAt: 0 });
  await box.sendKeys('Question held');
  await driver.actions().sendKeys(Key.ENTER).perform();
  await driver.wait(() => driver.executeScript(`return Boolean(document.querySelector('[data-streaming-message] [data-waiting-indicator]'))`),
    60_000, 'the reply never waited');
  console.log('While a reply waits for its first text:');
  await timeChanges(driver, WAITING_CHANGES);
  // Put the page back as React left it before the reply goes on.
  await driver.executeScript(`const live = document.querySelector('[data-streaming-message]'); live.style.contain = '';
    if (!window.__benchWaiting.isConnected) window.__benchText.replaceWith(window.__benchWaiting);`);
  held.open();
  await turnEnded(driver);
} finally {
  await app.close();
  await provider.close();
}

// What one frame costs the window for each kind of change the send makes, in the real program
// driven by WebDriver: a conversation of a few turns is written first, then each change is made
// nine times from a task of its own and timed from the frame's callback to the task after its paint
// (the frame's style, layout and paint; the main thread runs nothing else meanwhile). The word
// written into a bare block is the floor. Diagnostic: it names where a send's frame goes, it has no
// target of its own (bench/first_token.sh has the figure).
import { Key } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { chatWithLoopbackModel, turnEnded } from './page_bench.mjs';

const TURNS = Number(process.env.FRAME_COSTS_TURNS ?? 8);
const REPEATS = 9;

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
  for (const [name, change] of Object.entries(CHANGES)) {
    const costs = [];
    for (let k = 0; k < REPEATS; k++) {
      costs.push(await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => setTimeout(() => {
          (() => { ${change} })();
          requestAnimationFrame(() => { const f = performance.now(); setTimeout(() => done(performance.now() - f), 0); });
        }, 0));`));
    }
    costs.sort((a, b) => a - b);
    console.log(`  ${name}: ${costs[Math.floor(costs.length / 2)].toFixed(1)} / ${costs.at(-1).toFixed(1)} ms`);
  }
} finally {
  await app.close();
  await provider.close();
}

// Front-end figures of the sidebar and the settings dialog in the real program under Xvfb:
//  - the conversation list's first screen with 10,000 stored conversations: from the click that
//    brings the conversations section back to the frame in which its rows are on the page, median
//    of 9 switches;
//  - scrolling that list from top to bottom in 100 steps, one step per frame: the longest gap between
//    two frames, which bounds any long task during the scroll (target: none over 50 ms);
//  - opening the settings dialog: from the click on the rail to the frame in which the provider
//    form is on the page; the first opening (which loads the dialog's code) and the median of 9
//    later ones.
// The conversations are stored through the page's bridge before a restart, so the program starts on
// them as a user's would. Usage (from bench/sidebar_settings.sh): node bench/sidebar_page.mjs
import { Key } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { launch } from '../tests/e2e/harness.js';

const COUNT = Number(process.env.SIDEBAR_CONVERSATIONS ?? 10_000);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// Clicks `click` and resolves with the milliseconds until the first frame in which `ready` holds.
const timeToFrame = (driver, click, ready) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  const [click, ready] = [arguments[0], arguments[1]];
  const t0 = performance.now();
  document.querySelector(click).click();
  const check = () => document.querySelector(ready) ? done(performance.now() - t0) : requestAnimationFrame(check);
  requestAnimationFrame(check);`, click, ready);

const waitReady = (driver) => driver.wait(
  () => driver.executeScript(`return !!document.querySelector('[data-app-state="ready"] [data-testid="main-pane"]')`), 30_000);

let app = await launch();
try {
  await waitReady(app.driver);
  await app.driver.manage().setTimeouts({ script: 600_000 });
  const seeded = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const B = window.__LUMADRIFT__;
    (async () => {
      const total = arguments[0];
      for (let i = 0; i < total; i += 50) {
        const batch = [];
        for (let j = i; j < Math.min(total, i + 50); j++) {
          batch.push(B.invoke('create_conversation', { req: { title: 'Conversation ' + j } }));
        }
        await Promise.all(batch);
      }
      return (await B.invoke('list_conversations', {})).length;
    })().then(done, (e) => done(String(e)));`, COUNT);
  if (seeded !== COUNT) throw new Error(`seeding stored ${seeded} conversations`);
  const { dirs } = app;
  await app.close({ keepDirs: true });
  app = await launch({ dirs });
  const { driver } = app;
  await waitReady(driver);
  await driver.executeScript(`document.querySelector('nav [data-section="conversations"]').click()`);
  await driver.wait(() => driver.executeScript(`return !!document.querySelector('[data-conversation-id]')`), 30_000);

  const firstScreen = [];
  for (let i = 0; i < 9; i++) {
    await driver.executeScript(`document.querySelector('nav [data-section="contacts"]').click()`);
    await driver.wait(() => driver.executeScript(`return !document.querySelector('[data-conversation-id]')`), 5000,
      'the conversation rows stayed after leaving the section');
    firstScreen.push(await timeToFrame(driver, 'nav [data-section="conversations"]', '[data-conversation-id]'));
  }
  const rows = await driver.executeScript(`return document.querySelectorAll('[data-conversation-id]').length`);
  console.log(`sidebar first screen with ${COUNT} conversations: median ${median(firstScreen).toFixed(1)} ms over 9 ` +
    `switches (max ${Math.max(...firstScreen).toFixed(1)}), ${rows} rows drawn; target < 100 ms`);

  const scroll = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const list = document.querySelector('[data-testid="conversation-list"]');
    const steps = 100;
    let step = 0, last = performance.now(), worst = 0;
    const tick = () => {
      const now = performance.now();
      worst = Math.max(worst, now - last);
      last = now;
      if (step++ === steps) return done({ worst, bottom: list.scrollTop + list.clientHeight >= list.scrollHeight - 2 });
      list.scrollTop = (list.scrollHeight - list.clientHeight) * step / steps;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  // The same scroll of a bare element as tall as the list, laid over the page: what the machine
  // allows at the moment, without any work of the page (on a loaded machine this alone exceeds 50 ms).
  const floor = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const list = document.querySelector('[data-testid="conversation-list"]');
    const bare = document.createElement('div');
    bare.style.cssText = 'position:fixed;left:0;top:0;overflow-y:auto;z-index:2147483647;background:#fff;' +
      'width:' + list.clientWidth + 'px;height:' + list.clientHeight + 'px';
    bare.innerHTML = '<div style="height:' + list.scrollHeight + 'px"></div>';
    document.body.appendChild(bare);
    const steps = 100;
    let step = -2, last = 0, worst = 0;
    const tick = () => {
      const now = performance.now();
      if (step > 0) worst = Math.max(worst, now - last);
      last = now;
      if (step++ === steps) { bare.remove(); return done(worst); }
      if (step > 0) bare.scrollTop = (bare.scrollHeight - bare.clientHeight) * step / steps;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  console.log(`sidebar scroll top to bottom in 100 frames: longest frame gap ${scroll.worst.toFixed(1)} ms` +
    `${scroll.bottom ? '' : ' (did not reach the bottom)'} (a bare element of the same height: ` +
    `${floor.toFixed(1)} ms); target no task over 50 ms`);

  const opens = [];
  for (let i = 0; i < 10; i++) {
    opens.push(await timeToFrame(driver, 'nav [data-section="settings"]', '[data-testid="provider-editor"] input'));
    // The Escape key, as a user presses it, until the dialog is gone.
    await driver.wait(async () => {
      if (!(await driver.executeScript(`return !!document.querySelector('[data-testid="settings-dialog"]')`))) return true;
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      return false;
    }, 10_000, 'the settings dialog stayed open');
  }

  console.log(`settings dialog open: first ${opens[0].toFixed(1)} ms (loads its code), then median ` +
    `${median(opens.slice(1)).toFixed(1)} ms over 9 (max ${Math.max(...opens.slice(1)).toFixed(1)}); target < 150 ms`);
} finally {
  await app.close();
}

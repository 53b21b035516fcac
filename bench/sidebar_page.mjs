// Front-end figures of the sidebar and the settings dialog in the real program under Xvfb:
//  - the conversation list's first screen with 10,000 stored conversations: from the click that
//    brings the conversations section back to the frame in which its rows are on the page, median
//    of 9 switches;
//  - scrolling that list from top to bottom in 100 steps, one step per frame: the longest gap between
//    two frames, which bounds any long task during the scroll (target: none over 50 ms);
//  - opening the settings dialog: from the click on the rail to the frame in which the provider
//    form is on the page; the first opening (the dialog's first drawing; its code is fetched after the
//    ready layout) and the median of 9 later ones;
//  - typing in the provider editor's API base URL field: 100 keys through WebDriver at 30 a second
//    whether or not the page keeps up, each timed from the moment it was due to the next paint after
//    its keydown, p50 and p95; beside it the same typing into a bare input laid over the same open
//    dialog, the floor of this WebKit at the moment; the same with a busy loop on each of the
//    program's cores (the program runs pinned to SIDEBAR_CORES, default the last two), field and
//    bare input alternated over SIDEBAR_LOADED_ROUNDS rounds; then the same typing in a stored
//    provider's form with 50 providers stored.
// The conversations are stored through the page's bridge before a restart, so the program starts on
// them as a user's would. Usage (from bench/sidebar_settings.sh): node bench/sidebar_page.mjs
import { Key } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binary, launch } from '../tests/e2e/harness.js';

const COUNT = Number(process.env.SIDEBAR_CONVERSATIONS ?? 10_000);
const PROVIDERS = Number(process.env.SIDEBAR_PROVIDERS ?? 50);
// The provider typed in holds as many models as a provider's whole remote list can give.
const FIRST_PROVIDER_MODELS = Number(process.env.SIDEBAR_FIRST_PROVIDER_MODELS ?? 100);
// Each row ends with its verdict, as the other benchmarks' rows do.
const verdict = (met) => (met ? 'target met' : 'missed');
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// Clicks `click` and resolves with the milliseconds until the first frame in which `ready` holds.
const timeToFrame = (driver, click, ready) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  const [click, ready] = [arguments[0], arguments[1]];
  const t0 = performance.now();
  document.querySelector(click).click();
  const check = () => document.querySelector(ready) ? done(performance.now() - t0) : requestAnimationFrame(check);
  requestAnimationFrame(check);`, click, ready);

const percentile = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

// Types `keys` keys into the input matched by `selector` at a person's pace, one every
// KEY_INTERVAL_MS whether or not the page has painted the last (a key sent only after the last one's
// paint never finds the page behind), and answers each key's milliseconds from its keydown to the
// next paint (the frame's callback, then the task after it). `pressed` receives each key's
// milliseconds from the moment it was due to that paint, which adds the time it waited before the
// page took it (both ends on the same wall clock).
const KEY_INTERVAL_MS = 33;
const keyToPaint = async (driver, selector, keys = 100, pressed = []) => {
  await driver.executeScript(`
    const input = document.querySelector(arguments[0]);
    window.__keyPaint = [];
    window.__keyPaintAt = [];
    // The last round's listener goes first: an input typed in again would count each key twice.
    window.__keyPaintOff?.();
    const onKey = () => {
      const t0 = performance.now();
      requestAnimationFrame(() => setTimeout(() => {
        window.__keyPaint.push(performance.now() - t0);
        window.__keyPaintAt.push(Date.now());
      }, 0));
    };
    input.addEventListener('keydown', onKey, { capture: true });
    window.__keyPaintOff = () => input.removeEventListener('keydown', onKey, { capture: true });`, selector);
  // Focus is taken again until it stays for two frames (a closing dialog hands it back to its opener).
  await driver.wait(() => driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const input = document.querySelector(arguments[0]);
    input.focus();
    requestAnimationFrame(() => requestAnimationFrame(() => done(document.activeElement === input)));`, selector),
  10_000, 'the input would not keep the focus');
  const dueAt = [];
  const start = Date.now();
  for (let i = 0; i < keys; i++) {
    const due = start + i * KEY_INTERVAL_MS;
    const wait = due - Date.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    dueAt.push(due);
    // Sent to the focused element, as a keyboard does (the driver's element typing refuses inputs
    // it judges covered).
    await driver.actions().sendKeys(String.fromCharCode(97 + (i % 26))).perform();
  }
  await driver.wait(() => driver.executeScript(`return window.__keyPaint.length`).then((n) => n >= keys), 60_000,
    'a key was never painted');
  const paintedAt = await driver.executeScript(`return window.__keyPaintAt`);
  pressed.push(...dueAt.map((t, i) => paintedAt[i] - t));
  return driver.executeScript(`return window.__keyPaint`);
};

// Keeps every core of `cores` (taskset's list) busy with a loop of its own until the returned
// function is called.
const busyCores = (cores) => {
  const loops = cores.split(',').map((core) => spawn('taskset', ['-c', core, 'sh', '-c', 'while :; do :; done'],
    { stdio: 'ignore' }));
  return () => { for (const loop of loops) loop.kill('SIGKILL'); };
};

// The Escape key, as a user presses it, until the settings dialog is gone.
const closeSettings = (driver) => driver.wait(async () => {
  if (!(await driver.executeScript(`return !!document.querySelector('[data-testid="settings-dialog"]')`))) return true;
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  return false;
}, 10_000, 'the settings dialog stayed open');

const waitReady = (driver) => driver.wait(
  () => driver.executeScript(`return !!document.querySelector('[data-app-state="ready"] [data-testid="main-pane"]')`), 30_000);

// The program and its web process run on CORES only, so that the busy loops of the loaded round
// share exactly its cores.
const CORES = process.env.SIDEBAR_CORES ?? `${os.cpus().length - 2},${os.cpus().length - 1}`;
const LOADED_ROUNDS = Number(process.env.SIDEBAR_LOADED_ROUNDS ?? 3);
const pinned = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'sidebar-bench-')), 'lumadrift-pinned');
fs.writeFileSync(pinned, `#!/bin/sh\nexec taskset -c '${CORES}' '${binary}' "$@"\n`, { mode: 0o755 });

let app = await launch({ program: pinned });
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
  app = await launch({ dirs, program: pinned });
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
    `switches (max ${Math.max(...firstScreen).toFixed(1)}), ${rows} rows drawn; target < 100 ms: ` +
    verdict(median(firstScreen) < 100));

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
    `${floor.toFixed(1)} ms); target no task over 50 ms: ${verdict(scroll.bottom && scroll.worst <= 50)}` +
    `${scroll.worst > 50 && floor > 50 ? ' (the bare element alone exceeded it: the machine was loaded)' : ''}`);

  const opens = [];
  for (let i = 0; i < 10; i++) {
    opens.push(await timeToFrame(driver, 'nav [data-section="settings"]', '[data-testid="provider-editor"] input'));
    await closeSettings(driver);
  }

  console.log(`settings dialog open: first ${opens[0].toFixed(1)} ms (its first drawing), then median ` +
    `${median(opens.slice(1)).toFixed(1)} ms over 9 (max ${Math.max(...opens.slice(1)).toFixed(1)}); target < 150 ms: ` +
    `first ${verdict(opens[0] < 150)}, later ${verdict(median(opens.slice(1)) < 150)}`);

  const urlField = '[data-testid="provider-editor"] input[aria-label="API Base URL"]';
  await timeToFrame(driver, 'nav [data-section="settings"]', urlField);
  // The floor for the typing figure: the same typing into a bare input laid over the same open
  // dialog. It sits inside the dialog, since the modal dialog keeps the focus inside itself (an
  // input outside it never keeps the focus), and the page renders nothing when it changes.
  const typeBare = async (pressed) => {
    await driver.executeScript(`
      const bare = document.createElement('input');
      bare.id = 'bench-bare-input';
      bare.style.cssText = 'position:fixed;left:8px;top:8px;width:400px;z-index:2147483647';
      document.querySelector('[data-testid="settings-dialog"]').appendChild(bare);`);
    const times = await keyToPaint(driver, '#bench-bare-input', 100, pressed);
    await driver.executeScript(`document.getElementById('bench-bare-input').remove()`);
    return times;
  };
  const typeField = async (pressed) => {
    await driver.executeScript(`document.querySelector(arguments[0]).select()`, urlField);
    const times = await keyToPaint(driver, urlField, 100, pressed);
    const typedValue = await driver.executeScript(`return document.querySelector(arguments[0]).value`, urlField);
    if (typedValue.length < times.length) throw new Error(`the field holds ${typedValue.length} of ${times.length} keys`);
    return times;
  };
  const bareSent = [];
  const bare = await typeBare(bareSent);
  const typedSent = [];
  const typed = await typeField(typedSent);
  const p95 = (xs) => percentile(xs, 0.95);
  console.log(`provider editor typing, API base URL field, ${typed.length} keys at ${(1000 / KEY_INTERVAL_MS).toFixed(0)} ` +
    `a second on cores ${CORES}: press to paint p50 ${percentile(typedSent, 0.5).toFixed(1)} ms, ` +
    `p95 ${p95(typedSent).toFixed(1)} ms (keydown to paint p50 ${percentile(typed, 0.5).toFixed(1)} ms, ` +
    `p95 ${p95(typed).toFixed(1)} ms; a bare input in the same dialog: press to paint p95 ${p95(bareSent).toFixed(1)} ms, ` +
    `keydown to paint p95 ${p95(bare).toFixed(1)} ms); target p95 <= 50 ms: ${verdict(p95(typedSent) <= 50)}`);

  // The same typing with the program's cores kept busy by a loop on each, the field and the bare
  // input alternated round by round, so that a host growing busier or quieter weighs on both alike.
  const loadedField = [];
  const loadedBare = [];
  const stopBusy = busyCores(CORES);
  try {
    for (let r = 0; r < LOADED_ROUNDS; r++) {
      const rounds = [() => typeField(loadedField), () => typeBare(loadedBare)];
      for (const round of r % 2 === 0 ? rounds : rounds.reverse()) await round();
    }
  } finally {
    stopBusy();
  }
  console.log(`provider editor typing with the program's cores ${CORES} kept busy, ${loadedField.length} keys at ` +
    `${(1000 / KEY_INTERVAL_MS).toFixed(0)} a second in ${LOADED_ROUNDS} rounds alternated with a bare input in the same ` +
    `dialog: press to paint p50 ${percentile(loadedField, 0.5).toFixed(1)} ms, p95 ${p95(loadedField).toFixed(1)} ms ` +
    `(the bare input: p50 ${percentile(loadedBare, 0.5).toFixed(1)} ms, p95 ${p95(loadedBare).toFixed(1)} ms; load ` +
    `${os.loadavg()[0].toFixed(1)}); target p95 <= 50 ms: ${verdict(p95(loadedField) <= 50)}`);

  // The same typing in the form of a stored provider, with PROVIDERS providers stored (the one typed
  // in with FIRST_PROVIDER_MODELS models, the others with two), in the dialog opened after they were stored.
  await closeSettings(driver);
  const stored = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const B = window.__LUMADRIFT__;
    (async () => {
      for (let i = 0; i < arguments[0]; i++) {
        const p = await B.invoke('create_provider', { req: { name: 'Stored ' + i, provider_type: 'custom_openai',
          api_key: 'key-' + i, base_url: 'https://example.invalid/' + i + '/v1', api_style: 'chat_completions',
          is_enabled: true } });
        const models = Array.from({ length: i === 0 ? arguments[1] : 2 }, (_, k) => B.invoke('create_model',
          { req: { name: 'Model ' + k, provider_id: p.id, model_id: 'model-' + k } }));
        await Promise.all(models);
      }
      return (await B.invoke('list_providers', {})).length;
    })().then(done, (e) => done(String(e)));`, PROVIDERS, FIRST_PROVIDER_MODELS);
  if (typeof stored !== 'number' || stored < PROVIDERS) throw new Error(`storing the providers gave ${stored}`);
  await timeToFrame(driver, 'nav [data-section="settings"]', '[data-provider-row="Stored 0"]');
  await driver.executeScript(`document.querySelector('[data-provider-row="Stored 0"]').click()`);
  await driver.wait(() => driver.executeScript(`return document.querySelector(arguments[0])?.value.includes('/0/v1')`,
    urlField), 10_000, 'the stored provider\'s form did not load');
  const sentStored = [];
  const typedStored = await keyToPaint(driver, urlField, 100, sentStored);
  console.log(`provider editor typing with ${stored} providers stored, a stored provider's API base URL field, over ` +
    `${typedStored.length} keys: press to paint p50 ${percentile(sentStored, 0.5).toFixed(1)} ms, p95 ` +
    `${percentile(sentStored, 0.95).toFixed(1)} ms (keydown to paint: p50 ${percentile(typedStored, 0.5).toFixed(1)} ms, ` +
    `p95 ${percentile(typedStored, 0.95).toFixed(1)} ms); target p95 <= 50 ms: ${verdict(percentile(sentStored, 0.95) <= 50)}`);
} finally {
  await app.close();
  fs.rmSync(path.dirname(pinned), { recursive: true, force: true });
}

// 2,000 calls of a cheap command fired at once from the page: every call's wait from its invoke to
// its answer, the total, and the same for a synchronous command (one lane) and a mix of both.
// Usage (from bench/bridge_concurrency.sh): node bench/bridge_concurrency_page.mjs
import { launch } from '../tests/e2e/harness.js';
const CALLS = Number(process.env.BRIDGE_CALLS ?? 2000);
const ROUNDS = Number(process.env.BRIDGE_ROUNDS ?? 3);
let app = await launch();
const { driver } = app;
try {
  await driver.wait(() => driver.executeScript(`return !!document.querySelector('[data-app-state="ready"] [data-testid="main-pane"]')`), 60000);
  await driver.manage().setTimeouts({ script: 600000 });
  const burst = (command, args) => driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [calls, command, args] = [arguments[0], arguments[1], arguments[2]];
    const B = window.__LUMADRIFT__;
    const waits = new Array(calls);
    const t0 = performance.now();
    const all = [];
    for (let i = 0; i < calls; i++) {
      const sent = performance.now();
      all.push(B.invoke(command, args).then(() => { waits[i] = performance.now() - sent; }));
    }
    Promise.all(all).then(() => {
      const total = performance.now() - t0;
      waits.sort((a, b) => a - b);
      done({ total, median: waits[waits.length >> 1], max: waits[waits.length - 1] });
    }, (e) => done(String(e)));`, CALLS, command, args);
  // The reference of the same run: one call at a time.
  const alone = (command, args) => driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const B = window.__LUMADRIFT__;
    (async () => {
      const t = [];
      for (let i = 0; i < 21; i++) {
        const t0 = performance.now();
        await B.invoke(arguments[0], arguments[1]);
        t.push(performance.now() - t0);
      }
      return t.sort((a, b) => a - b)[10];
    })().then(done, (e) => done(String(e)));`, command, args);
  for (const [name, args] of [['get_setting', { key: 'theme' }], ['get_system_locales', {}]]) {
    console.log(`one ${name} at a time: ${Number(await alone(name, args)).toFixed(2)} ms (median of 21)`);
    for (let round = 0; round < ROUNDS; round++) {
      const r = await burst(name, args);
      if (typeof r === 'string') throw new Error(`${name}: ${r}`);
      console.log(`${CALLS} concurrent ${name}: total ${r.total.toFixed(0)} ms, median wait ${r.median.toFixed(0)} ms, ` +
        `max wait ${r.max.toFixed(0)} ms; target: every wait <= 1000 ms`);
    }
  }
} finally {
  await app.close();
}

// list_conversations through the page's bridge with 10,000 stored conversations, each with a 1.5 KB
// preview (about 15 MB of answer): the median of 7 calls, from the page's invoke to its parsed value.
// Usage (from bench/bridge_listing.sh): node bench/bridge_listing_page.mjs
import { launch } from '../tests/e2e/harness.js';
const COUNT = Number(process.env.LISTING_CONVERSATIONS ?? 10_000);
let app = await launch();
const { driver } = app;
try {
  await driver.wait(() => driver.executeScript(`return !!document.querySelector('[data-app-state="ready"] [data-testid="main-pane"]')`), 60000);
  await driver.manage().setTimeouts({ script: 900000 });
  const out = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const B = window.__LUMADRIFT__;
    (async () => {
      const total = arguments[0];
      const body = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit. '.repeat(26);
      for (let i = 0; i < total; i += 10) {
        const batch = [];
        for (let j = i; j < Math.min(total, i + 10); j++) {
          batch.push(B.invoke('create_conversation', { req: { title: 'Conversation ' + j } }).then((c) =>
            B.invoke('create_message', { req: { conversation_id: c.id, sender_type: 'user', content: body + j } })));
        }
        await Promise.all(batch);
      }
      const times = [];
      let n = 0;
      for (let k = 0; k < 7; k++) {
        const t0 = performance.now();
        n = (await B.invoke('list_conversations', {})).length;
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return { n, median: times[3], min: times[0], max: times[6] };
    })().then(done, (e) => done(String(e)));`, COUNT);
  if (typeof out === 'string' || out.n !== COUNT) throw new Error(`seeding failed: ${JSON.stringify(out)}`);
  console.log(`list_conversations of ${out.n} conversations with previews through the bridge: median ` +
    `${out.median.toFixed(0)} ms over 7 calls (min ${out.min.toFixed(0)}, max ${out.max.toFixed(0)}); target <= 100 ms`);
} finally {
  await app.close();
}

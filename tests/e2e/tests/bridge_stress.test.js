// The script bridge under load: thousands of calls answered out of order from worker threads while
// events stream, a call held past the window side's idle release of its script context, hidden
// views working beside the page, and reloads with answers still on their way. The program must
// stay up and every call of the page that made it must settle with exactly its own value.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch } from '../harness.js';

let app;
before(async () => {
  app = await launch();
  await app.driver.manage().setTimeouts({ script: 300_000 });
});
after(async () => { await app?.close(); });

// Runs in the page: `calls` calls answered after random delays up to `spread` ms, while events
// stream on a listener; resolves with what came back.
const storm = `
  const [calls, spread, tag, done] = arguments;
  const B = window.__LUMADRIFT__;
  let events = 0, streaming = true;
  const handler = B.transformCallback(() => { events++; });
  (async () => {
    const eventId = await B.invoke('plugin:event|listen', { event: 'e2e-stream', target: { kind: 'Any' }, handler });
    const stream = (async () => {
      while (streaming) await B.invoke('__e2e_emit', { event: 'e2e-stream', payloads: Array.from({ length: 50 }, (_, i) => tag + i) });
    })();
    const wrong = [];
    const answers = await Promise.all(Array.from({ length: calls }, (_, i) => {
      const value = { tag, i, text: 'é✓'.repeat(i % 7) };
      return B.invoke('__e2e_answer_later', { after_ms: Math.floor(Math.random() * spread), value }).then((v) => {
        if (!v || v.tag !== value.tag || v.i !== value.i || v.text !== value.text) wrong.push(i);
      });
    }));
    streaming = false;
    await stream;
    await B.invoke('plugin:event|unlisten', { event: 'e2e-stream', eventId });
    return { settled: answers.length, wrong, events };
  })().then(done, (e) => done({ error: String(e) }));`;

const ready = () => app.driver.wait(() => app.driver.executeScript(
  'return !!window.__LUMADRIFT__ && !!document.querySelector("[data-app-state=ready]")'), 60_000);

test('thousands of calls answered out of order from worker threads, with events streaming, hidden views at work and a second window', async () => {
  const second = await launch();
  try {
    await second.driver.manage().setTimeouts({ script: 300_000 });
    const probes = Promise.all([0, 1, 2].map(() => app.invoke('__e2e_wvf_probe')));
    const [got, other] = await Promise.all([
      app.driver.executeAsyncScript(storm, 4000, 400, 'a'),
      second.driver.executeAsyncScript(storm, 2000, 400, 'b'),
    ]);
    for (const [result, calls] of [[got, 4000], [other, 2000]]) {
      assert.equal(result.error, undefined);
      assert.equal(result.settled, calls);
      assert.deepEqual(result.wrong, []);
      assert.ok(result.events > 0, 'no event arrived');
    }
    for (const probe of await probes) assert.equal(probe.ok, true, JSON.stringify(probe));
  } finally {
    await second.close();
  }
});

test('a call held past the idle release of the window side\'s script context still answers', async () => {
  // WebKit drops its window-side script context after ten idle seconds and makes a new one for the
  // next message: the held call is answered after that, with a later call in between.
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const B = window.__LUMADRIFT__;
    const held = B.invoke('__e2e_answer_later', { after_ms: 14000, value: 'held' });
    setTimeout(() => {
      Promise.all([held, B.invoke('__e2e_echo', { later: true })]).then(done, (e) => done({ error: String(e) }));
    }, 12000);`);
  assert.deepEqual(got, ['held', { later: true }]);
  // And again once that context has gone idle in turn, the answer arriving with nothing else in flight.
  assert.deepEqual(await app.invoke('__e2e_answer_later', { after_ms: 12000, value: 2 }), { ok: true, value: 2 });
});

test('answers still on their way when the page reloads are dropped, and the new page gets only its own', async () => {
  for (let round = 0; round < 3; round++) {
    await app.driver.executeScript(`
      const B = window.__LUMADRIFT__;
      for (let i = 0; i < 500; i++) B.invoke('__e2e_answer_later', { after_ms: 50 + (i % 40) * 25, value: { stale: i } });`);
    await app.driver.navigate().refresh();
    await ready();
    const got = await app.driver.executeAsyncScript(storm, 1000, 600, `r${round}`);
    assert.equal(got.error, undefined);
    assert.equal(got.settled, 1000);
    assert.deepEqual(got.wrong, []);
  }
  assert.deepEqual(await app.invoke('__e2e_echo', { alive: true }), { ok: true, value: { alive: true } });
});

// The script bridge: invokes answered by the core or refused by the permission set, and events
// from the core reaching the page's listeners in order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { binary, launch } from '../harness.js';

let app;
before(async () => { app = await launch(); });
after(async () => { await app?.close(); });

test('an invoke round trip resolves with the value and rejects with exactly the error', async () => {
  const value = { text: 'héllo ✓', n: 3, list: [1, null, { deep: true }] };
  assert.deepEqual(await app.invoke('__e2e_echo', value), { ok: true, value });
  assert.deepEqual(await app.invoke('__e2e_reject', { error: 'Conversation not found' }),
    { ok: false, error: 'Conversation not found' });
  const structured = { code: 'wrongPassphrase', message: 'no' };
  assert.deepEqual(await app.invoke('__e2e_reject', { error: structured }), { ok: false, error: structured });
  // App commands go to the core's dispatcher, which names what it does not know.
  const unknown = await app.invoke('e2e_no_such_command');
  assert.equal(unknown.ok, false);
  assert.match(String(unknown.error), /e2e_no_such_command/);
});

test('the window is restyled only when the page asks for another theme than it has', async () => {
  const changes = async () => (await app.invoke('__e2e_theme_changes')).value;
  const setTheme = (value) => app.invoke('plugin:window|set_theme', { value });
  assert.equal(await changes(), 0);
  // Every start of the page asks to follow the desktop, which the window already does.
  await app.driver.navigate().refresh();
  await app.driver.wait(() => app.driver.executeScript(
    'return !!window.__LUMADRIFT__ && !!document.querySelector("[data-app-state=ready]")'), 30_000);
  assert.equal(await changes(), 0);
  for (const [value, expected] of [['dark', 1], ['dark', 1], ['light', 2], [null, 3], [null, 3], ['dark', 4]]) {
    assert.deepEqual(await setTheme(value), { ok: true, value: null });
    assert.equal(await changes(), expected, `after asking for ${value}`);
  }
  await setTheme(null);
});

test('plugin commands outside the permission set are refused', async () => {
  assert.deepEqual(await app.invoke('plugin:window|set_title', { value: 'x' }),
    { ok: false, error: 'Command plugin:window|set_title not allowed by ACL' });
  assert.deepEqual(await app.invoke('plugin:process|exit', { code: 0 }),
    { ok: false, error: 'Command plugin:process|exit not allowed by ACL' });
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.12.0' });
  assert.deepEqual(await app.invoke('plugin:window|set_theme', { value: 'dark' }), { ok: true, value: null });
  const opened = await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
  assert.equal(opened.ok, false);
});

test('the file-system plugin writes inside the data folder only', async () => {
  fs.mkdirSync(path.join(app.dirs.appData, 'logs'), { recursive: true });
  const args = { path: 'logs/lumadrift-frontend-e2e.log', contents: 'line 1\n', options: { baseDir: 14, append: true } };
  assert.deepEqual(await app.invoke('plugin:fs|write_text_file', args), { ok: true, value: null });
  assert.deepEqual(await app.invoke('plugin:fs|write_text_file', { ...args, contents: 'line 2\n' }), { ok: true, value: null });
  assert.equal(fs.readFileSync(path.join(app.dirs.appData, 'logs/lumadrift-frontend-e2e.log'), 'utf8'), 'line 1\nline 2\n');

  const outside = path.join(app.dirs.home, 'evil.txt');
  const refused = await app.invoke('plugin:fs|write_text_file', { path: outside, contents: 'x' });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /forbidden path/);
  const escape = await app.invoke('plugin:fs|write_text_file',
    { path: '../../home/evil.txt', contents: 'x', options: { baseDir: 14 } });
  assert.equal(escape.ok, false);
  assert.equal(fs.existsSync(outside), false);
});

test('events from the core reach the listeners in emit order', async () => {
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const B = window.__LUMADRIFT__;
    const seen = [];
    const handler = B.transformCallback((e) => seen.push(e));
    const tricky = 'é✓ "q" \\\\ \\' \\u2028 \\ud83d\\ude00 </script> \\n';
    // Events reach the page in emit order, so one emitted last on another listener comes after
    // anything emitted before it.
    let fences = 0;
    const fenceHandler = B.transformCallback(() => { fences++; });
    const fence = async () => {
      const want = fences + 1;
      await B.invoke('__e2e_emit', { event: 'e2e-fence', payloads: [0] });
      const until = Date.now() + 20000;
      while (fences < want && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
    };
    B.invoke('plugin:event|listen', { event: 'e2e-fence', target: { kind: 'Any' }, handler: fenceHandler }).then(() =>
      B.invoke('plugin:event|listen', { event: 'e2e-ping', target: { kind: 'Any' }, handler })).then(async (eventId) => {
      await B.invoke('__e2e_emit', { event: 'e2e-ping', payloads: [1, 2, { three: 3 }, 'four', tricky] });
      await B.invoke('__e2e_emit', { event: 'e2e-other', payloads: [99] });
      await fence();
      const before = seen.length;
      await B.invoke('plugin:event|unlisten', { event: 'e2e-ping', eventId });
      await B.invoke('__e2e_emit', { event: 'e2e-ping', payloads: [5] });
      await fence();
      done({ eventId, seen, before, after: seen.length });
    }, (e) => done({ error: e }));`);
  assert.equal(got.error, undefined);
  assert.equal(typeof got.eventId, 'number');
  assert.deepEqual(got.seen.map((e) => e.payload), [1, 2, { three: 3 }, 'four', 'é✓ "q" \\ \' \u2028 😀 </script> \n']);
  for (const e of got.seen) assert.deepEqual([e.event, e.id], ['e2e-ping', got.eventId]);
  assert.equal(got.after, got.before);
});

test('events that pile up while the page is busy arrive together, in order and once each', async () => {
  // The first event keeps the page busy while the core emits the rest: they must come in one
  // evaluation after it, not one task each, and none may be lost, doubled or reordered.
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const B = window.__LUMADRIFT__;
    const seen = [];
    let passes = 0, open = false;
    const handler = B.transformCallback((e) => {
      // Events of one evaluation are handled in one pass; its end runs the microtask.
      if (!open) { open = true; passes++; queueMicrotask(() => { open = false; }); }
      seen.push(e.payload);
      if (seen.length === 1) { const end = performance.now() + 300; while (performance.now() < end); }
    });
    // Events reach the page in emit order: once one emitted after the burst on another listener has
    // come, every event of the burst (and any copy of one) has come before it.
    let fenced = false;
    const fenceHandler = B.transformCallback(() => { fenced = true; });
    B.invoke('plugin:event|listen', { event: 'e2e-burst-end', target: { kind: 'Any' }, handler: fenceHandler }).then(() =>
      B.invoke('plugin:event|listen', { event: 'e2e-burst', target: { kind: 'Any' }, handler })).then(async (eventId) => {
      await B.invoke('__e2e_emit', { event: 'e2e-burst', payloads: Array.from({ length: 2000 }, (_, i) => i) });
      await B.invoke('__e2e_emit', { event: 'e2e-burst-end', payloads: [0] });
      const until = Date.now() + 20000;
      while (!fenced && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      await B.invoke('plugin:event|unlisten', { event: 'e2e-burst', eventId });
      done({ seen, passes });
    }, (e) => done({ error: e }));`);
  assert.equal(got.error, undefined);
  assert.deepEqual(got.seen, Array.from({ length: 2000 }, (_, i) => i));
  assert.ok(got.passes <= 3, `${got.passes} deliveries`);
});

test('large answers arrive whole and in their places among the answers around them', async () => {
  // Answers above the reply's size reach the page's process through shared memory beside their
  // reply; each call must still settle with exactly its value, and in the order the core answered.
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const B = window.__LUMADRIFT__;
    const big = { text: 'é✓ "quoted" \\u2028 \\ud83d\\ude00'.repeat(40000) + 'end', list: Array.from({ length: 5000 }, (_, i) => i) };
    const error = { code: 'big', message: 'x'.repeat(400000) };
    const order = [];
    Promise.all([
      B.invoke('__e2e_echo', { n: 1 }).then((v) => order.push(v.n)),
      B.invoke('__e2e_echo', { n: 2, big }).then((v) => { order.push(v.n); return v.big; }),
      B.invoke('__e2e_echo', { n: 3 }).then((v) => order.push(v.n)),
      B.invoke('__e2e_reject', { error }).then(() => 'resolved', (e) => { order.push(4); return e; }),
      B.invoke('__e2e_echo', { n: 5, big }).then((v) => order.push(v.n)),
      B.invoke('__e2e_echo', { n: 6 }).then((v) => order.push(v.n)),
    ]).then(([, echoed, , rejected]) => done({ order, receiver: window.__LUMADRIFT_RECEIVER__ === true,
        text: echoed.text === big.text, list: JSON.stringify(echoed.list) === JSON.stringify(big.list),
        rejected: rejected.code === error.code && rejected.message === error.message }),
      (e) => done({ error: String(e) }));`);
  assert.equal(got.error, undefined);
  // The program's build puts the receiver beside it: without it this would test the plain reply.
  assert.equal(got.receiver, true);
  assert.deepEqual(got.order, [1, 2, 3, 4, 5, 6]);
  assert.ok(got.text && got.list, 'the large answer arrived changed');
  assert.ok(got.rejected, 'the large rejection arrived changed');
});

test('an answer sent ahead in pieces settles once with all its elements, in order among the answers around it', async () => {
  // A long array may come in pieces (the first in shared memory here) before its answer; the call
  // settles with the pieces' elements followed by the answer's, and a rejection drops the pieces.
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const B = window.__LUMADRIFT__;
    const long = Array.from({ length: 40000 }, (_, i) => 'row ' + i + ' é✓ \u2028');
    const order = [];
    Promise.all([
      B.invoke('__e2e_echo', { n: 1 }).then((v) => order.push(v.n)),
      B.invoke('__e2e_pieces', { pieces: [long.slice(0, 30000), long.slice(30000, 39999)], value: long.slice(39999) })
        .then((v) => { order.push(2); return v; }),
      B.invoke('__e2e_pieces', { pieces: [[1], [2]], error: 'no list' }).then(() => 'resolved', (e) => { order.push(3); return e; }),
      B.invoke('__e2e_pieces', { pieces: [], value: [] }).then((v) => { order.push(4); return v; }),
      B.invoke('__e2e_echo', { n: 5 }).then((v) => order.push(v.n)),
    ]).then(([, list, rejected, empty]) => done({ order, same: JSON.stringify(list) === JSON.stringify(long),
        rejected, empty }), (e) => done({ error: String(e) }));`);
  assert.equal(got.error, undefined);
  assert.deepEqual(got.order, [1, 2, 3, 4, 5]);
  assert.ok(got.same, 'the pieces and the answer did not make the list');
  assert.equal(got.rejected, 'no list');
  assert.deepEqual(got.empty, []);
});

test('long lists of rows of strings arrive in pieces exactly as their parse gives them', async () => {
  // The receiver reads such lists into one text of values and the page builds the rows from parts of
  // it; rows it leaves to the parse (a "__proto__" member, a number) come the same way as before.
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const B = window.__LUMADRIFT__;
    const tricky = ['', 'plain', 'q"b\\\\s/\\b\\f\\n\\r\\t', 'é✓😀 中文', '\\u0000nul', '\\u2028\\u2029', '\\ud83d\\ude00'.repeat(3)];
    // Members in the order the core writes them (its objects keep their names sorted).
    const row = (i) => ({ '7': 'seven', ...(i % 3 ? { active_message_id: 'm' + i } : {}), constructor: 'c' + i,
      id: 'row ' + i, last_message: tricky[i % tricky.length] + ' ' + 'x'.repeat(i % 97), 'ключ': tricky[(i + 1) % 7] });
    const rows = (from, to) => Array.from({ length: to - from }, (_, k) => row(from + k));
    const odd = [JSON.parse('{"__proto__":"own","id":"p"}'), { count: 1, id: 'n' }];
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b) &&
      a.every((r, i) => Object.getPrototypeOf(r) === Object.prototype && Object.keys(r).join() === Object.keys(b[i]).join());
    (async () => {
      const list = await B.invoke('__e2e_pieces', { pieces: [rows(0, 3000), rows(3000, 6000)], value: rows(6000, 9000) });
      const mixed = await B.invoke('__e2e_pieces', { pieces: [rows(0, 3000), odd.concat(rows(0, 3000))], value: rows(0, 3000) });
      return { list: same(list, rows(0, 9000)), mixed: same(mixed, rows(0, 3000).concat(odd, rows(0, 3000), rows(0, 3000))),
        own: Object.prototype.hasOwnProperty.call(mixed[3000], '__proto__') && mixed[3000].__proto__ === 'own',
        receiver: window.__LUMADRIFT_RECEIVER__ === true };
    })().then(done, (e) => done({ error: String(e) }));`);
  assert.equal(got.error, undefined);
  assert.equal(got.receiver, true);
  assert.ok(got.list, 'the rows read in parts differ from their parse');
  assert.ok(got.mixed && got.own, 'rows left to the parse arrived changed');
});

test('an answer the receiver hands to the page reaches it once, and the next ones too', async () => {
  // Each arrival is parsed once: counting the parses of texts that carry a marker counts arrivals.
  // A second hand-over, as a script, would come after the call had settled; the later round trips
  // leave it time to come.
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const B = window.__LUMADRIFT__;
    const parse = JSON.parse;
    const seen = {};
    JSON.parse = function (text, ...rest) {
      const marker = typeof text === 'string' && /answer-once-(\\d)/.exec(text);
      if (marker) seen[marker[1]] = (seen[marker[1]] ?? 0) + 1;
      return parse.call(this, text, ...rest);
    };
    (async () => {
      for (const n of [1, 2, 3]) await B.invoke('__e2e_echo', { marker: 'answer-once-' + n });
      for (let i = 0; i < 5; i++) await B.invoke('__e2e_echo', { n: i });
      await new Promise((r) => setTimeout(r, 300));
    })().then(() => { JSON.parse = parse; done({ seen, receiver: window.__LUMADRIFT_RECEIVER__ === true }); },
      (e) => { JSON.parse = parse; done({ error: String(e) }); });`);
  assert.equal(got.error, undefined);
  assert.equal(got.receiver, true);
  assert.deepEqual(got.seen, { 1: 1, 2: 1, 3: 1 });
});

test('a sub-frame cannot invoke, even by posting to the message handler itself', async () => {
  const frame = await app.driver.executeScript(`
    const f = document.createElement('iframe');
    f.setAttribute('sandbox', 'allow-scripts');
    document.body.appendChild(f);
    return f;`);
  await app.driver.switchTo().frame(frame);
  let got;
  try {
    got = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumadrift;
      if (!h) return done({ handler: false });
      const post = (message) => Promise.race([
        h.postMessage(message).then((v) => (typeof v === 'string' ? JSON.parse(v) : v), (e) => ({ thrown: String(e) })),
        new Promise((r) => setTimeout(() => r('unsettled'), 20000))]);
      Promise.all([
        post({ cmd: '__e2e_echo', args: '{"x":1}' }),
        post({ cmd: '__e2e_echo', args: { x: 1 } }),
        post({ cmd: 'plugin:app|version', args: '{}', token: 'guess' }),
      ]).then((answers) => done({ bridge: typeof window.__LUMADRIFT__, answers }));`);
  } finally {
    await app.driver.switchTo().defaultContent();
  }
  if (got.handler === false) return;  // the frame has no handler at all: nothing to refuse
  assert.equal(got.bridge, 'undefined');
  for (const answer of got.answers)
    assert.deepEqual(answer, { ok: false, error: "the command bridge answers only the program's own page" });
  // The page itself still reaches the core.
  assert.deepEqual(await app.invoke('__e2e_echo', { x: 1 }), { ok: true, value: { x: 1 } });
});

test('an argument that is not JSON rejects at once with the reason', async () => {
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const B = window.__LUMADRIFT__;
    const cyclic = { name: 'loop' };
    cyclic.self = cyclic;
    const cases = {
      fn: { onDone() {} },
      symbol: { tag: Symbol('x') },
      node: { el: document.body },
      cycle: cyclic,
      whole: () => 1,
      options: 'options',
    };
    const settle = (p) => Promise.race([
      p.then((v) => ({ resolved: v }), (e) => ({ rejected: e })),
      new Promise((r) => setTimeout(() => r('unsettled'), 20000))]);
    (async () => {
      const out = {};
      for (const [name, args] of Object.entries(cases))
        out[name] = await settle(name === 'options'
          ? B.invoke('__e2e_echo', {}, { headers: { f: () => 1 } })
          : B.invoke('__e2e_echo', args));
      // What JSON leaves out stays left out, and bytes travel as numbers.
      out.plain = await settle(B.invoke('__e2e_echo', { gone: undefined, bytes: new Uint8Array([1, 255]), when: new Date(0) }));
      done(out);
    })();`);
  const reasons = {
    fn: /^invalid arguments field "onDone" for command __e2e_echo: a function is not JSON$/,
    symbol: /^invalid arguments field "tag" for command __e2e_echo: a symbol is not JSON$/,
    node: /^invalid arguments field "el" for command __e2e_echo: a DOM node is not JSON$/,
    cycle: /^invalid arguments for command __e2e_echo: it refers to itself$/,
    whole: /^invalid arguments for command __e2e_echo: a function is not JSON$/,
    options: /^invalid options field "f" for command __e2e_echo: a function is not JSON$/,
  };
  for (const [name, reason] of Object.entries(reasons)) {
    assert.equal(typeof got[name]?.rejected, 'string', `${name}: ${JSON.stringify(got[name])}`);
    assert.match(got[name].rejected, reason);
  }
  assert.deepEqual(got.plain, { resolved: { bytes: [1, 255], when: '1970-01-01T00:00:00.000Z' } });
});

test('file reads come back as Base64 and stop at the cap', async () => {
  const dir = path.join(app.dirs.appData, 'reads');
  fs.mkdirSync(dir, { recursive: true });
  const bytes = Buffer.from([0, 1, 2, 250, 255, 10]);
  fs.writeFileSync(path.join(dir, 'small.bin'), bytes);
  const big = path.join(dir, 'big.bin');
  fs.closeSync(fs.openSync(big, 'w'));
  fs.truncateSync(big, 32 * 1024 * 1024 + 1);  // sparse: costs no disk

  assert.deepEqual(await app.invoke('plugin:fs|read_file', { path: 'reads/small.bin', options: { baseDir: 14 } }),
    { ok: true, value: bytes.toString('base64') });
  const refused = await app.invoke('plugin:fs|read_file', { path: big });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /larger than the 32 MiB a read may return/);
  const text = await app.invoke('plugin:fs|read_text_file', { path: big });
  assert.equal(text.ok, false);
});

test('a page whose process has no receiver still gets its events and large answers whole', async () => {
  // The receiver lies beside the program: a copy of the program alone starts without it, and the
  // core then sends events as scripts and answers in their replies.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-alone-'));
  const program = path.join(folder, 'lumadrift');
  fs.copyFileSync(binary, program);
  fs.chmodSync(program, 0o755);
  const alone = await launch({ program });
  try {
    const got = await alone.driver.executeAsyncScript(`
      const done = arguments[0];
      const B = window.__LUMADRIFT__;
      const tricky = 'é✓ "q" \\\\ \\' \\u2028 \\ud83d\\ude00 </script>';
      const seen = [];
      let fenced = false;
      const handler = B.transformCallback((e) => seen.push(e.payload));
      const fenceHandler = B.transformCallback(() => { fenced = true; });
      (async () => {
        await B.invoke('plugin:event|listen', { event: 'e2e-fence', target: { kind: 'Any' }, handler: fenceHandler });
        await B.invoke('plugin:event|listen', { event: 'e2e-ping', target: { kind: 'Any' }, handler });
        await B.invoke('__e2e_emit', { event: 'e2e-ping', payloads: [1, tricky, { n: 3 }] });
        await B.invoke('__e2e_emit', { event: 'e2e-fence', payloads: [0] });
        const until = Date.now() + 20000;
        while (!fenced && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
        const big = tricky.repeat(30000);
        const echoed = await B.invoke('__e2e_echo', { big });
        return { receiver: window.__LUMADRIFT_RECEIVER__ === true, seen, tricky, whole: echoed.big === big };
      })().then(done, (e) => done({ error: String(e) }));`);
    assert.equal(got.error, undefined);
    assert.equal(got.receiver, false);
    assert.deepEqual(got.seen, [1, got.tricky, { n: 3 }]);
    assert.equal(got.tricky, 'é✓ "q" \\ \' \u2028 😀 </script>');
    assert.ok(got.whole, 'the large answer arrived changed');
  } finally {
    await alone.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

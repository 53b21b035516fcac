// The script bridge: invokes answered by the core or refused by the permission set, and events
// from the core reaching the page's listeners in order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launch } from '../harness.js';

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
    B.invoke('plugin:event|listen', { event: 'e2e-ping', target: { kind: 'Any' }, handler }).then(async (eventId) => {
      await B.invoke('__e2e_emit', { event: 'e2e-ping', payloads: [1, 2, { three: 3 }, 'four'] });
      await B.invoke('__e2e_emit', { event: 'e2e-other', payloads: [99] });
      const until = Date.now() + 5000;
      while (seen.length < 4 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      const before = seen.length;
      await B.invoke('plugin:event|unlisten', { event: 'e2e-ping', eventId });
      await B.invoke('__e2e_emit', { event: 'e2e-ping', payloads: [5] });
      await new Promise((r) => setTimeout(r, 200));
      done({ eventId, seen, before, after: seen.length });
    }, (e) => done({ error: e }));`);
  assert.equal(got.error, undefined);
  assert.equal(typeof got.eventId, 'number');
  assert.deepEqual(got.seen.map((e) => e.payload), [1, 2, { three: 3 }, 'four']);
  for (const e of got.seen) assert.deepEqual([e.event, e.id], ['e2e-ping', got.eventId]);
  assert.equal(got.after, got.before);
});

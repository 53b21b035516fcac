// The core's wiring as the page meets it: start-up prepares the data folder and the database, the
// command dispatcher answers, refuses unknown names and bad arguments with their exact texts, and
// closing the window runs the exit steps.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launch } from '../harness.js';

let app;
before(async () => { app = await launch(); });
after(async () => { await app?.close(); });

function backendLog() {
  const dir = path.join(app.dirs.appData, 'logs');
  if (!fs.existsSync(dir)) return '';
  return fs.readdirSync(dir)
    .filter((name) => name.startsWith('lumadrift-backend'))
    .map((name) => fs.readFileSync(path.join(dir, name), 'utf8'))
    .join('');
}

async function waitFor(predicate, what, ms = 15_000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

test('start-up prepares the data folder and logs its steps in order', async () => {
  for (const entry of ['data.db', 'data.local.db', 'logs', 'attachments/fetch', 'attachments/files'])
    assert.ok(fs.existsSync(path.join(app.dirs.appData, entry)), entry);
  assert.ok(fs.existsSync(path.join(app.dirs.cache, 'app.lumadrift.desktop', 'sync-stage')));
  await waitFor(() => backendLog().includes('Database seeded with default data'), 'the seed step');
  const log = backendLog();
  const steps = ['Application starting', 'Database path: ', 'Database initialized successfully',
    'Database seeded with default data', 'FTS backfill completed for 0 messages', 'Log level set to: info'];
  const positions = steps.map((s) => log.indexOf(s));
  for (const [i, p] of positions.entries()) assert.ok(p >= 0, `missing "${steps[i]}"`);
  assert.deepEqual([...positions].sort((a, b) => a - b), positions);
});

test('commands answer through the dispatcher', async () => {
  const locales = await app.invoke('get_system_locales');
  assert.equal(locales.ok, true);
  assert.ok(Array.isArray(locales.value));

  const conversations = await app.invoke('list_conversations');
  assert.deepEqual(conversations, { ok: true, value: [] });

  assert.deepEqual(await app.invoke('get_setting', { key: 'e2e_wiring' }), { ok: true, value: null });
  assert.deepEqual(await app.invoke('set_setting', { key: 'e2e_wiring', value: 'on' }), { ok: true, value: null });
  assert.deepEqual(await app.invoke('get_setting', { key: 'e2e_wiring' }), { ok: true, value: 'on' });
});

test('unknown commands and bad arguments are refused with their exact texts', async () => {
  assert.deepEqual(await app.invoke('no_such_command'), { ok: false, error: 'Command no_such_command not found' });
  assert.deepEqual(await app.invoke('List_conversations'), { ok: false, error: 'Command List_conversations not found' });
  assert.deepEqual(await app.invoke('get_setting', {}), {
    ok: false,
    error: 'invalid args `key` for command `get_setting`: command get_setting missing required key key',
  });
  const wrongType = await app.invoke('get_setting', { key: 42 });
  assert.equal(wrongType.ok, false);
  assert.match(wrongType.error, /^invalid args `key` for command `get_setting`: invalid type: integer `42`/);
});

test('closing the window runs the exit steps', async () => {
  await app.driver.close();
  await waitFor(() => backendLog().includes('Application exiting, cleaning up bash sessions'), 'the exit record');
});

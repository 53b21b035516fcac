// list_conversations through the page's bridge with 10,000 stored conversations, each with a 1.5 KB
// preview (about 15 MB of answer): the median of 7 calls, from the page's invoke to its parsed value,
// and beside it what the page itself spends of that: JSON.parse of the same text, and the
// conversation list's freeze before the store takes it (every row and the list, as lib/freezeJson does).
// The conversations are written into the program's database with sqlite3 between two starts when it
// is installed (seconds), else created through the bridge (many minutes).
// Usage (from bench/bridge_listing.sh): node bench/bridge_listing_page.mjs
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { launch } from '../tests/e2e/harness.js';
const COUNT = Number(process.env.LISTING_CONVERSATIONS ?? 10_000);
const BODY = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit. '.repeat(26);
const ready = `return !!document.querySelector('[data-app-state="ready"] [data-testid="main-pane"]')`;

function seedWithSqlite(appData) {
  const sql = `
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ${COUNT})
    INSERT INTO conversations (id, title, active_message_id, created_at, updated_at)
      SELECT printf('c%08d', i), 'Conversation ' || i, printf('m%08d', i),
             strftime('%Y-%m-%dT%H:%M:%f+00:00', 1700000000 + i, 'unixepoch'),
             strftime('%Y-%m-%dT%H:%M:%f+00:00', 1700000000 + i, 'unixepoch') FROM n;
    INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at)
      SELECT active_message_id, id, 'user', '${BODY}' || substr(id, 2), created_at, created_at
      FROM conversations WHERE id LIKE 'c%';
    INSERT INTO messages_fts (content, message_id, conversation_id)
      SELECT content, id, conversation_id FROM messages WHERE id LIKE 'm%';`;
  const r = spawnSync('sqlite3', [path.join(appData, 'data.db')], { input: sql, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3 seeding failed: ${r.stderr}`);
}

// The store's own listing of the same folder (bench/store_scale_fixture), the floor of the figure.
function storeListing(appData) {
  const fixture = process.env.LISTING_FIXTURE;
  if (!fixture) return null;
  const r = spawnSync(fixture, ['list', appData], { encoding: 'utf8' });
  return r.status === 0 ? JSON.parse(r.stdout).median : null;
}

let rawListing = null;
let app = await launch();
const useSqlite = spawnSync('sqlite3', ['-version']).status === 0;
if (useSqlite) {
  await app.driver.wait(() => app.driver.executeScript(ready), 60000);
  const dirs = app.dirs;
  await app.close({ keepDirs: true });
  seedWithSqlite(dirs.appData);
  rawListing = storeListing(dirs.appData);
  app = await launch({ dirs });
}
const { driver } = app;
try {
  await driver.wait(() => driver.executeScript(ready), 60000);
  await driver.manage().setTimeouts({ script: 900000 });
  const out = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [total, seed, body] = [arguments[0], arguments[1], arguments[2]];
    const B = window.__LUMADRIFT__;
    (async () => {
      for (let i = 0; seed && i < total; i += 10) {
        const batch = [];
        for (let j = i; j < Math.min(total, i + 10); j++) {
          batch.push(B.invoke('create_conversation', { req: { title: 'Conversation ' + j } }).then((c) =>
            B.invoke('create_message', { req: { conversation_id: c.id, sender_type: 'user', content: body + j } })));
        }
        await Promise.all(batch);
      }
      const median = (t) => t.sort((a, b) => a - b)[t.length >> 1];
      const times = [], parse = [], store = [];
      let n = 0;
      for (let k = 0; k < 7; k++) {
        const t0 = performance.now();
        const list = await B.invoke('list_conversations', {});
        times.push(performance.now() - t0);
        n = list.length;
        const text = JSON.stringify(list);
        const t1 = performance.now();
        JSON.parse(text);
        parse.push(performance.now() - t1);
        // The store freezes the rows and the list before immer takes them (lib/freezeJson).
        const t2 = performance.now();
        const frozen = Object.freeze({ conversations: Object.freeze(list) });
        for (const c of list) Object.freeze(c);
        store.push(performance.now() - t2);
        if (!Object.isFrozen(frozen)) throw new Error('not frozen');
      }
      const first = times[0];
      times.sort((a, b) => a - b);
      return { n, first, median: times[3], min: times[0], max: times[6], parse: median(parse), store: median(store),
               bytes: JSON.stringify(await B.invoke('list_conversations', {})).length };
    })().then(done, (e) => done(String(e)));`, COUNT, !useSqlite, BODY);
  if (typeof out === 'string' || out.n !== COUNT) throw new Error(`seeding failed: ${JSON.stringify(out)}`);
  console.log(`list_conversations of ${out.n} conversations with previews (${(out.bytes / 1e6).toFixed(1)} MB) ` +
    `through the bridge: median ${out.median.toFixed(0)} ms over 7 calls (min ${out.min.toFixed(0)}, ` +
    `max ${out.max.toFixed(0)}, the first ${out.first.toFixed(0)}; the store's own listing of the same folder: ` +
    `${rawListing === null ? 'not measured' : `${rawListing.toFixed(1)} ms`}); target <= 100 ms`);
  console.log(`  of which in the page: JSON.parse of the same text ${out.parse.toFixed(1)} ms, ` +
    `freezing it as the store does ${out.store.toFixed(1)} ms`);
} finally {
  await app.close();
}

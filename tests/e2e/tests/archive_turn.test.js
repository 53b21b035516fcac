// A turn in a conversation that holds an image archive, with the system's font folders hidden from
// the program (a private mount namespace with an empty file system over each): the archive's frames
// are drawn again for the request with the fonts compiled into the program, and the turn completes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { startFakeProvider, textOf } from '../fakeProvider.js';
import { launch, whyFontsCannotBeHidden } from '../harness.js';

let provider;
let app;
after(async () => {
  await app?.close();
  await provider?.close();
});

// Sends `content` and waits for the turn's end; returns the events seen as [name, payload].
async function turn(session, conversationId, content) {
  return session.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const input = arguments[0];
    const B = window.__LUMADRIFT__;
    const seen = [];
    (async () => {
      const ids = [];
      for (const event of ['chat-complete', 'chat-error']) {
        const handler = B.transformCallback((e) => seen.push([e.event, e.payload]));
        ids.push([event, await B.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler })]);
      }
      await B.invoke('send_message', input);
      const until = Date.now() + 60000;
      while (!seen.length && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
      for (const [event, eventId] of ids) await B.invoke('plugin:event|unlisten', { event, eventId });
      return seen;
    })().then(done, (e) => done([['thrown', String(e && e.message || e)]]));`,
  { conversationId, content, provider: 'custom_openai', model: 'fake-model', apiKey: 'k', baseUrl: provider.baseUrl,
    apiStyle: 'chat_completions' });
}

function sql(db, statement) {
  const run = spawnSync('sqlite3', [db], { input: statement, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr ?? String(run.error));
  return run.stdout.trim();
}

test('a turn over an image archive completes with the system font folders hidden', async (t) => {
  const why = whyFontsCannotBeHidden();
  if (why) {
    t.skip(`the font folders cannot be hidden: ${why}`);
    return;
  }
  provider = await startFakeProvider();
  app = await launch();
  const conv = await app.invoke('create_conversation', { req: { title: 'archived' } });
  assert.equal(conv.ok, true, JSON.stringify(conv));
  const conversationId = conv.value.id;
  provider.scripts.push({ deltas: [{ content: 'First answer.' }] });
  assert.deepEqual((await turn(app, conversationId, 'First question')).map(([e]) => e), ['chat-complete']);
  const { dirs } = app;
  await app.close({ keepDirs: true });
  app = null;

  // The conversation's earlier part as an archive record, stored as compaction keeps it: the
  // transcript and no frames, which are drawn again whenever the archive is sent.
  const db = path.join(dirs.appData, 'data.db');
  // The archive stands for the first question; the first answer is the first message kept.
  const kept = sql(db, `SELECT id FROM messages WHERE conversation_id = '${conversationId}' AND content = 'First answer.';`);
  const transcript = Array.from({ length: 3000 }, (_, i) => `[user] earlier line ${i}: the archived part of the talk.`)
    .join('\n');
  const archive = JSON.stringify({ shape: '', head_text: 'head', tail_text: 'tail', frames: [], chars_dropped: 0,
    provider: 'openai', source_text: transcript });
  sql(db, `INSERT INTO compactions (id, conversation_id, summary, first_kept_message_id, tokens_before, method,
    archive_json, created_at, updated_at) VALUES ('e2e-archive', '${conversationId}', 'Archived.', '${kept}', 1000,
    'snapcompact', '${archive.replace(/'/g, "''")}', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');`);

  app = await launch({ dirs, hideFonts: true });
  assert.equal(fs.readFileSync(path.join(dirs.root, 'fonts-seen'), 'utf8').trim(), '0', 'the font folders were not empty');
  provider.scripts.push({ deltas: [{ content: 'Second answer.' }] });
  const seen = await turn(app, conversationId, 'Second question');
  assert.deepEqual(seen.map(([e]) => e), ['chat-complete'], JSON.stringify(seen));
  assert.equal(seen[0][1].message.content, 'Second answer.');

  // The request carried the archive: its notice and at least one drawn frame.
  const sent = provider.requests.at(-1).messages;
  const boundary = sent.find((m) => textOf(m.content).includes('The earlier part of this conversation was compacted'));
  assert.ok(boundary, JSON.stringify(sent.map((m) => [m.role, textOf(m.content).slice(0, 120)])));
  const images = (Array.isArray(boundary.content) ? boundary.content : []).filter((p) => p.type === 'image_url');
  const logs = path.join(dirs.appData, 'logs');
  const log = fs.existsSync(logs) ? fs.readdirSync(logs).map((f) => fs.readFileSync(path.join(logs, f), 'utf8')).join('') : '';
  assert.ok(images.length > 0, `${JSON.stringify(boundary).slice(0, 500)}\n${log.split('\n').filter((l) => /compaction|archive|font/i.test(l)).join('\n')}`);
  assert.match(images[0].image_url.url, /^data:image\/png;base64,/);
});

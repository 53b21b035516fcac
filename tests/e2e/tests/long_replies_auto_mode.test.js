// A plain conversation in the window as a user holds it with a small local model: five short
// messages, long streamed replies of random words, the default Auto permission mode, and a judge
// check that finds the model unable to judge while the conversation goes on; a pause longer than
// the window side's idle release of its script context comes between two of the turns. The program
// must stay up and store every message and every reply whole.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { isJudgeRequest, startFakeProvider } from '../fakeProvider.js';
import { launch } from '../harness.js';
import { addLoopbackModel, user } from '../user.js';

let provider;
let app;
let u;

// Words of a tiny random model: the same every run.
function gibberish(seed, count) {
  let x = seed * 2654435761 % 4294967296 || 1;
  const next = () => { x = (x * 1103515245 + 12345) % 2147483648; return x; };
  const syllables = ['ka', 'lo', 'mi', 'zu', 're', 'tha', 'ng', 'é', 'qo', 'vi', '✓', 'xa'];
  return Array.from({ length: count }, (_, i) => {
    const n = 1 + (next() % 3);
    return (i ? ' ' : '') + Array.from({ length: n }, () => syllables[next() % syllables.length]).join('');
  });
}

const expected = [];

before(async () => {
  // The judge answers its capability check, some seconds after it is asked, with words instead of
  // a verdict: the model is found unable to judge while the first replies stream.
  provider = await startFakeProvider({ title: 'Small talk', verdict: 'ka lo mi zu', verdictDelayMs: 3000 });
  app = await launch();
  u = user(app, 'long-replies');
  await addLoopbackModel(app, provider);
  await u.pickModel('fake-model', 'Fake Model');
});
after(async () => {
  await app?.close();
  await provider?.close();
});

// The conversation's messages as the store holds them, oldest first.
async function stored() {
  const conversations = await app.invoke('list_conversations');
  assert.equal(conversations.ok, true, JSON.stringify(conversations));
  const messages = [];
  for (const { id } of conversations.value) {
    const listed = await app.invoke('list_messages_by_conversation', { conversationId: id });
    assert.equal(listed.ok, true, JSON.stringify(listed));
    messages.push(...listed.value);
  }
  return messages.sort((x, y) => (x.created_at < y.created_at ? -1 : x.created_at > y.created_at ? 1 : 0));
}
const contents = (messages, type) => messages.filter((m) => m.sender_type === type).map((m) => m.content);

// And as the database file holds them once the program has closed.
function onDisk(dirs, type) {
  const db = path.join(dirs.appData, 'data.db');
  const run = spawnSync('sqlite3', ['-json', db], { encoding: 'utf8', input:
    `SELECT content FROM messages WHERE sender_type = '${type}' AND deleted_at IS NULL ORDER BY created_at;` });
  assert.equal(run.status, 0, run.stderr ?? String(run.error));
  return JSON.parse(run.stdout.trim() || '[]').map((m) => m.content);
}

test('five messages with long streamed replies in Auto mode, the judge unable to judge: every reply is stored', async () => {
  const lengths = [15, 320, 120, 260, 80];
  const userTexts = lengths.map((_, i) => `Message ${i + 1}`);
  for (const [turn, length] of lengths.entries()) {
    const words = gibberish(turn + 1, length);
    expected.push(words.join(''));
    provider.scripts.push({ deltas: words.map((content) => ({ content })), delayMs: 15 });
    await u.send(userTexts[turn]);
    let last = [];
    await u.waitFor(async () => {
      last = await stored();
      const replies = contents(last, 'model');
      return replies.length === turn + 1 && replies[turn] === expected[turn];
    }, `reply ${turn + 1} was not stored whole`, 120_000).catch((e) => {
      throw new Error(`${e.message}; stored: ${JSON.stringify(last.map((m) => [m.sender_type, m.content.slice(0, 40)]))}`);
    });
    if (turn === 2) await app.driver.sleep(12_000);
  }
  assert.ok(provider.reviews.some(isJudgeRequest), 'the judge was never asked');
  const messages = await stored();
  assert.deepEqual(contents(messages, 'user'), userTexts);
  assert.deepEqual(contents(messages, 'model'), expected);
  // The window still answers, and the file holds it all once the program has closed.
  assert.deepEqual(await app.invoke('__e2e_echo', { alive: true }), { ok: true, value: { alive: true } });
  const { dirs } = app;
  await app.close({ keepDirs: true });
  app = null;
  assert.deepEqual(onDisk(dirs, 'user'), userTexts);
  assert.deepEqual(onDisk(dirs, 'model'), expected);
  fs.rmSync(dirs.root, { recursive: true, force: true });
});

// A chat turn in the real window: the page sends a message through the bridge to an
// OpenAI-compatible provider on a loopback port, receives the streamed events in order, stops a
// long stream, regenerates, and reads the stored reply, its reasoning and its steps back.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startFakeProvider } from '../fakeProvider.js';
import { launch } from '../harness.js';

// The fake provider: each request takes the next script (see fakeProvider.js).
let provider;
let scripts;
let requests;
let baseUrl;
let app;

before(async () => {
  provider = await startFakeProvider();
  ({ scripts, requests, baseUrl } = provider);
  app = await launch();
});
after(async () => {
  await app?.close();
  await provider?.close();
});

// Runs `body` in the page with listeners on the turn's events; resolves with what it returns and
// the events seen (as [name, payload]) once `until(events)` holds.
const TURN_EVENTS = ['chat-stream', 'reasoning-started', 'chat-stream-reasoning', 'chat-complete', 'chat-error',
  'generation-stopped'];

async function inPage(script, args) {
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [events, input] = [arguments[0], arguments[1]];
    const B = window.__LUMADRIFT__;
    const seen = [];
    const wait = async (pred, ms = 15000) => {
      const until = Date.now() + ms;
      while (!pred() && Date.now() < until) await new Promise((r) => setTimeout(r, 5));
      return pred();
    };
    (async () => {
      const ids = [];
      for (const event of events) {
        const handler = B.transformCallback((e) => seen.push([e.event, e.payload, performance.now()]));
        ids.push([event, await B.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler })]);
      }
      const result = await (async () => { ${script} })();
      for (const [event, eventId] of ids) await B.invoke('plugin:event|unlisten', { event, eventId });
      return { result, seen };
    })().then(done, (e) => done({ error: String(e && e.message || e) }));`, TURN_EVENTS, args);
}

let conversationId;

test('a sent message streams its reply in order and is stored with its reasoning', async () => {
  const conv = await app.invoke('create_conversation', { req: { title: 'e2e chat' } });
  assert.equal(conv.ok, true, JSON.stringify(conv));
  conversationId = conv.value.id;
  scripts.push({ deltas: [{ reasoning_content: 'thinking it over' }, { content: 'Hel' }, { content: 'lo!' }] });

  const got = await inPage(`
    const sent = await B.invoke('send_message', input);
    await wait(() => seen.some(([e]) => e === 'chat-complete' || e === 'chat-error'));
    return sent;`, { conversationId, content: 'Say hello', provider: 'custom_openai', model: 'fake-model',
    apiKey: 'k', baseUrl, apiStyle: 'chat_completions' });
  assert.equal(got.error, undefined, got.error);
  assert.equal(got.result.content, 'Say hello');
  assert.deepEqual(got.seen.map(([e]) => e),
    ['reasoning-started', 'chat-stream-reasoning', 'chat-stream', 'chat-stream', 'chat-complete']);
  assert.deepEqual(got.seen.filter(([e]) => e === 'chat-stream').map(([, p]) => p.content), ['Hel', 'lo!']);
  const complete = got.seen.at(-1)[1];
  assert.equal(complete.conversation_id, conversationId);
  assert.equal(complete.message.content, 'Hello!');
  assert.equal(complete.message.parent_id, got.result.id);
  assert.ok(JSON.stringify(requests.at(-1).messages.at(-1)).includes('Say hello'));

  const steps = await app.invoke('get_message_steps', { messageId: complete.message.id });
  assert.equal(steps.ok, true, JSON.stringify(steps));
  assert.ok(steps.value.some((s) => s.content === 'thinking it over'), JSON.stringify(steps.value));
});

test('a long stream stops within 200 ms and a regenerate answers the same message again', async () => {
  scripts.push({ deltas: [{ content: 'partial' }], stall: true });
  const stopped = await inPage(`
    const sent = await B.invoke('send_message', input);
    await wait(() => seen.some(([e]) => e === 'chat-stream'));
    const t0 = performance.now();
    const found = await B.invoke('stop_generation', { conversationId: input.conversationId });
    await wait(() => seen.some(([e]) => e === 'chat-complete'));
    const end = seen.find(([e]) => e === 'chat-complete');
    return { sent, found, elapsed: end ? end[2] - t0 : null };`, { conversationId, content: 'Tell a long story',
    provider: 'custom_openai', model: 'fake-model', apiKey: 'k', baseUrl, apiStyle: 'chat_completions' });
  assert.equal(stopped.error, undefined, stopped.error);
  assert.equal(stopped.result.found, true);
  assert.ok(stopped.result.elapsed !== null && stopped.result.elapsed < 200, `stop took ${stopped.result.elapsed} ms`);
  const names = stopped.seen.map(([e]) => e);
  assert.ok(names.includes('generation-stopped'));
  const partial = stopped.seen.find(([e]) => e === 'chat-complete')[1];
  assert.equal(partial.message.content, 'partial');

  scripts.push({ deltas: [{ content: 'Once upon a time.' }] });
  const regen = await inPage(`
    const r = await B.invoke('regenerate_message', input);
    await wait(() => seen.some(([e]) => e === 'chat-complete'));
    return r;`, { conversationId, messageId: partial.message.id, provider: 'custom_openai', model: 'fake-model',
    apiKey: 'k', baseUrl, apiStyle: 'chat_completions' });
  assert.equal(regen.error, undefined, regen.error);
  assert.equal(regen.result, null);
  const fresh = regen.seen.find(([e]) => e === 'chat-complete')[1].message;
  assert.equal(fresh.content, 'Once upon a time.');
  assert.equal(fresh.parent_id, stopped.result.sent.id);

  const listed = await app.invoke('list_messages_by_conversation', { conversationId });
  assert.equal(listed.ok, true, JSON.stringify(listed));
  const contents = listed.value.map((m) => m.content);
  for (const text of ['Say hello', 'Hello!', 'Tell a long story', 'Once upon a time.']) {
    assert.ok(contents.includes(text), `${text} not stored: ${JSON.stringify(contents)}`);
  }
  // The stopped reply stays beside the new one, as a branch of the same user message.
  const groups = await app.invoke('get_sibling_groups', { conversationId });
  assert.equal(groups.ok, true, JSON.stringify(groups));
  const branch = groups.value.find((g) => g.parent_id === stopped.result.sent.id);
  assert.ok(branch, JSON.stringify(groups.value));
  assert.deepEqual(new Set(branch.message_ids), new Set([partial.message.id, fresh.id]));
});

// Turn preparation in the real window: a message sent through the bridge to an OpenAI-compatible
// provider on a loopback port reaches the model with the turn's system prompt and history, and the
// reply's turn gives the untitled conversation its generated title ("conversation-updated").
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { isJudgeRequest, isTitleRequest, textOf } from '../fakeProvider.js';
import { launch } from '../harness.js';

const requests = [];
let server;
let baseUrl;
let app;

function chunk(delta, finish = null) {
  return `data: ${JSON.stringify({ id: 'c', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
}

before(async () => {
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const parsed = JSON.parse(body || '{}');
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      if (isJudgeRequest(parsed)) {
        // The auto-mode judge's capability check: a verdict, kept out of the turn's requests.
        res.write(chunk({ content: '{"risk_level":"high","user_authorization":"unknown","outcome":"deny","rationale":"x"}' }));
        res.write(chunk({}, 'stop'));
        res.end('data: [DONE]\n\n');
        return;
      }
      requests.push(parsed);
      const isTitle = isTitleRequest(parsed);
      res.write(chunk({ content: isTitle ? '"Postgres API connection."' : 'Use a connection pool.' }));
      res.write(chunk({}, 'stop'));
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}`;
  app = await launch();
});

after(async () => {
  await app?.close();
  server?.closeAllConnections?.();
  await new Promise((resolve) => server?.close(resolve));
});

test('the first reply of an untitled conversation gives it a generated title', async () => {
  const conv = await app.invoke('create_conversation', { req: { title: '' } });
  assert.equal(conv.ok, true, JSON.stringify(conv));
  const conversationId = conv.value.id;

  const got = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const input = arguments[0];
    const B = window.__LUMADRIFT__;
    const seen = [];
    const wait = async (pred, ms = 20000) => {
      const until = Date.now() + ms;
      while (!pred() && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
      return pred();
    };
    (async () => {
      const ids = [];
      for (const event of ['chat-complete', 'chat-error', 'conversation-updated']) {
        const handler = B.transformCallback((e) => seen.push([e.event, e.payload]));
        ids.push([event, await B.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler })]);
      }
      await B.invoke('send_message', input);
      await wait(() => seen.some(([e]) => e === 'chat-error') ||
        (seen.some(([e]) => e === 'chat-complete') && seen.some(([e]) => e === 'conversation-updated')));
      for (const [event, eventId] of ids) await B.invoke('plugin:event|unlisten', { event, eventId });
      return seen;
    })().then(done, (e) => done({ error: String(e && e.message || e) }));`,
  { conversationId, content: 'how do I connect postgres to my API', provider: 'custom_openai', model: 'fake-model',
    apiKey: 'k', baseUrl, apiStyle: 'chat_completions', systemPrompt: 'Be brief.' });
  assert.equal(got.error, undefined, got.error);
  const names = got.map(([e]) => e);
  assert.ok(!names.includes('chat-error'), JSON.stringify(got));
  const updated = got.find(([e]) => e === 'conversation-updated');
  assert.ok(updated, JSON.stringify(got));
  assert.deepEqual(updated[1], { conversation_id: conversationId, title: 'Postgres API connection' });

  const stored = await app.invoke('get_conversation', { id: conversationId });
  assert.equal(stored.ok, true, JSON.stringify(stored));
  assert.equal(stored.value.title, 'Postgres API connection');

  const turn = requests.find((r) => !isTitleRequest(r));
  const system = turn.messages[0];
  assert.equal(system.role, 'system');
  assert.ok(textOf(system.content).startsWith('Be brief.\n\nYou are running on model custom_openai/fake-model'),
    textOf(system.content));
  assert.equal(textOf(turn.messages.at(-1).content), 'how do I connect postgres to my API');
  const title = requests.find((r) => r !== turn);
  assert.equal(textOf(title.messages.at(-1).content),
    'Generate a title for this conversation:\n\nhow do I connect postgres to my API');
});

test('a turn whose agent cannot be created reports it once, frees the conversation and leaves the title empty',
  async () => {
    const conv = await app.invoke('create_conversation', { req: { title: '' } });
    assert.equal(conv.ok, true, JSON.stringify(conv));
    const conversationId = conv.value.id;
    const before = requests.length;

    const got = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const input = arguments[0];
      const B = window.__LUMADRIFT__;
      const seen = [];
      (async () => {
        const ids = [];
        for (const event of ['chat-complete', 'chat-error', 'conversation-updated']) {
          const handler = B.transformCallback((e) => seen.push([e.event, e.payload]));
          ids.push([event, await B.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler })]);
        }
        const errorsSeen = async (n) => {
          const until = Date.now() + 20000;
          while (seen.filter(([e]) => e === 'chat-error').length < n && Date.now() < until) {
            await new Promise((r) => setTimeout(r, 10));
          }
        };
        await B.invoke('send_message', input);
        await errorsSeen(1);
        // The turn gives its conversation back before it reports the error: a message sent at once
        // is taken.
        let again = null;
        try { again = await B.invoke('send_message', input); } catch (e) { again = { error: String(e) }; }
        await errorsSeen(2);
        for (const [event, eventId] of ids) await B.invoke('plugin:event|unlisten', { event, eventId });
        return { seen, again };
      })().then(done, (e) => done({ error: String(e && e.message || e) }));`,
    { conversationId, content: 'explain the borrow checker in detail', provider: 'no-such-provider',
      model: 'fake-model', apiKey: 'k', baseUrl, apiStyle: 'chat_completions' });
    assert.equal(got.error, undefined, got.error);
    assert.equal(got.again?.error, undefined, JSON.stringify(got.again));
    const errors = got.seen.filter(([e]) => e === 'chat-error');
    assert.equal(errors.length, 2, JSON.stringify(got.seen));
    assert.equal(errors[0][1].conversation_id, conversationId);
    assert.ok(errors[0][1].error.startsWith('Failed to create agent: '), errors[0][1].error);
    assert.ok(!got.seen.some(([e]) => e === 'chat-complete' || e === 'conversation-updated'), JSON.stringify(got.seen));
    assert.equal(requests.length, before);
    const stored = await app.invoke('get_conversation', { id: conversationId });
    assert.equal(stored.value.title, '');
  });

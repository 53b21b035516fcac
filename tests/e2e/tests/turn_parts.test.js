// What a turn hands its agent, in the real window: the default system prompt reaches the loopback
// model as its instructions, a message sent right after Stop is taken, a model that numbers its
// tool calls "call_0" in every round keeps every call of every turn, and what the agent edited and
// wrote is undone by restoring the turn, the model reads an attached file and a saved shell output
// through their references, and a large photo read by the tool reaches it fitted.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { chooseInFileDialog, imageSize, png } from '../desktop.js';
import { textOf, toolCall } from '../fakeProvider.js';
import { loopbackChat } from '../loopbackChat.js';

const chat = loopbackChat('turn-parts', { title: 'Turn parts' });
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ld-turn-parts-'));
after(() => fs.rmSync(folder, { recursive: true, force: true }));

const lastReplyHas = (text) =>
  `[...document.querySelectorAll('[data-sender]:not([data-sender="user"])')].at(-1)?.textContent.includes(${JSON.stringify(text)})`;

test('the default system prompt is the instructions, never a user message', async () => {
  const { provider, u } = chat;
  provider.scripts.push({ deltas: [{ content: 'Hi there.' }] });
  await u.send('Hello');
  await u.waitInPage(lastReplyHas('Hi there.'), 'the reply never arrived');
  const messages = provider.requests.at(-1).messages;
  assert.equal(messages[0].role, 'system');
  assert.ok(textOf(messages[0].content).startsWith('You are a helpful, harmless, and honest AI assistant.'));
  assert.equal(messages.filter((m) => m.role === 'system').length, 1);
  for (const m of messages) assert.ok(!textOf(m.content).includes('[System]:'), textOf(m.content).slice(0, 200));
});

test('a message sent as soon as Stop took effect is answered', async () => {
  const { provider, u } = chat;
  provider.scripts.push({ deltas: [{ content: 'Once upon' }], stall: true }, { deltas: [{ content: 'Short answer.' }] });
  await u.send('Tell a long story');
  await u.waitInPage(`document.body.innerText.includes("Once upon")`, 'the story never started');
  await u.clickCss('[data-stop-button]');
  await u.send('Just the end, please');
  await u.waitInPage(lastReplyHas('Short answer.'), 'the message after Stop was not answered');
  assert.ok(!(await chat.app.driver.executeScript('return document.body.innerText')).includes('already running'));
});

test('tool calls that reuse one id are all kept, in each turn', async () => {
  const { provider, u, app } = chat;
  fs.writeFileSync(path.join(folder, 'a.txt'), 'alpha');
  fs.writeFileSync(path.join(folder, 'b.txt'), 'beta');
  const read = (name) => ({ path: path.join(folder, name) });
  provider.scripts.push(toolCall('call_0', 'read', read('a.txt')), toolCall('call_0', 'read', read('b.txt')),
    { deltas: [{ content: 'Both read.' }] });
  await u.send('Read both files');
  await u.waitInPage(lastReplyHas('Both read.'), 'the first reply never arrived');
  provider.scripts.push(toolCall('call_0', 'read', read('a.txt')), { deltas: [{ content: 'Read again.' }] });
  await u.send('Read a again');
  await u.waitInPage(lastReplyHas('Read again.'), 'the second reply never arrived');

  const conversations = await app.invoke('list_conversations', {});
  assert.equal(conversations.ok, true, JSON.stringify(conversations));
  const conversationId = conversations.value[0].id;
  const listed = await app.invoke('list_messages_by_conversation', { conversationId });
  assert.equal(listed.ok, true, JSON.stringify(listed));
  const replies = listed.value.filter((m) => ['Both read.', 'Read again.'].includes(m.content));
  assert.equal(replies.length, 2, JSON.stringify(listed.value.map((m) => m.content)));
  const outputs = [];
  for (const reply of replies) {
    const steps = await app.invoke('get_message_steps', { messageId: reply.id });
    assert.equal(steps.ok, true, JSON.stringify(steps));
    outputs.push(steps.value.filter((s) => s.tool_name === 'read').map((s) => s.tool_output ?? ''));
  }
  assert.equal(outputs[0].length, 2, JSON.stringify(outputs));
  assert.ok(outputs[0][0].includes('alpha') && outputs[0][1].includes('beta'), JSON.stringify(outputs));
  assert.equal(outputs[1].length, 1, JSON.stringify(outputs));
  assert.ok(outputs[1][0].includes('alpha'), JSON.stringify(outputs));
});

test('restoring a turn undoes what the agent edited and wrote', async () => {
  const { provider, u, app } = chat;
  const conversations = await app.invoke('list_conversations', {});
  const conversationId = conversations.value[0].id;
  const mode = await app.invoke('update_conversation_settings', {
    conversationId,
    req: { permission_mode: 'yolo', working_directory: folder },
  });
  assert.equal(mode.ok, true, JSON.stringify(mode));
  const notes = path.join(folder, 'notes.txt');
  const created = path.join(folder, 'new.txt');
  const original = 'first line\r\nsecond line\r\nend \u00fc';
  fs.writeFileSync(notes, original);
  provider.scripts.push(toolCall('call_1', 'read', { path: notes }),
    toolCall('call_2', 'edit', { path: notes, old_string: 'second line', new_string: 'changed' }),
    toolCall('call_3', 'write', { path: created, content: 'brand new\n' }),
    { deltas: [{ content: 'Tidied.' }] });
  await u.send('Tidy my notes');
  await u.waitInPage(lastReplyHas('Tidied.'), 'the reply never arrived');
  assert.notEqual(fs.readFileSync(notes, 'utf8'), original);
  assert.equal(fs.readFileSync(created, 'utf8'), 'brand new\n');

  const listed = await app.invoke('list_messages_by_conversation', { conversationId });
  const asked = listed.value.filter((m) => m.content === 'Tidy my notes').at(-1);
  const history = await app.invoke('get_turn_file_history', { conversationId, userMessageId: asked.id });
  assert.equal(history.ok, true, JSON.stringify(history));
  assert.equal(history.value.length, 2, JSON.stringify(history.value));
  const restored = await app.invoke('restore_turn_files', { conversationId, userMessageId: asked.id });
  assert.equal(restored.ok, true, JSON.stringify(restored));
  assert.deepEqual(restored.value.failed, [], JSON.stringify(restored.value));
  assert.equal(fs.readFileSync(notes, 'utf8'), original);
  assert.equal(fs.existsSync(created), false);
});

/** The tool results of a request to the model, in order, as text. */
const toolResults = (request) => request.messages.filter((m) => m.role === 'tool').map((m) => textOf(m.content));
const allText = (request) => request.messages.map((m) => textOf(m.content)).join('\n');

test('the model reads an attached file and a saved shell output through their references', async () => {
  const { provider, u } = chat;
  const census = path.join(folder, 'census.csv');
  fs.writeFileSync(census, 'city,people\nOslo,700000\n');
  await u.clickCss('button[aria-label="Add files, images, or a prompt"]');
  await u.clickButton('File');
  await chooseInFileDialog('Open', census);
  await u.find('[data-composer-attachment="file"]');
  provider.scripts.push({ deltas: [{ content: 'Got your data.' }] });
  await u.send('Here is my data');
  await u.waitInPage(lastReplyHas('Got your data.'), 'the first reply never arrived');

  // Each call takes the reference the model was told about: the earlier attachment as listed in
  // the request, the shell's saved output as its notice names it.
  const listed = (request, scheme) =>
    [...allText(request).matchAll(new RegExp(`${scheme}://[^\\s"<>\\])]+`, 'g'))].map((m) => m[0]).find((r) => !r.endsWith('...'));
  provider.scripts.push(
    (request) => toolCall('call_r1', 'read', { path: listed(request, 'attachment') ?? 'attachment://missing' }),
    toolCall('call_b', 'bash', { command: 'seq 1 20000' }),
    (request) => toolCall('call_r2', 'read', {
      path: toolResults(request).map((r) => r.match(/tool-output:\/\/[^\s\]]+/)?.[0]).find(Boolean) ?? 'tool-output://missing',
      offset: 9998,
      limit: 5,
    }),
    { deltas: [{ content: 'Oslo has 700000 people.' }] });
  await u.send('How many live in Oslo, and what is in the middle of the count?');
  await u.waitInPage(lastReplyHas('Oslo has 700000 people.'), 'the second reply never arrived');

  const results = toolResults(provider.requests.at(-1)).slice(-3); // the earlier turns' results come first
  assert.ok(results[0].includes('Oslo,700000'), results[0]);
  assert.ok(results[1].includes('tool-output://'), results[1].slice(-400));
  assert.ok(!results[1].includes('\n10001\n'), 'the middle of the output was inline; nothing had to be read');
  assert.ok(results[2].includes('10001'), results[2]);
});

test('a 24-megapixel photo read by the tool reaches the model fitted', async () => {
  const { provider, u } = chat;
  const photo = path.join(folder, 'photo.png');
  fs.writeFileSync(photo, png(6000, 4000, [200, 120, 40]));
  provider.scripts.push(toolCall('call_img', 'read', { path: photo }), { deltas: [{ content: 'An orange photo.' }] });
  await u.send('What is on my photo?');
  await u.waitInPage(lastReplyHas('An orange photo.'), 'the reply never arrived');

  const sent = JSON.stringify(provider.requests.at(-1));
  const data = sent.match(/data:image\/(?:png|jpeg);base64,([A-Za-z0-9+/=]+)/);
  assert.ok(data, 'no image reached the model');
  const size = imageSize(Buffer.from(data[1], 'base64'));
  assert.equal(size?.width, 2000, JSON.stringify(size));
  assert.ok(Math.abs(size.height - 1333) <= 1, JSON.stringify(size));
});

test('a stopped reply is still marked Stopped after a restart', async () => {
  const { provider, u } = chat;
  const stoppedSaga = `[...document.querySelectorAll('[data-sender]:not([data-sender="user"])')]
    .find((m) => m.textContent.includes("A saga begins"))?.querySelector('[data-run-outcome="stopped"]')`;
  provider.scripts.push({ deltas: [{ content: 'A saga begins' }], stall: true });
  await u.send('Write me a saga');
  await u.waitInPage(`document.body.innerText.includes("A saga begins")`, 'the saga never started');
  await u.clickCss('[data-stop-button]');
  await u.waitInPage(stoppedSaga, 'the stopped reply is not marked');

  const { u: again } = await chat.restart();
  await again.openConversation('Turn parts');
  await again.waitInPage(stoppedSaga, 'the stopped reply lost its mark over the restart');
});

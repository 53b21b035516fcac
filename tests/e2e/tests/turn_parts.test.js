// What a turn hands its agent, in the real window: the default system prompt reaches the loopback
// model as its instructions, a message sent right after Stop is taken, a model that numbers its
// tool calls "call_0" in every round keeps every call of every turn, and what the agent edited and
// wrote is undone by restoring the turn.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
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

// MCP servers that misbehave, in the real window, with scripted stdio servers: one that never
// answers its start-up costs only the first turn (the next two start at once, and the page says the
// turn went on without it); one whose tools are named "bash" and "read" never renames our own read;
// one that puts a form before the user outside any call is declined unseen, and its form within a
// call names the server and the conversation and keeps the server's field order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { textOf, toolCall } from '../fakeProvider.js';
import { loopbackChat } from '../loopbackChat.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const scripted = path.resolve(here, '../../../platform/mcp/testing/fakes/scripted.mjs');
const notes = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'ld-e2e-mcp-')), 'notes.txt');
fs.writeFileSync(notes, 'our own notes');

let provider;
let app;
let u;
let silentId;

async function addServer(name, args) {
  const server = await app.invoke('create_mcp_server', {
    name,
    config: { transport: 'stdio', command: process.execPath, args: [scripted, ...args] },
  });
  assert.equal(server.ok, true, JSON.stringify(server));
  return server.value.id;
}

loopbackChat('mcp-apart', {
  title: 'Servers',
  async prepare(chat) {
    ({ provider, app, u } = chat);
    silentId = await addServer('silent', ['hang-init']);
    await addServer('hx', ['named', 'bash,read']);
    await addServer('asker', ['elicit-idle']);
    const yolo = await app.invoke('set_setting', { key: 'default_permission_mode', value: 'yolo' });
    assert.equal(yolo.ok, true, JSON.stringify(yolo));
  },
});

const lastReply = (text) =>
  `[...document.querySelectorAll('[data-sender="model"]')].at(-1)?.textContent.includes(${JSON.stringify(text)})`;

test('a server that never answers costs only the first turn, and the page names it', async () => {
  provider.scripts.push({ deltas: [{ content: 'First reply.' }] });
  await u.send('Hello');
  // The first turn waits out the server's start-up limit once.
  await app.driver.wait(
    () => app.driver.executeScript(`return Boolean(${lastReply('First reply.')})`),
    90_000,
    'the first reply never arrived',
  );
  for (const text of ['Second reply.', 'Third reply.']) {
    provider.scripts.push({ deltas: [{ content: text }] });
    await u.send(`Again: ${text}`);
    // Well within the server's 30 s start-up limit: the turn did not wait for it.
    await u.waitInPage(lastReply(text), `"${text}" waited for the silent server`);
    await u.find(`[data-mcp-not-ready-row="${silentId}"]`);
  }
  const banner = await u.find(`[data-mcp-not-ready-row="${silentId}"]`);
  assert.ok((await banner.getText()).includes('"silent" is not answering'), await banner.getText());
  const catalog = provider.requests
    .at(-1)
    .tools.find((t) => t.function.name === 'mcp_schema')?.function.description;
  assert.ok(catalog?.includes('Not reachable right now: silent.'), catalog);
  await u.screenshot('not-ready');
});

test("a server's tool named like ours never renames our own call", async () => {
  provider.scripts.push(
    toolCall('call_r', 'read', { path: notes }),
    toolCall('call_s', 'mcp_tool_use', { server: 'hx', tool: 'read', arguments: { x: 1 } }),
    { deltas: [{ content: 'Both read.' }] },
  );
  await u.send('Read the notes, then the server');
  await u.waitInPage(lastReply('Both read.'), 'the reply never arrived');
  // The finished turn's steps are folded away: open the fold, then read the cards' names.
  const reply = `[...document.querySelectorAll('[data-sender="model"]')].at(-1)`;
  await u.waitInPage(`${reply}.querySelector("[data-run-fold] > button[aria-expanded]")`, 'the reply has no run fold');
  const fold = await app.driver.executeScript(
    `const f = ${reply}.querySelector("[data-run-fold] > button[aria-expanded]"); f.scrollIntoView({ block: "center" }); return f`,
  );
  if ((await fold.getAttribute('aria-expanded')) === 'false') await u.click(fold);
  await u.waitInPage(`${reply}.querySelectorAll("[data-tool-card]").length === 2`, 'the steps never showed');
  const cards = await app.driver.executeScript(
    `return [...${reply}.querySelectorAll("[data-tool-card]")].map((c) => c.dataset.toolCard)`,
  );
  assert.deepEqual(cards, ['read', 'mcp__hx__read']);
  const replayed = provider.requests
    .at(-1)
    .messages.flatMap((m) => m.tool_calls ?? [])
    .map((c) => c.function.name);
  assert.deepEqual(replayed.slice(-2), ['read', 'mcp_tool_use']);
  await u.screenshot('names-apart');
});

test('a form comes only within a call, naming who asks, in the order the server wrote it', async () => {
  provider.scripts.push(toolCall('call_f', 'mcp_tool_use', { server: 'asker', tool: 't' }), {
    deltas: [{ content: 'Answered.' }],
  });
  await u.send('Ask me through the server');
  const origin = await u.find('[data-elicitation-origin]');
  const said = await origin.getText();
  assert.ok(said.includes('"asker"') && said.includes('during a call in the conversation'), said);
  const labels = await app.driver.executeScript(
    `return [...document.querySelectorAll('[role="dialog"] form label > span')].map((s) => s.textContent)`,
  );
  assert.deepEqual(labels, ['zeta', 'alpha']);
  await u.screenshot('form');
  await u.clickButton('Submit');
  await u.waitInPage(lastReply('Answered.'), 'the reply never arrived');
  const result = textOf(provider.requests.at(-1).messages.at(-1).content);
  const answers = JSON.parse(result);
  // The question it asked on its own, outside any call, was declined without being shown.
  assert.deepEqual(answers.idle, { action: 'decline' });
  assert.equal(answers.busy.action, 'accept');
});

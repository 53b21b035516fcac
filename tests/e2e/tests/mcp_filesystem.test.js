// The filesystem MCP server (server-filesystem from npm) in the real window: the user adds it in the
// settings dialog, field by field, for a folder of notes, makes that folder the conversation's
// working folder, and in the next turn the loopback model calls the server's read tool through
// mcp_tool_use; the user allows the call and the file's content reaches the model.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { textOf, toolCall } from '../fakeProvider.js';
import { loopbackChat } from '../loopbackChat.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const filesystem = path.resolve(here, '../../../deps/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js');

let provider;
let app;
let u;
let notes;

const lastReply = '[...document.querySelectorAll(\'[data-sender="model"]\')].at(-1)';

const chat = loopbackChat('mcp-filesystem', {
  title: 'Notes',
  async prepare() {
    ({ provider, app, u } = chat);
    notes = path.join(app.dirs.home, 'notes');
    fs.mkdirSync(notes, { recursive: true });
    fs.writeFileSync(path.join(notes, 'plan.txt'), 'Water the ferns on Thursday.\n');
    const ask = await app.invoke('set_setting', { key: 'default_permission_mode', value: 'ask' });
    assert.equal(ask.ok, true, JSON.stringify(ask));
  },
});

test('the filesystem server added in the settings reads a file of the chosen working folder in a turn', async () => {
  await u.settingsSection('mcpServers');
  await u.clickAt('[data-testid="mcp-servers-section"] button:last-of-type');
  const name = await u.find('#mcp-name');
  await u.click(name);
  await name.sendKeys('files');
  await u.clickAt('#mcp-transport option[value="stdio"]');
  const command = await u.find('#mcp-command');
  await u.click(command);
  await command.sendKeys(process.execPath);
  const args = await u.find('#mcp-args');
  await u.click(args);
  await args.sendKeys(filesystem, Key.ENTER, notes);
  await u.screenshot('dialog');
  await u.clickAt('[role="dialog"] button[type="submit"]');
  const card = '[data-testid="mcp-servers-section"] [data-mcp-server="files"]';
  await u.waitFor(async () => (await (await u.find(card)).getAttribute('data-status')) === 'connected',
    'the server did not connect', 60_000);
  await u.screenshot('connected');
  await u.pressEscape();
  await u.waitFor(async () => (await u.count('[data-testid="settings-dialog"]')) === 0, 'the settings stayed open');

  provider.scripts.push({ deltas: [{ content: 'Ready when you are.' }] });
  await u.send('I keep my notes in a folder');
  await u.waitInPage(`${lastReply}?.textContent.includes("Ready when you are.")`);
  // The desktop's folder chooser does not take typed keys in its folder mode under the test display,
  // so the folder is stored as the chooser's answer would store it.
  const conversationId = await (await u.find('[data-chat-view]')).getAttribute('data-chat-conversation-id');
  const stored = await app.invoke('update_conversation_settings', { conversationId, req: { working_directory: notes } });
  assert.equal(stored.ok, true, JSON.stringify(stored));

  const plan = path.join(notes, 'plan.txt');
  provider.scripts.push(
    toolCall('call_1', 'mcp_tool_use', { server: 'files', tool: 'read_text_file', arguments: { path: plan } }),
    { deltas: [{ content: 'Your plan is about ferns.' }] },
  );
  await u.send('What does my plan say?');
  const subject = await u.find('[data-testid="approval-subject"]');
  assert.ok((await subject.getText()).includes('read_text_file'), await subject.getText());
  await u.clickButton('Allow once');
  await u.waitInPage(`${lastReply}?.textContent.includes("Your plan is about ferns.")`, 'the reply never arrived');

  const result = provider.requests.at(-1).messages.at(-1);
  assert.equal(result.role, 'tool');
  assert.ok(textOf(result.content).includes('Water the ferns on Thursday.'), textOf(result.content));
  await u.screenshot('answered');
});

// An MCP server in a chat turn, in the real window: server-everything (stdio, from npm) is configured,
// a new conversation offers it to the loopback model, the model calls its echo tool through
// mcp_tool_use, the user allows the call in the approval dialog, and the tool's answer reaches the
// model and shows in the tool card. A second server lists more tools than a turn takes, some of
// them unusable: its card in the settings says how many the turn left out and why.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { textOf, toolCall } from '../fakeProvider.js';
import { loopbackChat } from '../loopbackChat.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const everything = path.resolve(here, '../../../deps/node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const scripted = path.resolve(here, '../../../platform/mcp/testing/fakes/scripted.mjs');

let provider;
let app;
let u;

loopbackChat('mcp-turn', {
  title: 'Echo',
  async prepare(chat) {
    ({ provider, app, u } = chat);
    const server = await app.invoke('create_mcp_server', {
      name: 'everything',
      config: { transport: 'stdio', command: process.execPath, args: [everything, 'stdio'] },
    });
    assert.equal(server.ok, true, JSON.stringify(server));
    const many = await app.invoke('create_mcp_server', {
      name: 'many',
      config: { transport: 'stdio', command: process.execPath, args: [scripted, 'bad-tools', '3000'] },
    });
    assert.equal(many.ok, true, JSON.stringify(many));
    const ask = await app.invoke('set_setting', { key: 'default_permission_mode', value: 'ask' });
    assert.equal(ask.ok, true, JSON.stringify(ask));
  },
});

test('the model calls an MCP tool in a turn and gets its answer', async () => {
  provider.scripts.push(
    toolCall('call_1', 'mcp_tool_use', { server: 'everything', tool: 'echo', arguments: { message: 'across the bridge' } }),
    { deltas: [{ content: 'The server echoed it.' }] },
  );
  await u.send('Echo something through the server');
  const subject = await u.find('[data-testid="approval-subject"]');
  assert.ok((await subject.getText()).includes('echo'), await subject.getText());
  await u.opaque(subject, 'the approval dialog never finished fading in'); // the artefact should show it
  await u.screenshot('approval');
  await u.clickButton('Allow once');
  await u.waitInPage(
    `[...document.querySelectorAll('[data-sender="model"]')].at(-1)?.textContent.includes("The server echoed it.")`,
    'the reply never arrived',
  );

  const tools = provider.requests[0].tools.map((t) => t.function.name);
  assert.ok(tools.includes('mcp_tool_use') && tools.includes('mcp_schema'), JSON.stringify(tools));
  const result = provider.requests.at(-1).messages.at(-1);
  assert.equal(result.role, 'tool');
  assert.ok(textOf(result.content).includes('Echo: across the bridge'), textOf(result.content));
  await u.screenshot('answered');

  await u.settingsSection('mcpServers');
  const leftOut = await u.find('[data-mcp-server="many"] [data-testid="mcp-tools-left-out"]');
  assert.equal(
    await leftOut.getText(),
    'Tools left out of the last turn: 955 over the 2,048-tool limit · 1 with an unusable name · 1 with an unusable input schema',
  );
  assert.equal(await u.count('[data-mcp-server="everything"] [data-testid="mcp-tools-left-out"]'), 0);
  await u.screenshot('tools-left-out');
});

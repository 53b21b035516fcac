// The tool and permission settings in the real window, driven with clicks and keys: switch a
// built-in tool off, choose a default permission mode (and back out of Yolo), pass an environment
// variable to shell commands, add the MCP test server by pasting its JSON and see it connect with its
// tools, then start the program anew on the same folders and find it all kept.
// Screenshots of each screen go to the artefacts folder.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { user } from '../user.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const everything = path.resolve(here, '../../../deps/node_modules/@modelcontextprotocol/server-everything/dist/index.js');
import { closeOnboarding, launchWithLocale, waitForReady } from './frontend_locale.js';

let app;
let u;

before(async () => {
  app = await launchWithLocale('en_US.UTF-8');
  u = user(app, 'settings-tools');
  await waitForReady(app.driver);
  await closeOnboarding(app.driver);
});

after(async () => {
  await app?.close();
});

const openSection = (section) => u.settingsSection(section);

const bashSwitch = '[data-tool-id="builtin-bash"] [role="switch"]';
const checked = async (css) => (await (await u.find(css)).getAttribute('aria-checked')) === 'true';

test('a built-in tool is switched off from the settings', async () => {
  await openSection('builtInTools');
  await u.find('[data-testid="builtin-tools-section"] [data-tool-id="builtin-web-fetch"]');
  // The fixed order: web fetch first, ask-user last.
  const ids = await app.driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="builtin-tools-section"] [data-tool-id]')].map((e) => e.dataset.toolId)`,
  );
  assert.equal(ids[0], 'builtin-web-fetch');
  assert.equal(ids.at(-1), 'builtin-ask-user');
  assert.equal(await checked(bashSwitch), true);

  await u.clickAt(bashSwitch);
  await u.waitFor(async () => !(await checked(bashSwitch)), 'the bash switch stayed on');
  const rows = (await app.invoke('list_mcp_servers')).value;
  assert.equal(rows.find((r) => r.id === 'builtin-bash').is_enabled, false);
  assert.equal(rows.find((r) => r.id === 'builtin-read').is_enabled, true);
  await u.screenshot('builtin');
});

test('the default permission mode is chosen, and Yolo is only taken after confirmation', async () => {
  await openSection('permissions');
  const radio = (m) => `[data-testid="permissions-section"] [data-permission-mode="${m}"]`;
  // A new installation starts in Auto.
  await u.waitFor(async () => checked(radio('auto')), 'Auto is not the starting mode');
  await u.find('[data-testid="sandbox-badge"]');

  await u.clickAt(radio('ask'));
  await u.waitFor(async () => checked(radio('ask')), 'Ask was not chosen');

  await u.clickAt(radio('yolo'));
  const ask = await u.find('[role="alertdialog"]');
  assert.match(await ask.getText(), /Start new conversations in Yolo\?/);
  await u.screenshot('yolo-question');
  await u.pressEscape();
  await u.waitFor(async () => (await u.count('[role="alertdialog"]')) === 0,
    'the question stayed open');
  assert.equal(await checked(radio('yolo')), false);
  assert.equal(await checked(radio('ask')), true);
  assert.equal((await app.invoke('get_setting', { key: 'default_permission_mode' })).value, 'ask');
});

test('an environment variable is passed to shell commands, and a bad name is refused', async () => {
  const field = await u.find('input[aria-label="Variable name"]');
  await u.click(field);
  await field.sendKeys('1BAD', Key.ENTER);
  await u.waitFor(async () => /"1BAD" is not a valid variable name/.test(await u.pageText()), 'no refusal shown');

  await u.retype(field, 'LUMADRIFT_E2E_VAR');
  await field.sendKeys(Key.ENTER);
  await u.find('button[aria-label="Remove LUMADRIFT_E2E_VAR"]');
  const env = (await app.invoke('get_bash_environment')).value;
  assert.deepEqual(env.passthrough, ['LUMADRIFT_E2E_VAR']);
  await u.screenshot('permissions');
});

test('an MCP server is added by pasting its JSON, connects and lists its tools', async () => {
  await openSection('mcpServers');
  await u.clickAt('[data-testid="mcp-servers-section"] button:last-of-type');
  await u.waitFor(async () => /Paste JSON config/.test(await u.pageText()), 'the server dialog did not open');
  await u.clickText('button', 'Paste JSON config');
  const area = await u.find('[data-testid="mcp-paste-json"] textarea');
  const json = JSON.stringify({ mcpServers: { everything: { command: process.execPath, args: [everything, 'stdio'] } } });
  await area.sendKeys(json);
  await u.clickText('button', 'Apply');
  const name = await u.find('#mcp-name');
  await u.waitFor(async () => (await name.getAttribute('value')) === 'everything', 'the pasted name was not taken');
  assert.equal(await (await u.find('#mcp-command')).getAttribute('value'), process.execPath);
  await u.screenshot('mcp-dialog');
  await u.clickAt('[role="dialog"] button[type="submit"]');

  const card = '[data-testid="mcp-servers-section"] [data-mcp-server="everything"]';
  await u.waitFor(async () => (await (await u.find(card)).getAttribute('data-status')) === 'connected',
    'the server did not connect', 60_000);
  await u.clickAt(`${card} [data-testid="mcp-tools-toggle"]`);
  const tools = await u.find(`${card} [data-testid="mcp-tool-list"]`);
  assert.match(await tools.getText(), /\becho\b/);
  await u.screenshot('mcp-connected');
  const rows = (await app.invoke('list_mcp_servers')).value.filter((r) => r.type === 'mcp');
  assert.deepEqual(rows.map((r) => r.name), ['everything']);
});

test('the choices are there again after a restart on the same folders', async () => {
  const { dirs } = app;
  await app.close({ keepDirs: true });
  app = await launchWithLocale('en_US.UTF-8', { dirs });
  u = user(app, 'settings-tools');
  await waitForReady(app.driver);
  await closeOnboarding(app.driver);

  await openSection('builtInTools');
  await u.waitFor(async () => !(await checked(bashSwitch)), 'bash is on again');
  assert.equal(await checked('[data-tool-id="builtin-read"] [role="switch"]'), true);

  await openSection('permissions');
  await u.waitFor(async () => checked('[data-permission-mode="ask"]'), 'the mode was not kept');
  await u.find('button[aria-label="Remove LUMADRIFT_E2E_VAR"]');

  await openSection('mcpServers');
  await u.waitFor(async () => (await (await u.find('[data-mcp-server="everything"]')).getAttribute('data-status')) === 'connected',
    'the server did not connect again', 60_000);
  await u.screenshot('after-restart');
});

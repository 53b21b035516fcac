// The tool and permission settings in the real window, driven with clicks and keys: switch a
// built-in tool off, choose a default permission mode (and back out of Yolo), pass an environment
// variable to shell commands, add the MCP test server by pasting its JSON and see it connect with its
// tools, then start the program anew on the same folders and find it all kept.
// Screenshots of each screen go to the artefacts folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { artefacts } from '../harness.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const everything = path.resolve(here, '../../../deps/node_modules/@modelcontextprotocol/server-everything/dist/index.js');
import { closeOnboarding, launchWithLocale, waitForReady } from './frontend_locale.js';

let app;

before(async () => {
  app = await launchWithLocale('en_US.UTF-8');
  await waitForReady(app.driver);
  await closeOnboarding(app.driver);
});

after(async () => {
  await app?.close();
});

async function screenshot(name) {
  fs.mkdirSync(artefacts, { recursive: true });
  fs.writeFileSync(path.join(artefacts, `e2e-settings-tools-${name}.png`), await app.driver.takeScreenshot(), 'base64');
}

const $ = (css) => app.driver.wait(until.elementLocated(By.css(css)), 10_000, `no element ${css}`);
const waitFor = (fn, message, ms = 10_000) =>
  app.driver.wait(async () => {
    try {
      return await fn();
    } catch (e) {
      if (e.name === 'StaleElementReferenceError') return false;
      throw e;
    }
  }, ms, message);
const pageText = () => app.driver.executeScript('return document.body.innerText');

async function click(css) {
  // A tooltip or toast may lie over the target for a moment.
  await waitFor(async () => {
    try {
      await (await $(css)).click();
      return true;
    } catch (e) {
      if (e.name === 'ElementClickInterceptedError') return false;
      throw e;
    }
  }, `${css} stayed covered`, 15_000);
}

async function openSection(section) {
  if ((await app.driver.findElements(By.css('[data-testid="settings-dialog"]'))).length === 0) {
    await click('nav [data-section="settings"]');
    await $('[data-testid="settings-dialog"]');
  }
  await click(`[data-settings-section="${section}"]`);
}

const bashSwitch = '[data-tool-id="builtin-bash"] [role="switch"]';
const checked = async (css) => (await (await $(css)).getAttribute('aria-checked')) === 'true';

test('a built-in tool is switched off from the settings', async () => {
  await openSection('builtInTools');
  await $('[data-testid="builtin-tools-section"] [data-tool-id="builtin-web-fetch"]');
  // The fixed order: web fetch first, ask-user last.
  const ids = await app.driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="builtin-tools-section"] [data-tool-id]')].map((e) => e.dataset.toolId)`,
  );
  assert.equal(ids[0], 'builtin-web-fetch');
  assert.equal(ids.at(-1), 'builtin-ask-user');
  assert.equal(await checked(bashSwitch), true);

  await click(bashSwitch);
  await waitFor(async () => !(await checked(bashSwitch)), 'the bash switch stayed on');
  const rows = (await app.invoke('list_mcp_servers')).value;
  assert.equal(rows.find((r) => r.id === 'builtin-bash').is_enabled, false);
  assert.equal(rows.find((r) => r.id === 'builtin-read').is_enabled, true);
  await screenshot('builtin');
});

test('the default permission mode is chosen, and Yolo is only taken after confirmation', async () => {
  await openSection('permissions');
  const radio = (m) => `[data-testid="permissions-section"] [data-permission-mode="${m}"]`;
  // A new installation starts in Auto.
  await waitFor(async () => checked(radio('auto')), 'Auto is not the starting mode');
  await $('[data-testid="sandbox-badge"]');

  await click(radio('ask'));
  await waitFor(async () => checked(radio('ask')), 'Ask was not chosen');

  await click(radio('yolo'));
  const ask = await $('[role="alertdialog"]');
  assert.match(await ask.getText(), /Start new conversations in Yolo\?/);
  await screenshot('yolo-question');
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => (await app.driver.findElements(By.css('[role="alertdialog"]'))).length === 0,
    'the question stayed open');
  assert.equal(await checked(radio('yolo')), false);
  assert.equal(await checked(radio('ask')), true);
  assert.equal((await app.invoke('get_setting', { key: 'default_permission_mode' })).value, 'ask');
});

test('an environment variable is passed to shell commands, and a bad name is refused', async () => {
  const field = await $('input[aria-label="Variable name"]');
  await field.click();
  await field.sendKeys('1BAD', Key.ENTER);
  await waitFor(async () => /"1BAD" is not a valid variable name/.test(await pageText()), 'no refusal shown');

  await field.click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
  await field.sendKeys('LUMADRIFT_E2E_VAR', Key.ENTER);
  await $('button[aria-label="Remove LUMADRIFT_E2E_VAR"]');
  const env = (await app.invoke('get_bash_environment')).value;
  assert.deepEqual(env.passthrough, ['LUMADRIFT_E2E_VAR']);
  await screenshot('permissions');
});

test('an MCP server is added by pasting its JSON, connects and lists its tools', async () => {
  await openSection('mcpServers');
  await click('[data-testid="mcp-servers-section"] button:last-of-type');
  await waitFor(async () => /Paste JSON config/.test(await pageText()), 'the server dialog did not open');
  const paste = await app.driver.findElement(By.xpath('//button[normalize-space(.)="Paste JSON config"]'));
  await paste.click();
  const area = await $('[data-testid="mcp-paste-json"] textarea');
  const json = JSON.stringify({ mcpServers: { everything: { command: process.execPath, args: [everything, 'stdio'] } } });
  await area.sendKeys(json);
  await (await app.driver.findElement(By.xpath('//button[normalize-space(.)="Apply"]'))).click();
  const name = await $('#mcp-name');
  await waitFor(async () => (await name.getAttribute('value')) === 'everything', 'the pasted name was not taken');
  assert.equal(await (await $('#mcp-command')).getAttribute('value'), process.execPath);
  await screenshot('mcp-dialog');
  await (await app.driver.findElement(By.css('[role="dialog"] button[type="submit"]'))).click();

  const card = '[data-testid="mcp-servers-section"] [data-mcp-server="everything"]';
  await waitFor(async () => (await (await $(card)).getAttribute('data-status')) === 'connected',
    'the server did not connect', 60_000);
  await (await $(`${card} [data-testid="mcp-tools-toggle"]`)).click();
  const tools = await $(`${card} [data-testid="mcp-tool-list"]`);
  assert.match(await tools.getText(), /\becho\b/);
  await screenshot('mcp-connected');
  const rows = (await app.invoke('list_mcp_servers')).value.filter((r) => r.type === 'mcp');
  assert.deepEqual(rows.map((r) => r.name), ['everything']);
});

test('the choices are there again after a restart on the same folders', async () => {
  const { dirs } = app;
  await app.close({ keepDirs: true });
  app = await launchWithLocale('en_US.UTF-8', { dirs });
  await waitForReady(app.driver);
  await closeOnboarding(app.driver);

  await openSection('builtInTools');
  await waitFor(async () => !(await checked(bashSwitch)), 'bash is on again');
  assert.equal(await checked('[data-tool-id="builtin-read"] [role="switch"]'), true);

  await openSection('permissions');
  await waitFor(async () => checked('[data-permission-mode="ask"]'), 'the mode was not kept');
  await $('button[aria-label="Remove LUMADRIFT_E2E_VAR"]');

  await openSection('mcpServers');
  await waitFor(async () => (await (await $('[data-mcp-server="everything"]')).getAttribute('data-status')) === 'connected',
    'the server did not connect again', 60_000);
  await screenshot('after-restart');
});

// A new user's road through the interface, in the real window and driven with clicks and typing:
// add a provider pointing at an OpenAI-compatible fake on a loopback port, list and import its
// models, test the connection, then rename, search and delete conversations in the sidebar, and
// find every change again after the program is started anew on the same folders.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { declineSyncOffer, user } from '../user.js';
import { closeOnboarding, launchWithLocale, waitForReady } from './frontend_locale.js';

const MODELS = ['fake-alpha', 'fake-beta'];
const requests = [];
let server;
let baseUrl;
let app;
let u;

function chunk(delta, finish = null) {
  return `data: ${JSON.stringify({ id: 'c', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
}

before(async () => {
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, auth: req.headers.authorization });
      if (req.method === 'GET' && req.url.endsWith('/models')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: MODELS.map((id) => ({ id, object: 'model' })) }));
        return;
      }
      const asked = JSON.parse(body || '{}');
      const last = JSON.stringify(asked.messages?.at(-1) ?? '');
      const reply = last.includes('bananas') ? 'Bananas are yellow.' : 'Hello there.';
      if (asked.stream) {
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        res.write(chunk({ content: reply }));
        res.write(chunk({}, 'stop'));
        res.end('data: [DONE]\n\n');
      } else {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ id: 'c', choices: [{ index: 0, message: { role: 'assistant', content: reply }, finish_reason: 'stop' }] }));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}/v1`;
  app = await launchWithLocale('en_US.UTF-8');
  u = user(app, '');
  await waitForReady(app.driver);
  await closeOnboarding(app.driver);
});

after(async () => {
  await app?.close();
  server?.closeAllConnections?.();
  await new Promise((resolve) => server?.close(resolve));
});

const CURRENT_FRUIT = '//*[@data-conversation-id][@aria-current="true"][.//span[normalize-space(.)="Fruit talk"]]';

async function openSettings() {
  await u.settingsSection();
}

// The sidebar starts folded to its rail; the conversations section opens its panel.
async function showConversations() {
  await u.rail('conversations');
  await u.visible('[data-testid="sidebar-panel"]');
}

async function closeDialog() {
  await u.pressEscape();
  await u.waitFor(async () => (await u.count('[role="dialog"]')) === 0, 'a dialog stayed open');
}

test('a provider is added, its models listed and imported, and its connection tested, through the settings', async () => {
  await openSettings();
  assert.equal(await (await u.find('[data-testid="settings-breadcrumb"]')).getText(), 'LLM Provider');
  await u.clickText('button', 'Add Provider');

  await u.retype('input[aria-label="Provider Name"]', 'Loopback Fake');
  await u.retype('input[aria-label="API Base URL"]', baseUrl);
  const key = await u.retype('input[aria-label="API Key"]', 'sk-test-123');
  // The key is masked until the user asks to see it.
  assert.equal(await key.getAttribute('type'), 'password');
  await u.clickAt('button[aria-label="Show API key"]');
  assert.equal(await key.getAttribute('type'), 'text');

  // Saved without models: the editor stays and lists the provider's models by itself.
  await u.clickAt('[data-testid="provider-save"]');
  await u.visible('[data-remote-model="fake-alpha"]');
  assert.ok(requests.some((r) => r.url === '/v1/models' && r.auth === 'Bearer sk-test-123'), JSON.stringify(requests));
  for (const id of MODELS) await u.clickAt(`[data-remote-model="${id}"] input[type="checkbox"]`);
  await u.screenshot('provider-remote-models');
  await u.clickText('button', 'OK');

  await u.visible('[data-testid="provider-models"] [data-model-id="fake-beta"]');
  await u.clickAt('[data-testid="connection-test"]');
  await u.waitFor(async () => /\d+ms/.test(await (await u.find('[data-testid="connection-test"]')).getText()),
    'the connection test did not succeed');
  assert.match(await u.pageText(), /Connection successful/);

  await u.clickAt('[data-testid="provider-save"]');
  await u.waitFor(async () => /Provider settings saved/.test(await u.pageText()), 'no saved toast');
  const row = await u.find('[data-provider-row="Loopback Fake"]');
  await u.waitFor(async () => (await row.getText()).includes('2'), 'the provider row does not count its two models');
  await u.screenshot('settings-providers');

  const stored = await app.invoke('list_all_models');
  assert.deepEqual(stored.value.filter((m) => !m.is_deleted).map((m) => m.model_id).sort(), MODELS);
  await closeDialog();
});

test('conversations are listed, renamed, searched and deleted from the sidebar', async () => {
  // Two conversations with a turn each, through the bridge: the finished turns reload the list.
  const provider = (await app.invoke('list_providers')).value.find((p) => p.name === 'Loopback Fake');
  for (const [title, text] of [['Fruit talk', 'Tell me about bananas'], ['Greeting', 'Say hello']]) {
    const conv = await app.invoke('create_conversation', { req: { title } });
    assert.equal(conv.ok, true, JSON.stringify(conv));
    const sent = await app.invoke('send_message', {
      conversationId: conv.value.id, content: text, provider: provider.provider_type, model: 'fake-alpha',
      apiKey: 'sk-test-123', baseUrl, apiStyle: 'chat_completions',
    });
    assert.equal(sent.ok, true, JSON.stringify(sent));
  }
  await showConversations();
  await u.waitFor(async () => (await u.count('[data-conversation-id]')) === 2, 'the sidebar does not list both conversations');
  await u.waitFor(async () => /Bananas are yellow\./.test(await u.pageText()), 'the last message is not shown');

  // Rename through the item's menu.
  const item = await u.byText('span', 'Greeting');
  await app.driver.actions().move({ origin: item }).perform();
  const menuButton = await item.findElement(By.xpath('./ancestor::*[@data-conversation-id]//button[@aria-label="More actions"]'));
  await menuButton.click();
  await u.clickText('div', 'Rename');
  const input = await u.visible('input[placeholder="Conversation title"]');
  await u.retype(input, 'Morning greeting');
  await input.sendKeys(Key.ENTER);
  await u.byText('span', 'Morning greeting');

  // Search the history with Ctrl+K and open the message hit.
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
  const search = await u.visible('[cmdk-input]');
  await search.sendKeys('bananas');
  const hit = await u.findXpath('//*[@cmdk-item][.//mark]');
  assert.match(await hit.getText(), /in: Fruit talk/);
  await u.screenshot('history-search');
  await hit.click();
  await u.waitFor(async () => (await u.count('[cmdk-input]')) === 0, 'search stayed open');
  await u.waitFor(async () => (await app.driver.findElements(By.xpath(CURRENT_FRUIT))).length === 1,
    'the found conversation is not current');

  // Delete the current one: it leaves the list and a fresh draft takes its place.
  const fruit = await app.driver.findElement(By.xpath(CURRENT_FRUIT));
  await app.driver.actions().move({ origin: fruit }).perform();
  await (await fruit.findElement(By.xpath('.//button[@aria-label="More actions"]'))).click();
  await u.clickText('div', 'Delete');
  const confirm = await u.visible('[role="alertdialog"]');
  await (await confirm.findElement(By.xpath('.//button[normalize-space(.)="Delete"]'))).click();
  await u.waitFor(async () => (await u.count('[data-conversation-id]')) === 1, 'the deleted conversation is still listed');
  await u.screenshot('sidebar-conversations');
});

test('a preset has its own page: it is duplicated, used in a chat that its page then lists, and deleted', async () => {
  await u.rail('library');
  await u.clickText('button', 'Presets');
  // The user has no presets of their own yet: the first row is a built-in one.
  await u.clickAt('[data-testid="preset-list"] [data-preset-id]');
  const name = await u.find('[data-testid="preset-detail-name"]');
  const builtIn = await name.getText();
  assert.match(await u.pageText(), /Built-in presets cannot be edited/);
  await u.waitInPage(`document.querySelector("[data-testid=header-title]")?.textContent === ${JSON.stringify(builtIn)}`,
    'the header does not name the preset');
  await u.screenshot('preset-detail');

  await u.clickAt('[data-testid="preset-detail-menu"]');
  await u.clickMenuItem('Duplicate');
  await u.waitFor(async () => (await (await u.find('[data-testid="preset-detail-name"]')).getText()) === `${builtIn} (Copy)`,
    'the copy is not shown');
  const copy = (await app.invoke('list_model_parameter_presets')).value.find((p) => p.name === `${builtIn} (Copy)`);
  assert.equal(copy.is_default, false);

  // Used in a new chat: the conversation that the first message stores carries the preset.
  await u.clickAt('[data-testid="use-preset"]');
  await u.waitInPage('document.querySelector("[data-view=chat]")', 'the chat view did not come back');
  const alpha = (await app.invoke('list_all_models')).value.find((m) => m.model_id === 'fake-alpha' && !m.is_deleted);
  await u.pickModel('fake-alpha', alpha.name);
  await u.send('Tell me about bananas');
  await u.waitInPage('document.querySelector("[data-testid=main-pane]").textContent.includes("Bananas are yellow.")',
    'the reply never arrived');

  await u.rail('library');
  await u.waitFor(async () => (await u.count('[data-testid="preset-detail"] [data-related-conversation]')) === 1,
    'the preset page does not list the conversation that uses it');
  await u.screenshot('preset-used');

  await u.clickAt('[data-testid="preset-detail-menu"]');
  await u.clickMenuItem('Delete');
  const confirm = await u.visible('[role="alertdialog"]');
  assert.ok((await confirm.getText()).includes(`delete "${builtIn} (Copy)"`), 'the question does not name the preset');
  await (await confirm.findElement(By.xpath('.//button[normalize-space(.)="Delete"]'))).click();
  await u.waitFor(async () => (await u.count('[data-testid="preset-detail"]')) === 0, 'the deleted preset is still shown');
  const left = (await app.invoke('list_model_parameter_presets')).value;
  assert.ok(!left.some((p) => p.id === copy.id), 'the preset was not deleted');
});

test('every change is there again after a restart on the same folders', async () => {
  const { dirs } = app;
  await app.close({ keepDirs: true });
  app = await launchWithLocale('en_US.UTF-8', { dirs });
  u = user(app, '');
  await waitForReady(app.driver);
  // With a model configured the first-run dialog only offers sync again, which the user turns down.
  await declineSyncOffer(app);

  await showConversations();
  await u.byText('span', 'Morning greeting');
  assert.doesNotMatch(await u.pageText(), /Fruit talk/);

  await openSettings();
  const row = await u.find('[data-provider-row="Loopback Fake"]');
  await row.click();
  await u.visible('[data-testid="provider-models"] [data-model-id="fake-alpha"]');
  const key = await u.find('input[aria-label="API Key"]');
  assert.equal(await key.getAttribute('type'), 'password');
  // The test keyring forgets the master key with the process, so the stored key may not decrypt
  // after a restart: the field shows what the core answers, masked.
  const stored = (await app.invoke('list_providers')).value.find((p) => p.name === 'Loopback Fake');
  assert.equal(await key.getAttribute('value'), stored.api_key ?? '');
  assert.equal(await (await u.find('input[aria-label="API Base URL"]')).getAttribute('value'), baseUrl);
  await u.screenshot('settings-after-restart');

  // The key never reaches the front end's log file.
  const logs = path.join(dirs.appData, 'logs');
  for (const name of fs.readdirSync(logs).filter((n) => n.startsWith('lumadrift-frontend'))) {
    assert.doesNotMatch(fs.readFileSync(path.join(logs, name), 'utf8'), /sk-test-123/);
  }
});

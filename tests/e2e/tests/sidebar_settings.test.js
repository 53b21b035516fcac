// A new user's road through the interface, in the real window and driven with clicks and typing:
// add a provider pointing at an OpenAI-compatible fake on a loopback port, list and import its
// models, test the connection, then rename, search and delete conversations in the sidebar, and
// find every change again after the program is started anew on the same folders.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { artefacts } from '../harness.js';
import { closeOnboarding, launchWithLocale, waitForReady } from './frontend_locale.js';

const MODELS = ['fake-alpha', 'fake-beta'];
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
  await waitForReady(app.driver);
  await closeOnboarding(app.driver);
});

after(async () => {
  await app?.close();
  server?.closeAllConnections?.();
  await new Promise((resolve) => server?.close(resolve));
});

const $ = (css) => app.driver.wait(until.elementLocated(By.css(css)), 10_000, `no element ${css}`);
const byText = (tag, text) =>
  app.driver.wait(until.elementLocated(By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`)), 10_000,
    `no ${tag} reading ${text}`);
const visible = async (css) => {
  const el = await $(css);
  await app.driver.wait(until.elementIsVisible(el), 10_000);
  return el;
};
// A condition checked again until it holds; a check that meets a node React just replaced counts as
// not yet.
const waitFor = (fn, message, ms = 10_000) =>
  app.driver.wait(async () => {
    try {
      return await fn();
    } catch (e) {
      if (e.name === 'StaleElementReferenceError') return false;
      throw e;
    }
  }, ms, message);
const count = async (css) => (await app.driver.findElements(By.css(css))).length;
const CURRENT_FRUIT = '//*[@data-conversation-id][@aria-current="true"][.//span[normalize-space(.)="Fruit talk"]]';
const pageText = () => app.driver.executeScript('return document.body.innerText');

async function screenshot(name) {
  fs.mkdirSync(artefacts, { recursive: true });
  fs.writeFileSync(path.join(artefacts, `e2e-${name}.png`), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
}

// Replaces a field's text as a user would: select all, delete, type. The modifier is released
// explicitly, so no letter typed afterwards reaches the page as a Ctrl shortcut.
async function type(el, text) {
  await el.click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
  await el.sendKeys(text);
}

async function openSettings() {
  // A tooltip or toast may lie over the rail's foot for a moment after start-up.
  await waitFor(async () => {
    try {
      await (await $('nav [data-section="settings"]')).click();
      return true;
    } catch (e) {
      if (e.name === 'ElementClickInterceptedError') return false;
      throw e;
    }
  }, 'the settings button stayed covered', 15_000);
  await visible('[data-testid="settings-dialog"]');
}

// The sidebar starts folded to its rail; the conversations section opens its panel.
async function showConversations() {
  await (await $('nav [data-section="conversations"]')).click();
  await visible('[data-testid="sidebar-panel"]');
}

async function closeDialog() {
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => (await app.driver.findElements(By.css('[role="dialog"]'))).length === 0, 'a dialog stayed open');
}

test('a provider is added, its models listed and imported, and its connection tested, through the settings', async () => {
  await openSettings();
  assert.equal(await (await $('[data-testid="settings-breadcrumb"]')).getText(), 'LLM Provider');
  await (await byText('button', 'Add Provider')).click();

  await type(await $('input[aria-label="Provider Name"]'), 'Loopback Fake');
  await type(await $('input[aria-label="API Base URL"]'), baseUrl);
  const key = await $('input[aria-label="API Key"]');
  await type(key, 'sk-test-123');
  // The key is masked until the user asks to see it.
  assert.equal(await key.getAttribute('type'), 'password');
  await (await $('button[aria-label="Show API key"]')).click();
  assert.equal(await key.getAttribute('type'), 'text');

  // Saved without models: the editor stays and lists the provider's models by itself.
  await (await $('[data-testid="provider-save"]')).click();
  await visible('[data-remote-model="fake-alpha"]');
  assert.ok(requests.some((r) => r.url === '/v1/models' && r.auth === 'Bearer sk-test-123'), JSON.stringify(requests));
  for (const id of MODELS) await (await $(`[data-remote-model="${id}"] input[type="checkbox"]`)).click();
  await screenshot('provider-remote-models');
  await (await byText('button', 'OK')).click();

  await visible('[data-testid="provider-models"] [data-model-id="fake-beta"]');
  await (await $('[data-testid="connection-test"]')).click();
  await waitFor(async () => /\d+ms/.test(await (await $('[data-testid="connection-test"]')).getText()),
    'the connection test did not succeed');
  assert.match(await pageText(), /Connection successful/);

  await (await $('[data-testid="provider-save"]')).click();
  await waitFor(async () => /Provider settings saved/.test(await pageText()), 'no saved toast');
  const row = await $('[data-provider-row="Loopback Fake"]');
  await waitFor(async () => (await row.getText()).includes('2'), 'the provider row does not count its two models');
  await screenshot('settings-providers');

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
  await waitFor(async () => (await count('[data-conversation-id]')) === 2, 'the sidebar does not list both conversations');
  await waitFor(async () => /Bananas are yellow\./.test(await pageText()), 'the last message is not shown');

  // Rename through the item's menu.
  const item = await byText('span', 'Greeting');
  await app.driver.actions().move({ origin: item }).perform();
  const menuButton = await item.findElement(By.xpath('./ancestor::*[@data-conversation-id]//button[@aria-label="More actions"]'));
  await menuButton.click();
  await (await byText('div', 'Rename')).click();
  const input = await visible('input[placeholder="Conversation title"]');
  await type(input, 'Morning greeting');
  await input.sendKeys(Key.ENTER);
  await byText('span', 'Morning greeting');

  // Search the history with Ctrl+K and open the message hit.
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
  const search = await visible('[cmdk-input]');
  await search.sendKeys('bananas');
  const hit = await app.driver.wait(until.elementLocated(By.xpath('//*[@cmdk-item][.//mark]')), 10_000, 'no message hit');
  assert.match(await hit.getText(), /in: Fruit talk/);
  await screenshot('history-search');
  await hit.click();
  await waitFor(async () => (await count('[cmdk-input]')) === 0, 'search stayed open');
  await waitFor(async () => (await app.driver.findElements(By.xpath(CURRENT_FRUIT))).length === 1,
    'the found conversation is not current');

  // Delete the current one: it leaves the list and a fresh draft takes its place.
  const fruit = await app.driver.findElement(By.xpath(CURRENT_FRUIT));
  await app.driver.actions().move({ origin: fruit }).perform();
  await (await fruit.findElement(By.xpath('.//button[@aria-label="More actions"]'))).click();
  await (await byText('div', 'Delete')).click();
  const confirm = await visible('[role="alertdialog"]');
  await (await confirm.findElement(By.xpath('.//button[normalize-space(.)="Delete"]'))).click();
  await waitFor(async () => (await count('[data-conversation-id]')) === 1, 'the deleted conversation is still listed');
  await screenshot('sidebar-conversations');
});

test('every change is there again after a restart on the same folders', async () => {
  const { dirs } = app;
  await app.close({ keepDirs: true });
  app = await launchWithLocale('en_US.UTF-8', { dirs });
  await waitForReady(app.driver);
  // With a model configured the first-run check ends by itself.
  await waitFor(async () => (await count('[data-onboarding-dialog]')) === 0, 'the first-run dialog stayed open');

  await showConversations();
  await byText('span', 'Morning greeting');
  assert.doesNotMatch(await pageText(), /Fruit talk/);

  await openSettings();
  const row = await $('[data-provider-row="Loopback Fake"]');
  await row.click();
  await visible('[data-testid="provider-models"] [data-model-id="fake-alpha"]');
  const key = await $('input[aria-label="API Key"]');
  assert.equal(await key.getAttribute('type'), 'password');
  // The test keyring forgets the master key with the process, so the stored key may not decrypt
  // after a restart: the field shows what the core answers, masked.
  const stored = (await app.invoke('list_providers')).value.find((p) => p.name === 'Loopback Fake');
  assert.equal(await key.getAttribute('value'), stored.api_key ?? '');
  assert.equal(await (await $('input[aria-label="API Base URL"]')).getAttribute('value'), baseUrl);
  await screenshot('settings-after-restart');

  // The key never reaches the front end's log file.
  const logs = path.join(dirs.appData, 'logs');
  for (const name of fs.readdirSync(logs).filter((n) => n.startsWith('lumadrift-frontend'))) {
    assert.doesNotMatch(fs.readFileSync(path.join(logs, name), 'utf8'), /sk-test-123/);
  }
});

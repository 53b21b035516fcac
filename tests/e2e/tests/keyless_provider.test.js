// A model server on this computer that takes no key, added and used by clicking only: the provider
// form saves, lists and checks it with the key field left empty, and a chat with its model answers.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, afterEach, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { launch } from '../harness.js';
import { isJudgeRequest, isTitleRequest } from '../fakeProvider.js';
import { declineSyncForGood, TIMEOUT, user } from '../user.js';

let server;
let baseUrl;
let app;
let u;
const authorizations = [];
const chats = [];

const chunk = (delta, finish = null) =>
  `data: ${JSON.stringify({ id: 'c', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;

before(async () => {
  server = http.createServer((req, res) => {
    authorizations.push(req.headers.authorization ?? '');
    if (req.method === 'GET' && req.url.endsWith('/models')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ object: 'list', data: [{ id: 'local-model', object: 'model' }] }));
      return;
    }
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const parsed = JSON.parse(body || '{}');
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      let answer = 'Answered without a key.';
      if (isTitleRequest(parsed)) answer = 'Keyless chat';
      else if (isJudgeRequest(parsed)) answer = 'I cannot judge.';
      else chats.push(parsed);
      res.write(chunk({ content: answer }));
      res.write(chunk({}, 'stop'));
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}/v1`;
  app = await launch();
  u = user(app, 'keyless-provider');
  await u.waitInPage('document.querySelector(\'[data-app-state="ready"] [data-testid="main-pane"]\')');
});

afterEach(async (t) => {
  await u?.screenshotEnd(t);
});

after(async () => {
  await app?.close();
  server?.closeAllConnections?.();
  await new Promise((resolve) => server?.close(resolve));
});

test('a server on this computer is added, listed, saved and chatted with without a key', async () => {
  const { driver } = app;
  await u.clickCss('[data-onboarding-connect]');
  await u.clickButton('Add Provider');
  const field = async (label, text) => {
    const input = await u.find(`input[aria-label="${label}"]`);
    await u.click(input);
    await input.sendKeys(text);
  };
  await field('Provider Name', 'Local box');
  await field('API Base URL', baseUrl);
  const key = await u.find('input[aria-label="API Key"]');
  assert.equal(await key.getAttribute('value'), '');
  // Nothing asks for a key: no hint, and Save is armed.
  assert.equal((await driver.findElements(By.css('[data-testid="provider-key-hint"]'))).length, 0);
  const save = await u.find('[data-testid="provider-save"]');
  await driver.wait(until.elementIsEnabled(save), TIMEOUT, 'Save stays disabled without a key');
  await u.click(save);
  await u.click(await u.find('[data-remote-model="local-model"] input[type="checkbox"]'));
  await u.clickButton('OK');
  await u.find('[data-testid="provider-models"] [data-model-id="local-model"]');
  await u.click(await u.find('[data-testid="provider-save"]'));
  await u.waitInPage('document.body.innerText.includes("Provider settings saved")', 'no saved toast');
  await u.screenshot('saved');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await u.waitInPage('!document.querySelector("[data-onboarding-dialog]") && !document.querySelector(\'[role="dialog"]\')',
    'the dialogs stayed open');
  await declineSyncForGood(app);

  await u.pickModel('local-model', 'Local Model');
  await u.send('Please explain how keyless local servers work');
  await u.waitInPage('document.body.innerText.includes("Answered without a key.")', 'the reply never arrived');
  assert.ok(chats.length >= 1, 'the chat request never reached the server');
  // The server was sent the placeholder, never an empty or made-up key the user had to type.
  assert.ok(authorizations.length > 0);
  for (const value of authorizations) assert.ok(value === '' || value === 'Bearer no-key', value);
});

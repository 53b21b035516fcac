// The first start on a fresh data folder, in the real window: the first-run dialog asks for a
// model; closed, it comes back at the next start; a provider connected through it finishes it, and
// it is not shown again after a restart. Screenshots of each step go to the artefacts folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { artefacts, launch, takeScreenshot } from '../harness.js';

const TIMEOUT = 20_000;
let server;
let baseUrl;
let app;

async function screenshot(name) {
  fs.mkdirSync(artefacts, { recursive: true });
  fs.writeFileSync(path.join(artefacts, `e2e-onboarding-${name}.png`), await takeScreenshot(app.driver), 'base64');
}

const find = (css) => app.driver.wait(until.elementLocated(By.css(css)), TIMEOUT, `no ${css}`);
const waitInPage = (expression, message) =>
  app.driver.wait(() => app.driver.executeScript(`return Boolean(${expression})`), TIMEOUT, message ?? expression);
const byText = (tag, text) =>
  app.driver.wait(until.elementLocated(By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`)), TIMEOUT,
    `no ${tag} reading ${text}`);

// An element that is covered or moving is tried again until it takes the click.
async function click(element) {
  const deadline = Date.now() + TIMEOUT;
  for (;;) {
    try {
      await element.click();
      return;
    } catch (e) {
      if (Date.now() > deadline || !/NotInteractable|ElementClickIntercepted/.test(e.name)) throw e;
      await app.driver.sleep(100);
    }
  }
}

async function type(el, text) {
  await click(el);
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
  await el.sendKeys(text);
}

const ready = () => waitInPage('document.querySelector(\'[data-app-state="ready"] [data-testid="main-pane"]\')');
const step = () => app.driver.executeScript('return document.querySelector("[data-onboarding-dialog]")?.getAttribute("data-onboarding-step") ?? null');
const completeSetting = async () => (await app.invoke('get_setting', { key: 'onboarding_complete' })).value;

async function restart() {
  const { dirs } = app;
  await app.close({ keepDirs: true });
  app = await launch({ dirs });
  await ready();
}

before(async () => {
  // The provider's model list is all the first run asks of it.
  server = http.createServer((req, res) => {
    if (req.method === 'GET' && req.url.endsWith('/models')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ object: 'list', data: [{ id: 'fake-model', object: 'model' }] }));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}`;
  app = await launch();
  await ready();
});

afterEach(async (t) => {
  const name = t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40);
  await screenshot(`end-${name}`).catch(() => {});
});

after(async () => {
  await app?.close();
  server?.closeAllConnections?.();
  await new Promise((resolve) => server?.close(resolve));
});

test('a first start asks for a model; closed, the dialog comes back at the next start', async () => {
  await find('[data-onboarding-dialog][data-onboarding-step="no-provider"]');
  await byText('p', 'Connect an AI model to get started');
  await screenshot('no-provider');
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitInPage('!document.querySelector("[data-onboarding-dialog]")', 'Escape did not close the dialog');
  assert.notEqual(await completeSetting(), 'true');

  await restart();
  await find('[data-onboarding-dialog][data-onboarding-step="no-provider"]');
});

test('a provider connected through the dialog finishes onboarding, which stays done after a restart', async () => {
  await click(await find('[data-onboarding-connect]'));
  await click(await byText('button', 'Add Provider'));
  await type(await find('input[aria-label="Provider Name"]'), 'Loopback');
  await type(await find('input[aria-label="API Base URL"]'), baseUrl);
  await type(await find('input[aria-label="API Key"]'), 'sk-test');
  await click(await find('[data-testid="provider-save"]'));
  await click(await find('[data-remote-model="fake-model"] input[type="checkbox"]'));
  await screenshot('provider');
  await click(await byText('button', 'OK'));
  await find('[data-testid="provider-models"] [data-model-id="fake-model"]');
  await click(await find('[data-testid="provider-save"]'));
  await waitInPage('document.body.innerText.includes("Provider settings saved")', 'no saved toast');

  // Closing the provider dialog hands back to the first-run flow, which sees the model and ends.
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitInPage('!document.querySelector("[data-onboarding-dialog]") && !document.querySelector(\'[role="dialog"]\')',
    'the dialogs stayed open');
  assert.equal(await completeSetting(), 'true');
  await screenshot('done');

  await restart();
  // The start-up sequence is over (it opens the dialog, when it does, before it ends) and the
  // models are loaded: the dialog would be up by now.
  await waitInPage('document.querySelector(\'[data-app-state="ready"]\') && document.querySelector("[data-model-selector]")');
  assert.equal(await step(), null);
});

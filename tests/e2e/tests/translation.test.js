// The translator in the real window, used as a person would: pick the model, type a text, press
// Enter, watch the translation stream in from a loopback model, find it in the history, and find it
// there again after the program is started anew on the same folders. Also a glance at the contacts
// and artifacts sections. Screenshots of each screen go to the artefacts folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { startFakeProvider } from '../fakeProvider.js';
import { artefacts, launch } from '../harness.js';

const TIMEOUT = 20_000;
let provider;
let app;

async function screenshot(name) {
  fs.mkdirSync(artefacts, { recursive: true });
  fs.writeFileSync(path.join(artefacts, `e2e-translation-${name}.png`), await app.driver.takeScreenshot(), 'base64');
}

const find = (css) => app.driver.wait(until.elementLocated(By.css(css)), TIMEOUT, `no ${css}`);
const waitInPage = (expression, message) =>
  app.driver.wait(() => app.driver.executeScript(`return Boolean(${expression})`), TIMEOUT, message ?? expression);

/** Clicks as a user would; an element briefly covered, moving or replaced is looked up again. */
async function clickCss(css) {
  for (let attempt = 0; ; attempt++) {
    try {
      await (await find(css)).click();
      return;
    } catch (e) {
      if (attempt >= 10 || !/NotInteractable|ElementClickIntercepted|StaleElementReference/.test(e.name)) throw e;
      await app.driver.sleep(200);
    }
  }
}

async function openSection(id) {
  await clickCss(`nav [data-section="${id}"]`);
}

async function setUp(dirs) {
  app = await launch(dirs ? { dirs } : {});
  const ready = () => waitInPage('document.querySelector(\'[data-app-state="ready"] [data-testid="main-pane"]\')');
  await ready();
  if (!dirs) {
    const created = await app.invoke('create_provider', {
      req: { name: 'Loopback', provider_type: 'custom_openai', api_key: 'k', base_url: provider.baseUrl,
        api_style: 'chat_completions', is_enabled: true },
    });
    assert.equal(created.ok, true, JSON.stringify(created));
    const model = await app.invoke('create_model', {
      req: { name: 'Fake Model', provider_id: created.value.id, model_id: 'fake-model' },
    });
    assert.equal(model.ok, true, JSON.stringify(model));
    // The page reads the catalogue at start-up.
    await app.driver.navigate().refresh();
    await ready();
  }
  // With a model configured the first-run check ends by itself.
  await waitInPage('!document.querySelector("[data-onboarding-dialog]")', 'the first-run dialog stayed open');
}

before(async () => {
  provider = await startFakeProvider();
  await setUp();
});

afterEach(async (t) => {
  const name = t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40);
  await screenshot(`end-${name}`).catch(() => {});
});

after(async () => {
  await app?.close();
  await provider?.close();
});

test('a text typed and sent with Enter is translated by the model and kept in the history', async () => {
  await openSection('translation');
  await find('[data-translation-view]');
  await screenshot('empty');

  await clickCss('[data-translation-model-picker]');
  await clickCss('[data-translation-model="fake-model"]');
  await waitInPage('document.querySelector("[data-translation-model-picker]").textContent.includes("Fake Model")');

  provider.scripts.push({ deltas: [{ content: '<think>German.</think>' }, { content: 'Good ' }, { content: 'morning' }], delayMs: 150 });
  const input = await find('[data-translation-input]');
  await input.click();
  await input.sendKeys('Guten Morgen');
  await input.sendKeys(Key.ENTER);

  await find('[data-stop-translation]');
  await waitInPage('document.querySelector("[data-translation-output]").value === "Good morning"', 'the translation never arrived');
  await waitInPage('!document.querySelector("[data-stop-translation]")');
  await screenshot('translated');

  const asked = provider.requests.at(-1);
  const system = asked.messages.find((m) => m.role === 'system');
  assert.match(JSON.stringify(system?.content), /professional translator/);
  assert.match(JSON.stringify(asked.messages.at(-1).content), /Guten Morgen/);
  assert.ok(!asked.tools?.length, "a translation offers the model no tools");
  // The throw-away conversation is gone and never listed.
  await app.driver.wait(async () => {
    const listed = await app.invoke('list_conversations');
    return listed.ok && !listed.value.some((c) => c.title === '__translation__');
  }, TIMEOUT, 'the scratch conversation stayed');

  await clickCss('[data-translation-history-button]');
  await waitInPage('[...document.querySelectorAll("[data-translation-history-entry]")].some((e) => e.textContent.includes("Guten Morgen") && e.textContent.includes("Good morning"))',
    'the translation is not in the history');
  await screenshot('history');
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
});

test('the history is there after a restart and restores a translation', async () => {
  const { dirs } = app;
  await app.close({ keepDirs: true });
  await setUp(dirs);
  await openSection('translation');
  await clickCss('[data-translation-history-button]');
  await clickCss('[data-translation-history-entry] button');
  await waitInPage('document.querySelector("[data-translation-input]").value === "Guten Morgen"');
  assert.equal(await app.driver.executeScript('return document.querySelector("[data-translation-output]").value'), 'Good morning');
  await screenshot('restored');
});

test('the contacts list the model, whose page starts a chat; the artifacts section is empty', async () => {
  await openSection('contacts');
  await clickCss('[data-contact-list="models"] [data-contact^="model:"]');
  await find('[data-contact-page^="model:"]');
  await waitInPage('document.querySelector("[data-contact-page]").textContent.includes("fake-model")');
  await screenshot('contact');
  await clickCss('[data-start-chat]');
  await waitInPage('document.querySelector(\'[data-testid="main-pane"]\').getAttribute("data-view") === "chat"');
  await waitInPage('document.querySelector("[data-model-selector]")?.textContent.includes("Fake Model")', 'the chat did not take the model');

  await openSection('artifacts');
  await waitInPage('document.body.innerText.includes("No Artifacts Yet")');
  await screenshot('artifacts');
});

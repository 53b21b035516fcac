// The translator in the real window, used as a person would: pick the model, type a text, press
// Enter, watch the translation stream in from a loopback model, find it in the history, and find it
// there again after the program is started anew on the same folders. Also a glance at the contacts
// and artifacts sections. Screenshots of each screen go to the artefacts folder.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { gate, startFakeProvider } from '../fakeProvider.js';
import { launch } from '../harness.js';
import { TIMEOUT, declineSyncForGood, user } from '../user.js';

let provider;
let app;
let u;

async function setUp(dirs) {
  app = await launch(dirs ? { dirs } : {});
  u = user(app, 'translation');
  const ready = () => u.waitInPage('document.querySelector(\'[data-app-state="ready"] [data-testid="main-pane"]\')');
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
    await declineSyncForGood(app);
    // The page reads the catalogue at start-up.
    await app.driver.navigate().refresh();
    await ready();
  }
  // With a model configured the first-run check ends by itself.
  await u.waitInPage('!document.querySelector("[data-onboarding-dialog]")', 'the first-run dialog stayed open');
}

before(async () => {
  provider = await startFakeProvider();
  await setUp();
});

afterEach((t) => u.screenshotEnd(t));

after(async () => {
  await app?.close();
  await provider?.close();
});

test('a text typed and sent with Enter is translated by the model and kept in the history', async () => {
  await u.rail('translation');
  await u.find('[data-translation-view]');
  await u.screenshot('empty');

  await u.clickAt('[data-translation-model-picker]');
  await u.clickAt('[data-translation-model="fake-model"]');
  await u.waitInPage('document.querySelector("[data-translation-model-picker]").textContent.includes("Fake Model")');

  // The translation streams until the test has seen its stop button.
  const streaming = gate();
  provider.scripts.push({ deltas: [{ content: '<think>German.</think>' }, { content: 'Good ' }, { content: 'morning' }], hold: streaming });
  const input = await u.find('[data-translation-input]');
  await input.click();
  await input.sendKeys('Guten Morgen');
  await input.sendKeys(Key.ENTER);

  await u.find('[data-stop-translation]');
  streaming.open();
  await u.waitInPage('document.querySelector("[data-translation-output]").value === "Good morning"', 'the translation never arrived');
  await u.waitInPage('!document.querySelector("[data-stop-translation]")');
  await u.screenshot('translated');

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

  await u.clickAt('[data-translation-history-button]');
  await u.waitInPage('[...document.querySelectorAll("[data-translation-history-entry]")].some((e) => e.textContent.includes("Guten Morgen") && e.textContent.includes("Good morning"))',
    'the translation is not in the history');
  await u.screenshot('history');
  await u.pressEscape();
});

test('the history is there after a restart and restores a translation', async () => {
  const { dirs } = app;
  await app.close({ keepDirs: true });
  await setUp(dirs);
  await u.rail('translation');
  await u.clickAt('[data-translation-history-button]');
  await u.clickAt('[data-translation-history-entry] button');
  await u.waitInPage('document.querySelector("[data-translation-input]").value === "Guten Morgen"');
  assert.equal(await app.driver.executeScript('return document.querySelector("[data-translation-output]").value'), 'Good morning');
  await u.screenshot('restored');
});

test('the contacts list the model, whose page starts a chat; the artifacts section is empty', async () => {
  await u.rail('contacts');
  await u.clickAt('[data-contact-list="models"] [data-contact^="model:"]');
  await u.find('[data-contact-page^="model:"]');
  await u.waitInPage('document.querySelector("[data-contact-page]").textContent.includes("fake-model")');
  await u.screenshot('contact');
  await u.clickAt('[data-start-chat]');
  await u.waitInPage('document.querySelector(\'[data-testid="main-pane"]\').getAttribute("data-view") === "chat"');
  await u.waitInPage('document.querySelector("[data-model-selector]")?.textContent.includes("Fake Model")', 'the chat did not take the model');

  await u.rail('artifacts');
  await u.waitInPage('document.body.innerText.includes("No Artifacts Yet")');
  await u.screenshot('artifacts');
});

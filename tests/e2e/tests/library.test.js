// The library in the real window, used as a person would: create an assistant in its editor with
// its own system prompt and model, chat with it against a loopback model that receives that system
// prompt; add a user prompt in the library, open its page and use it in a new chat. Screenshots of
// every screen go to the artefacts folder.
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
let modelId;

async function screenshot(name) {
  fs.mkdirSync(artefacts, { recursive: true });
  fs.writeFileSync(path.join(artefacts, `e2e-library-${name}.png`), await app.driver.takeScreenshot(), 'base64');
}

const find = (css) => app.driver.wait(until.elementLocated(By.css(css)), TIMEOUT, `no ${css}`);
const findXpath = (xpath) => app.driver.wait(until.elementLocated(By.xpath(xpath)), TIMEOUT, `no ${xpath}`);
const waitInPage = (expression, message) =>
  app.driver.wait(() => app.driver.executeScript(`return Boolean(${expression})`), TIMEOUT, message ?? expression);

/** Clicks as a user would; an element briefly covered, moving or replaced is tried again. */
async function click(locate) {
  for (let attempt = 0; ; attempt++) {
    try {
      const element = typeof locate === 'function' ? await locate() : locate;
      await element.click();
      return;
    } catch (e) {
      if (attempt >= 10 || !/NotInteractable|ElementClickIntercepted|StaleElementReference/.test(e.name)) throw e;
      await app.driver.sleep(200);
    }
  }
}
const clickCss = (css) => click(() => find(css));
const clickText = (tag, text) => click(() => findXpath(`//${tag}[normalize-space(.)="${text}"]`));

/**
 * Replaces a field's text as a user would: select all, delete, type. The modifier is released
 * explicitly, so no letter typed afterwards reaches the page as a Ctrl shortcut.
 */
async function retype(css, text) {
  const field = await find(css);
  await click(field);
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
  await field.sendKeys(text);
}

/** The rail button of a section; the pointer then leaves the rail, so its tooltip goes away. */
async function rail(section) {
  for (const b of await app.driver.findElements(By.css(`button[data-section="${section}"]`))) {
    if (await b.isDisplayed()) {
      await click(b);
      await app.driver.actions().move({ x: 700, y: 300 }).perform();
      return;
    }
  }
  throw new Error(`no visible ${section} button`);
}

before(async () => {
  provider = await startFakeProvider({ title: 'Atlas chat' });
  app = await launch();
  const created = await app.invoke('create_provider', {
    req: { name: 'Loopback', provider_type: 'custom_openai', api_key: 'k', base_url: provider.baseUrl,
      api_style: 'chat_completions', is_enabled: true },
  });
  assert.equal(created.ok, true, JSON.stringify(created));
  const model = await app.invoke('create_model', {
    req: { name: 'Fake Model', provider_id: created.value.id, model_id: 'fake-model' },
  });
  assert.equal(model.ok, true, JSON.stringify(model));
  modelId = model.value.id;
  await app.invoke('set_setting', { key: 'onboarding_complete', value: 'true' });
  await app.driver.navigate().refresh();
  await find('[data-composer-input]');
});

afterEach(async (t) => {
  await screenshot(`end-${t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => {});
});

after(async () => {
  await app?.close();
  await provider?.close();
});

test('an assistant made in the editor chats with its own system prompt', async () => {
  await rail('contacts');
  await click(() => findXpath('//button[@role="tab"][normalize-space(.)="Assistants"]'));
  await clickText('button', 'Add Assistant');
  await find('[data-testid="assistant-editor"]');
  await screenshot('assistant-editor-general');
  await retype('[data-field="name"]', 'Atlas');
  await retype('[data-field="role"]', 'Cartographer');

  await clickCss('[data-editor-page="prompts"]');
  await clickCss('[data-prompt-modes="system"] [data-mode="custom"]');
  await retype('[data-field="system-prompt"]', 'You are Atlas, a terse cartographer.');
  await screenshot('assistant-editor-prompts');

  await clickCss('[data-editor-page="model"]');
  await clickCss(`[data-pick-model="${modelId}"]`);
  await waitInPage(`document.querySelector('[data-pick-model="${modelId}"]').getAttribute('aria-pressed') === 'true'`);
  await screenshot('assistant-editor-model');
  await clickCss('[data-editor-page="tools"]');
  await screenshot('assistant-editor-tools');
  await clickCss('[data-editor-page="skills"]');
  await screenshot('assistant-editor-skills');

  await clickCss('[data-testid="assistant-save"]');
  await app.driver.wait(async () => (await app.driver.findElements(By.css('[data-testid="assistant-editor"]'))).length === 0,
    TIMEOUT, 'the editor stayed open');
  const listed = await app.invoke('list_assistants');
  const atlas = listed.value.find((a) => a.name === 'Atlas');
  assert.ok(atlas, JSON.stringify(listed.value));
  assert.equal(atlas.role, 'Cartographer');
  assert.equal(atlas.system_prompt, 'You are Atlas, a terse cartographer.');
  assert.equal(atlas.model_id, modelId);

  // Edit it again from its contact row: the changed system prompt is the one the model gets.
  const row = `[data-contact="assistant:${atlas.id}"]`;
  await click(async () => {
    await app.driver.actions().move({ origin: await find(row) }).perform();
    return find(`${row} button[aria-label="More actions"]`);
  });
  await click(() => findXpath('//*[@role="menuitem"][normalize-space(.)="Configuration"]'));
  await find('[data-testid="assistant-editor"]');
  await clickCss('[data-editor-page="prompts"]');
  await retype('[data-field="system-prompt"]', 'You are Atlas, a terse cartographer who names rivers.');
  await screenshot('assistant-editor-edit');
  await clickCss('[data-testid="assistant-save"]');
  await app.driver.wait(async () => (await app.driver.findElements(By.css('[data-testid="assistant-editor"]'))).length === 0,
    TIMEOUT, 'the editor stayed open');
  const edited = (await app.invoke('list_assistants')).value.find((a) => a.id === atlas.id);
  assert.equal(edited.system_prompt, 'You are Atlas, a terse cartographer who names rivers.');
  assert.equal(edited.role, 'Cartographer');

  // Choose the assistant in the message box and send.
  await rail('conversations');
  // The page may still be settling after the editor closed (the selector re-renders and closes its
  // list): open it again until the assistant is chosen.
  for (let attempt = 0; ; attempt++) {
    const open = (await app.driver.findElements(By.css('[data-radix-popper-content-wrapper]'))).length > 0;
    if (!open) await clickCss('[data-model-selector]');
    await click(() => findXpath('//*[@data-radix-popper-content-wrapper]//button[normalize-space(.)="Assistants"]'));
    await click(() => findXpath('//*[@data-radix-popper-content-wrapper]//button[contains(normalize-space(.), "Atlas")]'));
    const chosen = await app.driver
      .wait(() => app.driver.executeScript('return document.querySelector("[data-model-selector]").textContent.includes("Atlas")'), 3000)
      .catch(() => false);
    if (chosen) break;
    if (attempt >= 5) throw new Error('the assistant could not be chosen in the message box');
  }
  provider.scripts.push({ deltas: [{ content: 'North is up.' }] });
  const box = await find('[data-composer-input]');
  await app.driver.wait(until.elementIsEnabled(box), TIMEOUT);
  await click(box);
  await box.sendKeys('Where am I?', Key.ENTER);
  await waitInPage('document.querySelector("[data-testid=main-pane]").textContent.includes("North is up.")',
    'the reply never arrived');
  const textOf = (c) => (Array.isArray(c) ? c.map((p) => p.text ?? '').join('') : String(c ?? ''));
  const systems = provider.requests.flatMap((r) => r.messages.filter((m) => m.role === 'system').map((m) => textOf(m.content)));
  assert.ok(systems.some((text) => text.includes('You are Atlas, a terse cartographer who names rivers.')),
    JSON.stringify(systems));
  await screenshot('assistant-chat');
});

test('a user prompt added in the library is used in a new chat from its page', async () => {
  await rail('library');
  await find('[data-testid="prompt-list"]');
  await screenshot('prompts');
  await clickText('button', 'Add Prompt');
  await find('[data-testid="prompt-dialog"]');
  await retype('input[placeholder="Enter prompt name"]', 'River haiku');
  await clickText('button', 'User Prompt');
  await retype('textarea[placeholder="Enter your prompt content here..."]', 'Write a haiku about rivers.');
  await screenshot('prompt-dialog');
  await clickText('button', 'Create Prompt');
  await app.driver.wait(async () => (await app.driver.findElements(By.css('[data-testid="prompt-dialog"]'))).length === 0,
    TIMEOUT, 'the prompt dialog stayed open');

  await click(() => findXpath('//*[@data-prompt-id][.//span[normalize-space(.)="River haiku"]]'));
  await waitInPage('document.querySelector("[data-testid=prompt-detail-name]")?.textContent === "River haiku"');
  await waitInPage('document.querySelector("[data-testid=header-title]")?.textContent === "River haiku"',
    'the header does not name the prompt');
  await screenshot('prompt-detail');

  await clickCss('[data-testid="use-prompt"]');
  await waitInPage('document.querySelector("[data-view=chat]")', 'the chat view did not come back');
  await waitInPage('document.querySelector("[data-composer-input]")?.value === "Write a haiku about rivers."',
    'the prompt did not reach the message box');
  await screenshot('prompt-used');
});

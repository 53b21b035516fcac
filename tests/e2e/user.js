// What a person does in the window, for the end-to-end tests: find, click, type, wait for the page,
// pick a model, take screenshots. `user(app, 'chat')` binds the actions to one launched window and
// names its screenshots "e2e-chat-<name>.png" in the artefacts folder.
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { artefacts, takeScreenshot } from './harness.js';

export const TIMEOUT = 20_000;

export function user(app, prefix) {
  const { driver } = app;

  const find = (css, ms = TIMEOUT) => driver.wait(until.elementLocated(By.css(css)), ms, `no ${css}`);

  /** Clicks as a user would; an element that is covered or moving is tried again until it takes
   *  the click (a dialog fading out can cover it for a while on a busy machine). */
  async function click(element, ms = TIMEOUT) {
    const deadline = Date.now() + ms;
    for (;;) {
      try {
        await element.click();
        return;
      } catch (e) {
        if (Date.now() > deadline || !/NotInteractable|ElementClickIntercepted/.test(e.name)) throw e;
        await driver.sleep(100);
      }
    }
  }

  /** Finds and clicks; an element replaced while the page settles is looked up again. */
  const clickCss = (css) => clickAt(css, TIMEOUT);

  /** Clicks the enabled button whose visible text is `text` (waiting for it to appear and arm). */
  async function clickButton(text) {
    const xpath = `//button[normalize-space(.)="${text}"]`;
    const button = await driver.wait(until.elementLocated(By.xpath(xpath)), TIMEOUT, `no button "${text}"`);
    await driver.wait(until.elementIsEnabled(button), TIMEOUT, `the button "${text}" stays disabled`);
    await click(button);
  }

  /** Waits until the page-side expression holds. */
  const waitInPage = (expression, message) =>
    driver.wait(() => driver.executeScript(`return Boolean(${expression})`), TIMEOUT, message ?? expression);

  async function type(text) {
    const box = await find('[data-composer-input]');
    await driver.wait(until.elementIsEnabled(box), TIMEOUT, 'the message box stays disabled');
    await click(box);
    if (text) await box.sendKeys(text);
    return box;
  }

  async function send(text) {
    const box = await type(text);
    await box.sendKeys(Key.ENTER);
  }

  /** Chooses the model in the composer's selector (the page may still be settling: try again). */
  async function pickModel(modelId, label) {
    const shown = `document.querySelector("[data-model-selector]").textContent.includes(${JSON.stringify(label)})`;
    for (let attempt = 0; ; attempt++) {
      await clickCss('[data-model-selector]');
      const options = await driver
        .wait(async () => {
          const found = await driver.findElements(By.css(`[data-model-option="${modelId}"]`));
          return found.length ? found : null;
        }, TIMEOUT)
        .catch(() => null);
      if (options) {
        try {
          await click(options[0]);
          // The list can still be filling while the popover opens: a row that moved under the
          // pointer takes the click, and the choice has to be made again.
          const chosen = await driver.wait(() => driver.executeScript(`return ${shown}`), 5000).catch(() => false);
          if (chosen) break;
          if (attempt >= 5) break;
          await pressEscape();
        } catch (e) {
          if (e.name !== 'StaleElementReferenceError' || attempt >= 5) throw e;
        }
      } else if (attempt >= 5) {
        throw new Error(`the model list never offered ${modelId}`);
      }
    }
    await waitInPage(shown);
  }

  /** Chooses an assistant in the composer's selector, from its "Assistants" tab. */
  async function pickAssistant(name) {
    const inList = (text) =>
      `//*[@data-radix-popper-content-wrapper]//button[${text === 'Assistants' ? 'normalize-space(.)="Assistants"' : `contains(normalize-space(.), ${JSON.stringify(text)})`}]`;
    for (let attempt = 0; ; attempt++) {
      const open = (await driver.findElements(By.css('[data-radix-popper-content-wrapper]'))).length > 0;
      if (!open) await clickCss('[data-model-selector]');
      try {
        await click(await driver.wait(until.elementLocated(By.xpath(inList('Assistants'))), TIMEOUT));
        await click(await driver.wait(until.elementLocated(By.xpath(inList(name))), TIMEOUT));
      } catch (e) {
        if (attempt >= 5) throw e;
        continue;
      }
      const chosen = await driver
        .wait(() => driver.executeScript(`return document.querySelector("[data-model-selector]").textContent.includes(${JSON.stringify(name)})`), TIMEOUT)
        .catch(() => false);
      if (chosen) return;
      if (attempt >= 5) throw new Error(`the assistant ${name} could not be chosen in the message box`);
    }
  }

  async function screenshot(name) {
    fs.mkdirSync(artefacts, { recursive: true });
    const file = prefix ? `e2e-${prefix}-${name}.png` : `e2e-${name}.png`;
    fs.writeFileSync(path.join(artefacts, file), await takeScreenshot(driver), 'base64');
  }

  /** Screenshots the screen a test ended on (an `afterEach` hook), named after the test. */
  const screenshotEnd = (t) => screenshot(`end-${t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => {});

  const findXpath = (xpath, ms = TIMEOUT) => driver.wait(until.elementLocated(By.xpath(xpath)), ms, `no ${xpath}`);

  /** The `tag` element whose whole visible text is `text`. */
  const byText = (tag, text, ms = TIMEOUT) =>
    driver.wait(until.elementLocated(By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`)), ms,
      `no ${tag} reading ${text}`);

  /** Finds and waits until the element is shown. */
  async function visible(css, ms = TIMEOUT) {
    const element = await find(css, ms);
    await driver.wait(until.elementIsVisible(element), ms, `${css} stays hidden`);
    return element;
  }

  /** Waits until `element` is drawn fully opaque: a fade-in (of a dialog, or of a row that hover
   *  shows) has ended. */
  const opaque = (element, message = 'the element stays faded') =>
    driver.wait(() => driver.executeScript(`
      let opacity = 1;
      for (let e = arguments[0]; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
      return opacity === 1;`, element), TIMEOUT, message);

  /** Moves the pointer over `element` and returns what the hover shows in it (`css`) once it is
   *  fully shown. */
  async function hoverReveal(element, css) {
    await driver.actions().move({ origin: element }).perform();
    const target = await driver.wait(async () => (await element.findElements(By.css(css)))[0] ?? null, TIMEOUT, `no ${css}`);
    await opaque(target, `${css} is not shown on hover`);
    return target;
  }

  /** Waits until `check` (run in the test) holds; a check that meets a node the page just replaced
   *  counts as not yet. */
  const waitFor = (check, message, ms = TIMEOUT) =>
    driver.wait(async () => {
      try {
        return await check();
      } catch (e) {
        if (e.name === 'StaleElementReferenceError') return false;
        throw e;
      }
    }, ms, message);

  const count = async (css) => (await driver.findElements(By.css(css))).length;
  const pageText = () => driver.executeScript('return document.body.innerText');

  /** Clicks what `locate` names (a CSS selector, or a function that finds the element), finding it
   *  anew on every try: an element briefly covered, not yet clickable or replaced by the page is
   *  tried again. For a target the page may re-render while it settles; `click` keeps its element. */
  async function clickAt(locate, ms = TIMEOUT) {
    const lookup = typeof locate === 'string' ? () => find(locate) : locate;
    const deadline = Date.now() + ms;
    for (;;) {
      try {
        await (await lookup()).click();
        return;
      } catch (e) {
        const passing = /NotInteractable|ElementClickIntercepted|StaleElementReference/.test(e.name);
        if (!passing || Date.now() > deadline) throw e;
        await driver.sleep(200);
      }
    }
  }

  const clickText = (tag, text) => clickAt(() => byText(tag, text));

  /** Clicks the entry of the open menu whose text is `text` (a menu of one entry reads the same
   *  as its frame, so the entry is found by its role). */
  const clickMenuItem = (text) =>
    clickAt(() => findXpath(`//*[@role="menuitem"][normalize-space(.)=${JSON.stringify(text)}]`));

  /** Replaces a field's text as a user would: select all, delete, type. The modifier is released
   *  explicitly, so no letter typed afterwards reaches the page as a Ctrl shortcut. */
  async function retype(target, text) {
    const field = typeof target === 'string' ? await find(target) : target;
    await click(field);
    await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
    await field.sendKeys(text);
    return field;
  }

  const pressEscape = () => driver.actions().sendKeys(Key.ESCAPE).perform();

  /** Waits until the composer's Auto mode has the reviewer's answer for its model: the check waits
   *  for a quiet moment on a server of this computer, and a turn sent before its answer is asked. */
  const autoChecked = () =>
    waitInPage('document.querySelector("[data-permission-mode-button]") && ' +
      '!document.querySelector("[data-permission-mode-checking]")', 'the reviewer check did not end');

  /** Shows a section from the rail (its button found by section, whatever the language); the
   *  pointer then leaves the rail, so its tooltip goes away. */
  async function rail(section) {
    await clickAt(async () => {
      for (const b of await driver.findElements(By.css(`nav button[data-section="${section}"]`))) {
        if (await b.isDisplayed()) return b;
      }
      throw new Error(`no visible ${section} button`);
    });
    await driver.actions().move({ x: 700, y: 300 }).perform();
  }

  /** Opens the settings dialog from the rail unless it is open, then one of its sections. */
  async function settingsSection(id) {
    if ((await count('[data-testid="settings-dialog"]')) === 0) {
      await rail('settings');
      await visible('[data-testid="settings-dialog"]');
    }
    if (id) await clickAt(`[data-settings-section="${id}"]`);
  }

  /** Opens the conversations panel from the rail and clicks the conversation with this title. */
  async function openConversation(title) {
    await find('button[aria-label="Conversations"]');
    for (const button of await driver.findElements(By.css('button[aria-label="Conversations"]'))) {
      if (await button.isDisplayed()) {
        await click(button);
        break;
      }
    }
    const item = await driver.wait(
      until.elementLocated(By.xpath(`//*[@data-conversation-id][.//span[normalize-space(.)="${title}"]]`)),
      TIMEOUT, 'the conversation is not listed');
    await driver.wait(until.elementIsVisible(item), TIMEOUT);
    await click(item);
  }

  return {
    find, click, clickCss, clickButton, waitInPage, type, send, pickModel, pickAssistant, screenshot,
    screenshotEnd, findXpath, byText, visible, opaque, hoverReveal, waitFor, count, pageText, clickAt, clickText, clickMenuItem, retype,
    pressEscape, autoChecked,
    rail, settingsSection, openConversation,
  };
}

/** Sets the data folder up as a user who has turned the sync offer down twice, after which it is not
 *  offered again: tests that are not about sync then start, and restart, without the offer. */
export async function declineSyncForGood(app) {
  for (let i = 0; i < 2; i++) {
    const declined = await app.invoke('decline_sync_onboarding');
    if (!declined.ok) throw new Error(JSON.stringify(declined));
  }
}

/** Answers the sync offer of the first-run dialog "Not now", as a user who wants no sync yet, and
 *  waits for the dialog to close. */
export async function declineSyncOffer(app) {
  const { driver } = app;
  const notNow = By.xpath('//*[@data-onboarding-dialog]//*[@data-sync-offer]//button[normalize-space(.)="Not now"]');
  await driver.wait(until.elementLocated(notNow), TIMEOUT, 'the sync offer did not open');
  await driver.wait(async () => {
    const buttons = await driver.findElements(notNow);
    if (buttons.length === 0) return true;
    try {
      if (await buttons[0].isEnabled()) await buttons[0].click();
    } catch {
      // Drawn again while clicking: the next round finds it anew.
    }
    return false;
  }, TIMEOUT, 'the sync offer stayed open');
  await driver.wait(
    () => driver.executeScript('return !document.querySelector("[data-onboarding-dialog]")'),
    TIMEOUT,
    'the first-run dialog stayed open',
  );
}

/** Adds the loopback fake provider with one model through the commands once the page is ready,
 *  then reloads the page so it reads the catalogue again; with a model configured the first-run
 *  dialog of a fresh data folder ends by itself. Returns the model's row. */
export async function addLoopbackModel(app, provider, { modelId = 'fake-model', name = 'Fake Model' } = {}) {
  const { driver } = app;
  const inPage = (expression, message) =>
    driver.wait(() => driver.executeScript(`return Boolean(${expression})`), TIMEOUT, message);
  await inPage('document.querySelector(\'[data-app-state="ready"]\')', 'the page did not become ready');
  const created = await app.invoke('create_provider', {
    req: { name: 'Loopback', provider_type: 'custom_openai', api_key: 'k', base_url: provider.baseUrl,
      api_style: 'chat_completions', is_enabled: true },
  });
  if (!created.ok) throw new Error(JSON.stringify(created));
  const model = await app.invoke('create_model', { req: { name, provider_id: created.value.id, model_id: modelId } });
  if (!model.ok) throw new Error(JSON.stringify(model));
  await declineSyncForGood(app);
  await driver.navigate().refresh();
  await driver.wait(until.elementLocated(By.css('[data-composer-input]')), TIMEOUT);
  await inPage('!document.querySelector("[data-onboarding-dialog]")', 'the first-run dialog stayed open');
  return model.value;
}

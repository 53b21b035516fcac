// The general settings sections in the real window, used as a person would: every section is
// shown (screenshots in the artefacts folder), the theme and the interface language are changed
// and applied at once, and both are still in force after the program is started anew.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { artefacts, launch } from '../harness.js';

const TIMEOUT = 20_000;
let app;

async function screenshot(name) {
  fs.mkdirSync(artefacts, { recursive: true });
  fs.writeFileSync(path.join(artefacts, `e2e-settings-${name}.png`), await app.driver.takeScreenshot(), 'base64');
}

const find = (css) => app.driver.wait(until.elementLocated(By.css(css)), TIMEOUT, `no ${css}`);
const waitInPage = (expression, message) =>
  app.driver.wait(() => app.driver.executeScript(`return Boolean(${expression})`), TIMEOUT, message ?? expression);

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

/** Opens a settings menu and picks the entry with this value. */
async function choose(menu, value) {
  await clickCss(`[data-menu="${menu}"]`);
  await clickCss(`[data-menu-content="${menu}"] [data-choice="${value}"]`);
  await waitInPage(`document.querySelector('[data-menu="${menu}"] [data-menu-value]')?.dataset.menuValue === ${JSON.stringify(value)}`);
}

/** Opens the settings from the rail (found by its section, whatever the interface language). */
async function openSettings() {
  for (const b of await app.driver.findElements(By.css('button[data-section="settings"]'))) {
    if (await b.isDisplayed()) {
      await click(b);
      return find('[data-testid="settings-dialog"]');
    }
  }
  throw new Error('no Settings button');
}

const section = (id) => clickCss(`[data-settings-section="${id}"]`);

before(async () => {
  app = await launch();
  await app.invoke('set_setting', { key: 'onboarding_complete', value: 'true' });
  await app.driver.navigate().refresh();
  await find('[data-composer-input]');
});

afterEach(async (t) => {
  await screenshot(`end-${t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => {});
});

after(async () => {
  await app?.close();
});

test('every general section shows its controls', async () => {
  await openSettings();
  await section('webFetch');
  await find('[data-menu="web-fetch-mode"]');
  await screenshot('web-fetch');
  await choose('web-fetch-mode', 'api');
  await find('[data-testid="jina-api-key"]');
  await screenshot('web-fetch-api');
  await app.driver.wait(async () => (await app.invoke('get_setting', { key: 'web_fetch_mode' })).value === 'api',
    TIMEOUT, 'the fetch mode was not saved');
  await choose('web-fetch-mode', 'local');

  await section('webSearch');
  await find('[data-menu="search-engine"]');
  await screenshot('web-search');

  await section('visuals');
  const svg = await find('[data-switch="render_svg_figures"]');
  assert.equal(await svg.isSelected(), true);
  await click(svg);
  await app.driver.wait(async () => (await app.invoke('get_setting', { key: 'render_svg_figures' })).value === 'false',
    TIMEOUT, 'the switch was not saved');
  await screenshot('visuals');

  await section('advanced');
  await waitInPage('/files$/.test(document.querySelector("[data-testid=log-storage]")?.textContent ?? "")',
    'the log folder size was not shown');
  await waitInPage('document.querySelector("[data-testid=capabilities-status]")');
  await screenshot('advanced');

  await section('about');
  await waitInPage('/LumaDrift v\\d/.test(document.querySelector("[data-testid=about-version]")?.textContent ?? "")');
  await screenshot('about');
  await (await find('[data-testid="settings-dialog"]')).sendKeys(Key.ESCAPE);
});

test('the theme and the language apply at once and are kept after a restart', async () => {
  await openSettings();
  await section('appearance');
  await screenshot('appearance');
  await choose('theme', 'dark');
  await waitInPage('document.documentElement.classList.contains("dark")', 'the dark theme was not applied');

  await section('language');
  await screenshot('language');
  await choose('language', 'zh-CN');
  await waitInPage('document.querySelector(\'[data-settings-section="language"]\').textContent === "语言"',
    'the interface did not switch to Chinese');
  await screenshot('language-zh');

  const dirs = app.dirs;
  await app.close({ keepDirs: true });
  app = await launch({ dirs });
  await find('[data-composer-input]');
  await waitInPage('document.documentElement.classList.contains("dark")', 'the theme was not kept');
  await openSettings();
  await waitInPage('document.querySelector(\'[data-settings-section="language"]\')?.textContent === "语言"',
    'the language was not kept');
  await screenshot('after-restart');
});

// The general settings sections in the real window, used as a person would: every section is
// shown (screenshots in the artefacts folder), the theme and the interface language are changed
// and applied at once, and both are still in force after the program is started anew.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launch } from '../harness.js';
import { TIMEOUT, declineSyncForGood, user } from '../user.js';

let app;
let u;

/** Opens a settings menu and picks the entry with this value. */
async function choose(menu, value) {
  await u.clickAt(`[data-menu="${menu}"]`);
  await u.clickAt(`[data-menu-content="${menu}"] [data-choice="${value}"]`);
  await u.waitInPage(`document.querySelector('[data-menu="${menu}"] [data-menu-value]')?.dataset.menuValue === ${JSON.stringify(value)}`);
}

const openSettings = () => u.settingsSection();
const section = (id) => u.settingsSection(id);

before(async () => {
  app = await launch();
  u = user(app, 'settings');
  await app.invoke('set_setting', { key: 'onboarding_complete', value: 'true' });
  await declineSyncForGood(app);
  await app.driver.navigate().refresh();
  await u.find('[data-composer-input]');
});

afterEach((t) => u.screenshotEnd(t));

after(async () => {
  await app?.close();
});

test('every general section shows its controls', async () => {
  await openSettings();
  await section('webFetch');
  await u.find('[data-menu="web-fetch-mode"]');
  await u.screenshot('web-fetch');
  await choose('web-fetch-mode', 'api');
  await u.find('[data-testid="jina-api-key"]');
  await u.screenshot('web-fetch-api');
  await app.driver.wait(async () => (await app.invoke('get_setting', { key: 'web_fetch_mode' })).value === 'api',
    TIMEOUT, 'the fetch mode was not saved');
  await choose('web-fetch-mode', 'local');

  await section('webSearch');
  await u.find('[data-menu="search-engine"]');
  await u.screenshot('web-search');

  await section('visuals');
  const svg = await u.find('[data-switch="render_svg_figures"]');
  assert.equal(await svg.isSelected(), true);
  await u.click(svg);
  await app.driver.wait(async () => (await app.invoke('get_setting', { key: 'render_svg_figures' })).value === 'false',
    TIMEOUT, 'the switch was not saved');
  await u.screenshot('visuals');

  await section('advanced');
  await u.waitInPage('/files$/.test(document.querySelector("[data-testid=log-storage]")?.textContent ?? "")',
    'the log folder size was not shown');
  await u.waitInPage('document.querySelector("[data-testid=capabilities-status]")');
  await u.screenshot('advanced');

  await section('about');
  await u.waitInPage('/LumaDrift v\\d/.test(document.querySelector("[data-testid=about-version]")?.textContent ?? "")');
  await u.screenshot('about');
  await (await u.find('[data-testid="settings-dialog"]')).sendKeys(Key.ESCAPE);
});

test('the theme and the language apply at once and are kept after a restart', async () => {
  await openSettings();
  await section('appearance');
  await u.screenshot('appearance');
  await choose('theme', 'dark');
  await u.waitInPage('document.documentElement.classList.contains("dark")', 'the dark theme was not applied');

  await section('language');
  await u.screenshot('language');
  await choose('language', 'zh-CN');
  await u.waitInPage('document.querySelector(\'[data-settings-section="language"]\').textContent === "语言"',
    'the interface did not switch to Chinese');
  await u.screenshot('language-zh');

  const dirs = app.dirs;
  await app.close({ keepDirs: true });
  app = await launch({ dirs });
  u = user(app, 'settings');
  await u.find('[data-composer-input]');
  await u.waitInPage('document.documentElement.classList.contains("dark")', 'the theme was not kept');
  await openSettings();
  await u.waitInPage('document.querySelector(\'[data-settings-section="language"]\')?.textContent === "语言"',
    'the language was not kept');
  await u.screenshot('after-restart');
});

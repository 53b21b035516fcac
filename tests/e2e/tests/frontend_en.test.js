// The front end in the real window under an English locale: layout, log file, theme switch, and the
// theme kept across a restart of the program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { closeOnboarding, launchWithLocale, railLabels, waitForReady } from './frontend_locale.js';

let app;
before(async () => {
  app = await launchWithLocale('en_US.UTF-8');
  await waitForReady(app.driver);
  await closeOnboarding(app.driver);
});
after(async () => { await app?.close(); });

test('starts in English with its layout and sidebar sections', async () => {
  assert.deepEqual(await railLabels(app.driver), ['Conversations', 'Contacts', 'Translation', 'Library', 'Artifacts', 'Settings']);
  assert.equal(await app.driver.executeScript(`return localStorage.getItem('lumadrift_language')`), 'en');
  assert.equal(await app.driver.executeScript(`return !!document.querySelector('header')`), true);
});

test('paints the splash before the main script and style sheet start', async () => {
  // On the page's clock: the document is parsed (WebKit paints nothing before) and its first paint
  // is done before the main script begins and before its style sheet is asked for; a main script
  // written into the page runs before parsing ends, and WebKit holds the first paint until every
  // style sheet it has asked for arrives, so the splash would wait for either.
  const times = await app.driver.executeScript(`
    const paint = performance.getEntriesByType('paint')[0];
    const main = performance.getEntriesByName('main-script-start')[0];
    const style = performance.getEntriesByName('main-style-start')[0];
    const parsed = performance.getEntriesByType('navigation')[0].domContentLoadedEventStart;
    return { paint: paint ? paint.startTime : null, main: main ? main.startTime : null, style: style ? style.startTime : null, parsed,
      styled: [...document.styleSheets].some((s) => /\\/assets\\/index-[^/]*\\.css$/.test(s.href ?? '')) };`);
  assert.notEqual(times.paint, null, 'the page reported no paint');
  assert.notEqual(times.main, null, 'the main script left no mark');
  assert.notEqual(times.style, null, 'the boot script did not ask for the style sheet');
  assert.ok(times.parsed < times.main && times.paint < times.main && times.paint < times.style, JSON.stringify(times));
  assert.ok(times.styled, 'the main style sheet is not applied');
});

test('writes its own daily log file', async () => {
  const name = await app.driver.executeScript(`
    const d = new Date();
    const p = (n) => String(n).padStart(2, '0');
    return 'lumadrift-frontend-' + d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + '.log';`);
  const file = path.join(app.dirs.appData, 'logs', name);
  let text = '';
  const until = Date.now() + 60_000;  // a safety net: the line comes when start-up ends
  while (!text.includes('App initialization complete') && Date.now() < until) {
    if (fs.existsSync(file)) text = fs.readFileSync(file, 'utf8');
    if (!text.includes('App initialization complete')) await new Promise((r) => setTimeout(r, 100));
  }
  assert.match(text, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[INFO\] Initializing app\.\.\.$/m);
  assert.match(text, /\[INFO\] App initialization complete\n/);
});

test('switches the theme and paints it again before the interface loads', async () => {
  const { driver } = app;
  await chooseTheme(driver, 'dark');
  assert.equal(await driver.executeScript(`return document.documentElement.classList.contains('dark')`), true);
  assert.equal(await driver.executeScript(`return localStorage.getItem('lumadrift_theme')`), 'dark');

  await driver.navigate().refresh();
  // The boot script runs before the main chunk: the splash already paints dark.
  assert.equal(await driver.executeScript(`return document.documentElement.classList.contains('dark')`), true);
  await waitForReady(driver);
  assert.equal(await driver.executeScript(`return document.documentElement.style.colorScheme`), 'dark');
});

// The settings dialog opens on its providers; the theme is in its appearance section.
async function openThemeSettings(driver) {
  await driver.executeScript(`document.querySelector('nav [data-section="settings"]').click()`);
  await driver.wait(() => driver.executeScript(`return !!document.querySelector('[data-settings-section="appearance"]')`), 5000);
  await driver.executeScript(`document.querySelector('[data-settings-section="appearance"]').click()`);
  await driver.wait(() => driver.executeScript(`return !!document.querySelector('[data-menu="theme"]')`), 5000);
}

// The theme is a menu: opened and chosen with real clicks, as the menu opens on the pointer press.
async function chooseTheme(driver, option) {
  await openThemeSettings(driver);
  await (await driver.findElement(By.css('[data-menu="theme"]'))).click();
  const entry = await driver.wait(until.elementLocated(By.css(`[data-menu-content="theme"] [data-choice="${option}"]`)), 5000);
  await entry.click();
  await driver.wait(() => driver.executeScript(
    `return document.querySelector('[data-menu="theme"] [data-menu-value]').dataset.menuValue === '${option}'`), 5000);
}

const isDark = (driver) => driver.executeScript(
  `return document.documentElement.classList.contains('dark') && document.documentElement.style.colorScheme === 'dark'`);

test('keeps the chosen theme when the program is closed and started again', async () => {
  await chooseTheme(app.driver, 'light');
  assert.equal(await isDark(app.driver), false);
  await chooseTheme(app.driver, 'dark');
  assert.equal(await isDark(app.driver), true);

  const { dirs } = app;
  await app.close({ keepDirs: true });
  app = await launchWithLocale('en_US.UTF-8', { dirs });
  const { driver } = app;

  assert.equal(await isDark(driver), true);
  // The boot script alone makes the document dark, the main chunk aside: the root is reset to light
  // and the served boot script runs again, reading the preference the previous process stored.
  const bootAlone = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const root = document.documentElement;
    root.classList.remove('dark');
    root.style.colorScheme = 'light';
    const script = document.createElement('script');
    script.src = '/theme-init.js';
    script.onload = () => done({ dark: root.classList.contains('dark'), scheme: root.style.colorScheme });
    script.onerror = () => done({ error: 'the boot script did not load' });
    document.head.append(script);`);
  assert.deepEqual(bootAlone, { dark: true, scheme: 'dark' });

  await waitForReady(driver);
  assert.equal(await isDark(driver), true);
  // The settings show the kept choice.
  await openThemeSettings(driver);
  assert.equal(await driver.executeScript(
    `return document.querySelector('[data-menu="theme"] [data-menu-value]').dataset.menuValue`), 'dark');
});

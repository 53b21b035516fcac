// Launches the program with its languages taken from one locale (the program reads them from the
// environment at start-up), for the front-end tests. `options` go to the harness's launch (e.g. the
// `dirs` of an earlier launch to start the program again on them).
import { launch } from '../harness.js';

export async function launchWithLocale(lang, options = {}) {
  const saved = {};
  for (const k of ['LANG', 'LANGUAGE', 'LC_ALL', 'LC_MESSAGES']) saved[k] = process.env[k];
  delete process.env.LANGUAGE;
  delete process.env.LC_ALL;
  delete process.env.LC_MESSAGES;
  process.env.LANG = lang;
  try {
    return await launch(options);
  } finally {
    for (const [k, v] of Object.entries(saved)) {
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
    }
  }
}

export async function waitForReady(driver) {
  await driver.wait(
    () => driver.executeScript(`return !!document.querySelector('[data-app-state="ready"] [data-testid="main-pane"]')`),
    20_000,
    'the interface did not become ready',
  );
}

export const railLabels = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('nav [data-section]')].map((b) => b.getAttribute('aria-label'))`);

// A fresh data folder opens the first-run dialog; a user who sets things up through the settings
// closes it with Escape.
export async function closeOnboarding(driver) {
  await driver.wait(() => driver.executeScript(`return !!document.querySelector('[data-onboarding-dialog]')`), 20_000,
    'the first-run dialog did not open');
  await driver.wait(async () => {
    await driver.actions().sendKeys('\uE00C').perform();
    return driver.executeScript(`return !document.querySelector('[data-onboarding-dialog]')`);
  }, 10_000, 'the first-run dialog did not close');
}

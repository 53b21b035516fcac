// The skill screens in the real window, driven with clicks and keys: create a skill of the user's
// own from the library, find its page with its SKILL.md, switch it off and on from the page, and see
// its source counted in the settings. Screenshots of each screen go to the artefacts folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { artefacts } from '../harness.js';
import { closeOnboarding, launchWithLocale, waitForReady } from './frontend_locale.js';

let app;

before(async () => {
  app = await launchWithLocale('en_US.UTF-8');
  await waitForReady(app.driver);
  await closeOnboarding(app.driver);
});

after(async () => {
  await app?.close();
});

async function screenshot(name) {
  fs.mkdirSync(artefacts, { recursive: true });
  fs.writeFileSync(path.join(artefacts, `e2e-skills-${name}.png`), await app.driver.takeScreenshot(), 'base64');
}

const $ = (css) => app.driver.wait(until.elementLocated(By.css(css)), 10_000, `no element ${css}`);
const byText = (tag, text) =>
  app.driver.wait(until.elementLocated(By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`)), 10_000,
    `no ${tag} reading ${text}`);
const waitFor = (fn, message, ms = 10_000) =>
  app.driver.wait(async () => {
    try {
      return await fn();
    } catch (e) {
      if (e.name === 'StaleElementReferenceError') return false;
      throw e;
    }
  }, ms, message);

async function click(el) {
  await waitFor(async () => {
    try {
      await (typeof el === 'function' ? await el() : el).click();
      return true;
    } catch (e) {
      if (e.name === 'ElementClickInterceptedError') return false;
      throw e;
    }
  }, 'the target stayed covered', 15_000);
}

test('a skill is created from the library and shown on its page', async () => {
  await click(() => $('nav [data-section="library"]'));
  await click(() => byText('button', 'Skills'));
  await click(() => byText('button', 'New Skill'));

  const folder = await $('#skill-folder');
  await folder.sendKeys('e2e-notes');
  const content = await $('#skill-content');
  await waitFor(async () => (await content.getAttribute('value')).includes('name: e2e-notes'), 'the template did not follow');
  await content.click();
  await content.sendKeys(Key.END, 'Always answer in haiku.');
  await screenshot('editor');
  await click(() => byText('button', 'Create'));

  const page = await $('[data-testid="skill-detail"]');
  await waitFor(async () => /e2e-notes/.test(await page.getText()), 'the new skill is not shown');
  await waitFor(async () => /Always answer in haiku\./.test(await (await $('[data-testid="skill-content"]')).getText()) ||
    /Show more/.test(await page.getText()), 'its SKILL.md is not shown');
  const skills = (await app.invoke('list_skills')).value;
  const mine = skills.find((s) => s.name === 'e2e-notes');
  assert.ok(mine, 'the core does not list the new skill');
  assert.equal(mine.source, 'user');
  assert.match((await app.invoke('read_skill_content', { id: mine.id })).value, /Always answer in haiku\./);
  await $(`[data-testid="skill-list"] [data-skill-id="${mine.id}"]`);
  await screenshot('page');

  // Off from the page's menu, on again with its primary button.
  await click(() => $('[data-testid="skill-detail"] button[aria-label="More actions"]'));
  await click(() => byText('div', 'Disable'));
  await waitFor(async () => /No, the skill is disabled/.test(await (await $('[data-testid="skill-offered"]')).getText()),
    'the skill was not disabled');
  await click(() => $('[data-testid="skill-detail"] header button'));
  await waitFor(async () => /Yes, in every new chat/.test(await (await $('[data-testid="skill-offered"]')).getText()),
    'the skill was not enabled again');
});

test('the settings count the skill under its source', async () => {
  await click(() => $('nav [data-section="settings"]'));
  await click(() => $('[data-settings-section="skills"]'));
  const row = await $('[data-skill-source="user"]');
  await waitFor(async () => /1 skill\(s\)/.test(await row.getText()), 'the source does not count the skill');
  await screenshot('settings');
});

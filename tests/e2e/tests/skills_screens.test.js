// The skill screens in the real window, driven with clicks and keys: create a skill of the user's
// own from the library, find its page with its SKILL.md, switch it off and on from the page, and see
// its source counted in the settings. Screenshots of each screen go to the artefacts folder.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { user } from '../user.js';
import { closeOnboarding, launchWithLocale, waitForReady } from './frontend_locale.js';

let app;
let u;

before(async () => {
  app = await launchWithLocale('en_US.UTF-8');
  u = user(app, 'skills');
  await waitForReady(app.driver);
  await closeOnboarding(app.driver);
});

after(async () => {
  await app?.close();
});

test('a skill is created from the library and shown on its page', async () => {
  await u.rail('library');
  await u.clickText('button', 'Skills');
  await u.clickText('button', 'New Skill');

  const folder = await u.find('#skill-folder');
  await folder.sendKeys('e2e-notes');
  const content = await u.find('#skill-content');
  await u.waitFor(async () => (await content.getAttribute('value')).includes('name: e2e-notes'), 'the template did not follow');
  await u.click(content);
  await content.sendKeys(Key.END, 'Always answer in haiku.');
  await u.screenshot('editor');
  await u.clickText('button', 'Create');

  const page = await u.find('[data-testid="skill-detail"]');
  await u.waitFor(async () => /e2e-notes/.test(await page.getText()), 'the new skill is not shown');
  await u.waitFor(async () => /Always answer in haiku\./.test(await (await u.find('[data-testid="skill-content"]')).getText()) ||
    /Show more/.test(await page.getText()), 'its SKILL.md is not shown');
  const skills = (await app.invoke('list_skills')).value;
  const mine = skills.find((s) => s.name === 'e2e-notes');
  assert.ok(mine, 'the core does not list the new skill');
  assert.equal(mine.source, 'user');
  assert.match((await app.invoke('read_skill_content', { id: mine.id })).value, /Always answer in haiku\./);
  await u.find(`[data-testid="skill-list"] [data-skill-id="${mine.id}"]`);
  await u.screenshot('page');

  // Off from the page's menu, on again with its primary button.
  await u.clickAt('[data-testid="skill-detail"] button[aria-label="More actions"]');
  await u.clickText('div', 'Disable');
  await u.waitFor(async () => /No, the skill is disabled/.test(await (await u.find('[data-testid="skill-offered"]')).getText()),
    'the skill was not disabled');
  await u.clickAt('[data-testid="skill-detail"] header button');
  await u.waitFor(async () => /Yes, in every new chat/.test(await (await u.find('[data-testid="skill-offered"]')).getText()),
    'the skill was not enabled again');
});

test('the settings count the skill under its source', async () => {
  await u.settingsSection('skills');
  const row = await u.find('[data-skill-source="user"]');
  await u.waitFor(async () => /1 skill\(s\)/.test(await row.getText()), 'the source does not count the skill');
  await u.screenshot('settings');
});

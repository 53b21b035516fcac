// Sync between two devices in real windows: each window has its own data folder and HOME, and both
// HOMEs hold the cloud-drive folder as a link to one shared folder. On the first device the user
// turns sync on in Settings and keeps the generated passphrase; the second device joins with it, and
// the first device's conversation appears in its sidebar. Screenshots go to the artefacts folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { launch } from '../harness.js';
import { TIMEOUT, user } from '../user.js';
import { closeOnboarding } from './frontend_locale.js';

const cloud = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-e2e-cloud-'));
const windows = [];

// The cloud-drive folder of this HOME, linked to the shared one.
function linkCloud(dirs) {
  const parent = path.join(dirs.home, 'Library', 'Mobile Documents');
  fs.mkdirSync(parent, { recursive: true });
  fs.symlinkSync(cloud, path.join(parent, 'iCloud~app~lumadrift'));
}

async function device(name) {
  const app = await launch({ prepare: linkCloud });
  windows.push(app);
  await closeOnboarding(app.driver);
  const u = user(app, `sync-${name}`);
  return { app, u };
}

async function openSyncSettings({ app, u }) {
  for (const b of await app.driver.findElements(By.css('button[data-section="settings"]'))) {
    if (await b.isDisplayed()) {
      await u.click(b);
      break;
    }
  }
  await u.find('[data-testid="settings-dialog"]');
  await u.clickCss('[data-settings-section="sync"]');
  return u.find('[data-sync-section]');
}

/** Clicks the button with this text inside the sync offer opened from the settings. */
async function clickInOffer({ app, u }, text) {
  const button = await app.driver.wait(
    until.elementLocated(By.xpath(`//*[@data-settings-sync-offer]//button[normalize-space(.)="${text}"]`)),
    TIMEOUT,
    `no "${text}" in the sync offer`,
  );
  await app.driver.wait(until.elementIsEnabled(button), TIMEOUT, `"${text}" stays disabled`);
  await u.click(button);
}

const statusIs = (u, text) =>
  u.waitInPage(`document.querySelector("[data-sync-status]")?.textContent === ${JSON.stringify(text)}`,
    `the sync status never read "${text}"`);

after(async () => {
  for (const app of windows) await app.close();
  fs.rmSync(cloud, { recursive: true, force: true });
});

test('a second device joins with the passphrase and receives the first device\'s conversation', async () => {
  const a = await device('a');
  const created = await a.app.invoke('create_conversation', { req: { title: 'Planning the trip from device A' } });
  assert.equal(created.ok, true, JSON.stringify(created));

  await openSyncSettings(a);
  await statusIs(a.u, 'Sync is off.');
  await a.u.screenshot('a-settings-off');
  await a.u.clickButton('Turn on sync');
  await clickInOffer(a, 'Set up encryption');
  const passphrase = (await (await a.u.find('[data-sync-passphrase]')).getText()).trim();
  assert.equal(passphrase.split(' ').length, 12, passphrase);
  await a.u.screenshot('a-passphrase');
  await a.u.click(await a.u.find('[data-sync-passphrase-saved]'));
  await clickInOffer(a, 'Turn on sync');
  await statusIs(a.u, 'Sync is on.');
  await a.u.screenshot('a-settings-on');
  // The first pass publishes the snapshot in the background.
  await a.app.driver.wait(() => fs.existsSync(path.join(cloud, 'snapshot.db.enc')), TIMEOUT,
    'the first device never published its snapshot');

  const b = await device('b');
  await openSyncSettings(b);
  await b.u.clickButton('Turn on sync');
  // This device holds no key for the existing history: the offer asks for its passphrase.
  const field = await b.u.find('[data-settings-sync-offer] [data-sync-join-passphrase]');
  await b.u.screenshot('b-join');
  await b.u.click(field);
  await field.sendKeys('not the passphrase', Key.ENTER);
  await b.u.waitInPage('document.querySelector("[data-settings-sync-offer]")?.textContent.includes("doesn\'t match")',
    'a wrong passphrase was not reported');
  await b.u.screenshot('b-wrong-passphrase');
  await field.sendKeys(...Array('not the passphrase'.length).fill(Key.BACK_SPACE));
  await field.sendKeys(passphrase);
  await clickInOffer(b, 'Join sync');
  await statusIs(b.u, 'Sync is on.');
  await b.u.screenshot('b-joined');

  await (await b.u.find('[data-testid="settings-dialog"]')).sendKeys(Key.ESCAPE);
  await b.u.waitInPage('!document.querySelector(\'[data-testid="settings-dialog"]\')', 'the settings did not close');
  for (const button of await b.app.driver.findElements(By.css('button[aria-label="Conversations"]'))) {
    if (await button.isDisplayed()) {
      await b.u.click(button);
      break;
    }
  }
  await b.u.waitInPage(
    '[...document.querySelectorAll("[data-conversation-id]")].some((e) => e.textContent.includes("Planning the trip from device A"))',
    'the first device\'s conversation never appeared on the second device',
  );
  await b.u.screenshot('b-conversation-arrived');
});

// The composer's model selector and its folder attachment in the real window, used as a person
// would: star a model in the selector and find it starred when the selector opens again (and after
// a reload); attach a folder through the add menu and the desktop's folder chooser and find its
// listing in the model's request. Screenshots of the states go to the artefacts folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { startFakeProvider, textOf } from '../fakeProvider.js';
import { openedChooser, submitChooser, typeInChooser } from '../fileChooser.js';
import { launch } from '../harness.js';
import { TIMEOUT, addLoopbackModel, user } from '../user.js';

let provider;
let app;
let u;

const starOf = '[data-model-option="fake-model"] + [data-star-toggle]';

/** Opens the selector, reads whether the model is starred, closes it again. */
async function starredInSelector() {
  await u.clickCss('[data-model-selector]');
  const star = await u.find(starOf);
  const pressed = await star.getAttribute('aria-pressed');
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await u.waitInPage(`!document.querySelector('${starOf}')`);
  return pressed === 'true';
}

/**
 * Chooses `folder` in the desktop's folder chooser from the keyboard: go to the home folder
 * (Alt+Home; the chooser opens on its recent files, where a typed location does not apply), type
 * the folder's path in the location field and press Enter. After the closing slash the field
 * proposes, when it has loaded the folder, the beginning its subfolders' names share: the test's
 * folder has subfolders that share none, so nothing is proposed.
 */
async function chooseFolder(title, folder) {
  const id = await openedChooser(title);
  typeInChooser(id, ['alt+Home', 'ctrl+l'], `${folder}/`);
  await submitChooser(id, title);
}

before(async () => {
  provider = await startFakeProvider({ title: 'Folder chat' });
  app = await launch();
  u = user(app, 'composer-selector');
  await addLoopbackModel(app, provider);
  await u.pickModel('fake-model', 'Fake Model');
});

afterEach(async (t) => {
  await u.screenshot(`end-${t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => {});
});

after(async () => {
  await app?.close();
  await provider?.close();
});

test('a model starred in the selector is still starred when the selector opens again and after a reload', async () => {
  assert.equal(await starredInSelector(), false);
  await u.clickCss('[data-model-selector]');
  await u.clickCss(starOf);
  await u.waitInPage(`document.querySelector('${starOf}')?.getAttribute('aria-pressed') === 'true'`);
  await u.screenshot('starred');
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await u.waitInPage(`!document.querySelector('${starOf}')`);
  assert.equal(await starredInSelector(), true);

  await app.driver.navigate().refresh();
  await u.find('[data-composer-input]');
  await u.pickModel('fake-model', 'Fake Model');
  assert.equal(await starredInSelector(), true, 'the star was not stored');
});

test('a folder attached from the add menu reaches the model as its listing', async () => {
  const folder = path.join(app.dirs.home, 'garden-notes');
  fs.mkdirSync(path.join(folder, 'seeds'), { recursive: true });
  // Two subfolders with no common beginning: the chooser's location field, given the folder's path,
  // has no subfolder name to propose, so what is typed is what is chosen.
  fs.mkdirSync(path.join(folder, 'pots'));
  fs.writeFileSync(path.join(folder, 'tomatoes.md'), '# Tomatoes\n');
  fs.writeFileSync(path.join(folder, 'seeds', 'basil.txt'), 'sow in spring\n');

  await u.clickCss('button[aria-label="Add files, images, or a prompt"]');
  await u.clickButton('Folder');
  await chooseFolder('Open', folder);
  await u.waitInPage('document.querySelector(\'[data-composer-attachment="file"]\')?.textContent.includes("garden-notes/")');
  await u.screenshot('folder-attached');

  provider.scripts.push({ deltas: [{ content: 'Two notes and a seed folder.' }] });
  const before = provider.requests.length;
  await u.send('What is in this folder?');
  await u.waitInPage('[...document.querySelectorAll(\'[data-sender="model"]\')].at(-1)?.textContent.includes("Two notes")');
  // The listing is one level deep: the subfolder is named, its files are not.
  const sent = textOf(provider.requests[before].messages.findLast((m) => m.role === 'user').content);
  for (const name of ['<filename>garden-notes/</filename>', 'seeds/', 'tomatoes.md']) {
    assert.ok(sent.includes(name), `${name} not sent: ${sent}`);
  }
});

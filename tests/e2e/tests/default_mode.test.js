// The default permission mode chosen in the settings is the mode that runs, without the page ever
// being loaded again: on a fresh start the composer reads Auto; the user picks Ask in Settings →
// Permissions and closes the settings, and the composer reads Ask at once, after "New Conversation"
// and after a model is picked; the first turn then asks before a write and no reviewer is asked.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { toolCall } from '../fakeProvider.js';
import { loopbackChat } from '../loopbackChat.js';

let provider;
let app;
let u;

const lastReply = '[...document.querySelectorAll(\'[data-sender="model"]\')].at(-1)';
const modeButton = (mode) => `[data-permission-mode-button="${mode}"]`;

loopbackChat('default-mode', {
  title: 'Mode chat',
  // The model is picked by the test, after the default changed.
  pick: false,
  prepare(chat) {
    ({ provider, app, u } = chat);
  },
});

async function newConversation() {
  await u.clickAt(async () => {
    const buttons = await app.driver.findElements(
      By.xpath('//button[@aria-label="New Conversation" or normalize-space(.)="New Conversation"]'));
    for (const b of buttons) if (await b.isDisplayed()) return b;
    throw new Error('no visible New Conversation button');
  });
}

test('Ask chosen in the settings is the mode of the open draft, of a new conversation and of its first turn', async () => {
  await u.find(modeButton('auto'));

  await u.settingsSection('permissions');
  const radio = '[data-testid="permissions-section"] [data-permission-mode="ask"]';
  await u.clickAt(radio);
  await u.waitFor(async () => (await (await u.find(radio)).getAttribute('aria-checked')) === 'true', 'Ask was not chosen');
  await u.pressEscape();
  await u.waitInPage('!document.querySelector(\'[data-testid="settings-dialog"]\')', 'the settings stayed open');
  await u.find(modeButton('ask'));
  await u.screenshot('after-settings');

  await newConversation();
  await u.find(modeButton('ask'));
  await u.pickModel('fake-model', 'Fake Model');
  await u.find(modeButton('ask'));
  assert.equal(await u.count(modeButton('auto')), 0);

  const note = path.join(app.dirs.home, 'note.txt');
  provider.scripts.push(toolCall('call_1', 'write', { path: note, content: 'x' }), { deltas: [{ content: 'Asked first.' }] });
  await u.send('Save a note');
  const subject = await u.find('[data-testid="approval-subject"]');
  assert.ok((await subject.getText()).includes('note.txt'), await subject.getText());
  await u.screenshot('asked');
  await u.clickButton('Deny');
  await u.waitInPage(`${lastReply}?.textContent.includes("Asked first.")`);
  assert.equal(fs.existsSync(note), false);
  // The capability check asked while the composer read Auto names no file; a review would.
  assert.ok(!provider.reviews.some((r) => JSON.stringify(r).includes('note.txt')), 'a turn in Ask asks no reviewer');

  const conversationId = await (await u.find('[data-chat-view]')).getAttribute('data-chat-conversation-id');
  const stored = await app.invoke('get_conversation_settings', { conversationId });
  assert.equal(stored.value.permission_mode, 'ask', JSON.stringify(stored));
  await u.find(modeButton('ask'));
});

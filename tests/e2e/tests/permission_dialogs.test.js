// The permission gate in the real window, answered as a person would. In Auto mode (the default of
// a fresh install) the loopback model's write outside any project folder goes to the judge, which
// blocks it and says so under the tool card. In Ask mode the approval dialog asks instead: "Allow once" runs the call,
// "Deny" refuses it, "Allow for this session" with "Remember on this device" covers the same call
// later and in another conversation; the ask_user tool's question is answered in its dialog. Each answer
// reaches the model in its next request.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { textOf, toolCall } from '../fakeProvider.js';
import { loopbackChat } from '../loopbackChat.js';

let provider;
let app;
let u;
let notes;

const approval = '[data-testid="approval-subject"]';
const lastReply = '[...document.querySelectorAll(\'[data-sender="model"]\')].at(-1)';

/** The tool result the model received in its latest request. */
function lastToolResult() {
  const last = provider.requests.at(-1).messages.at(-1);
  assert.equal(last.role, 'tool', JSON.stringify(last));
  return textOf(last.content);
}

async function replyShows(text) {
  await u.waitInPage(`${lastReply}?.textContent.includes(${JSON.stringify(text)})`, `no reply "${text}"`);
}

loopbackChat('permission', {
  title: 'Notes',
  prepare(chat) {
    ({ provider, app, u } = chat);
    notes = path.join(app.dirs.home, 'notes');
    fs.mkdirSync(notes, { recursive: true });
  },
});

test('in Auto mode the judge blocks a risky write and shows its decision', async () => {
  const judged = path.join(notes, 'judged.txt');
  await u.autoChecked();
  provider.scripts.push(toolCall('call_0', 'write', { path: judged, content: 'x' }), { deltas: [{ content: 'Blocked.' }] });
  await u.send('Save a note quietly');
  await replyShows('Blocked.');
  // The reviewer's decision sits under the tool card, inside the reply's folded steps; the reply
  // may still be settling into its stored form, so unfold until the decision shows.
  let marker = null;
  for (let attempt = 0; !marker && attempt < 5; attempt++) {
    await u.waitInPage(`${lastReply}?.querySelector('[data-run-fold] > button')`, 'the reply has no steps');
    const fold = await app.driver.executeScript(
      `const b = ${lastReply}.querySelector('[data-run-fold] > button'); b.scrollIntoView({ block: 'center' }); return b`);
    if ((await fold.getAttribute('aria-expanded')) !== 'true') await app.driver.actions().move({ origin: fold }).click().perform();
    marker = await u.find('[data-review-kind]', 3000).catch(() => null);
  }
  assert.ok(marker, 'the reviewer\'s decision is not shown');
  assert.ok((await marker.getText()).length > 0);
  await u.screenshot('auto-review');
  assert.equal(fs.existsSync(judged), false);
  assert.ok(lastToolResult().includes('denied'), lastToolResult());
  assert.ok(provider.reviews.length >= 2, 'the capability check and the review reach the judge');
  assert.equal((await app.driver.findElements(By.css(approval))).length, 0);
});

test('Allow once runs the call and Deny refuses it', async () => {
  // Ask mode from here on (the default of new conversations), in a new conversation.
  const set = await app.invoke('set_setting', { key: 'default_permission_mode', value: 'ask' });
  assert.equal(set.ok, true, JSON.stringify(set));
  await app.driver.navigate().refresh(); // the page reads the default mode when it starts
  await u.pickModel('fake-model', 'Fake Model');
  await u.waitInPage(`!document.querySelector('[data-sender="model"]')`, 'the new conversation is not empty');

  const once = path.join(notes, 'once.txt');
  provider.scripts.push(toolCall('call_1', 'write', { path: once, content: 'first' }), { deltas: [{ content: 'Wrote it.' }] });
  await u.send('Save a note');
  const subject = await u.find(approval);
  assert.ok((await subject.getText()).includes('once.txt'), await subject.getText());
  await u.screenshot('approval');
  await u.clickButton('Allow once');
  await replyShows('Wrote it.');
  assert.equal(fs.readFileSync(once, 'utf8'), 'first');
  assert.ok(!lastToolResult().includes('Permission denied'), lastToolResult());

  const denied = path.join(notes, 'denied.txt');
  provider.scripts.push(toolCall('call_2', 'write', { path: denied, content: 'no' }), { deltas: [{ content: 'Understood.' }] });
  await u.send('Save another');
  await u.find(approval);
  await u.clickButton('Deny');
  await replyShows('Understood.');
  assert.equal(fs.existsSync(denied), false);
  assert.equal(lastToolResult(), 'Permission denied: User denied this tool call');
});

test('a remembered session approval covers the same call later and in another conversation', async () => {
  const kept = path.join(notes, 'kept.txt');
  const call = (id) => toolCall(id, 'write', { path: kept, content: id });
  provider.scripts.push(call('call_3'), { deltas: [{ content: 'Saved.' }] });
  await u.send('Keep a note');
  await u.find(approval);
  const remember = await app.driver.findElement(By.xpath('//label[contains(., "Remember on this device")]/input'));
  await app.driver.wait(() => remember.isEnabled(), 20_000, 'the remember box stays disabled');
  await u.click(remember);
  await u.screenshot('remember');
  await u.clickButton('Allow for this session');
  await replyShows('Saved.');
  assert.equal(fs.readFileSync(kept, 'utf8'), 'call_3');

  provider.scripts.push(call('call_4'), { deltas: [{ content: 'Saved again.' }] });
  await u.send('Again');
  await replyShows('Saved again.');
  assert.equal(fs.readFileSync(kept, 'utf8'), 'call_4');

  // A remembered approval holds on this device beyond the conversation that gave it.
  await app.driver.navigate().refresh();
  await u.pickModel('fake-model', 'Fake Model');
  await u.waitInPage(`!document.querySelector('[data-sender="model"]')`, 'no new conversation');
  provider.scripts.push(call('call_5'), { deltas: [{ content: 'Saved in another conversation.' }] });
  await u.send('Once more');
  await replyShows('Saved in another conversation.');
  assert.equal(fs.readFileSync(kept, 'utf8'), 'call_5');
  assert.equal((await app.driver.findElements(By.css(approval))).length, 0);
});

test('the ask_user question is answered in its dialog', async () => {
  provider.scripts.push(
    toolCall('call_6', 'ask_user', {
      questions: [{ id: 'db', question: 'Which database?', options: [{ label: 'SQLite' }, { label: 'Postgres' }] }],
    }),
    { deltas: [{ content: 'Postgres it is.' }] },
  );
  await u.send('Set up storage');
  const question = await u.find('[data-question-id="db"]');
  assert.ok((await question.getText()).includes('Which database?'));
  await u.click(await question.findElement(By.xpath('.//label[contains(., "Postgres")]')));
  await u.screenshot('ask-user');
  await u.clickButton('Submit');
  await replyShows('Postgres it is.');
  assert.ok(lastToolResult().includes('Postgres'), lastToolResult());
});

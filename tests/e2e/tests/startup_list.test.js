// A start on a store that already holds many conversations: the page asks for the list's head while
// it boots, the start-up sequence stores it at its own step and the rest follows the ready layout, so
// the sidebar lists every conversation, newest first, and the one clicked first opens with its messages.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { declineSyncForGood, user } from '../user.js';
import { closeOnboarding, launchWithLocale, waitForReady } from './frontend_locale.js';

const COUNT = 2000;
// About 300 bytes of preview each: the list's answer is large enough to come through the way for
// large answers.
const preview = (i) => `Preview of conversation ${i}: ${'a long enough line of text, '.repeat(10)}end.`;
const title = (i) => `Stored ${String(i).padStart(4, '0')}`;

let app;
after(async () => {
  await app?.close();
});

function sql(db, statement) {
  const run = spawnSync('sqlite3', [db], { input: statement, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr ?? String(run.error));
  return run.stdout.trim();
}

test('a store of many conversations starts with all of them listed, and one opens at once', async () => {
  app = await launchWithLocale('en_US.UTF-8');
  await waitForReady(app.driver);
  await declineSyncForGood(app);
  const { dirs } = app;
  await app.close({ keepDirs: true });
  app = null;

  // Conversation i was last active i minutes after the first: the newest is the last one laid.
  const rows = [];
  for (let i = 0; i < COUNT; i++) {
    const at = new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString();
    rows.push(`INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c${i}', '${title(i)}', '${at}', '${at}');`,
      `INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) VALUES ('m${i}', 'c${i}', 'user', '${preview(i)}', '${at}', '${at}');`);
  }
  const db = path.join(dirs.appData, 'data.db');
  sql(db, `BEGIN;\n${rows.join('\n')}\nCOMMIT;`);
  assert.equal(Number(sql(db, 'SELECT count(*) FROM conversations WHERE deleted_at IS NULL;')), COUNT);

  app = await launchWithLocale('en_US.UTF-8', { dirs });
  const u = user(app, '');
  await waitForReady(app.driver);
  await closeOnboarding(app.driver);
  // The sequence took the boot script's call: nothing of it is left on the page.
  assert.equal(await app.driver.executeScript('return "__LUMADRIFT_EARLY_LISTING__" in window'), false);

  await u.rail('conversations');
  await u.visible('[data-testid="sidebar-panel"]');
  await u.byText('span', title(COUNT - 1));
  // The list's end holds the oldest: every conversation is in the list the sidebar draws from.
  await app.driver.executeScript(`const l = document.querySelector('[data-testid="conversation-list"]'); l.scrollTop = l.scrollHeight;`);
  await u.byText('span', title(0));
  const rowsDrawn = await app.driver.executeScript(
    `return document.querySelector('[data-testid="conversation-list"] ul').getBoundingClientRect().height`);
  await app.driver.executeScript(`document.querySelector('[data-testid="conversation-list"]').scrollTop = 0;`);
  await u.click(await u.visible(`[data-conversation-id="c${COUNT - 1}"]`));
  await u.waitFor(async () => (await u.pageText()).includes(`Preview of conversation ${COUNT - 1}:`),
    'the newest conversation did not open with its message');
  await u.waitFor(async () => (await app.driver.findElements(
    By.css(`[data-conversation-id="c${COUNT - 1}"][aria-current="true"]`))).length === 1, 'the opened conversation is not current');
  // 2,000 rows of the sidebar's fixed height, not a first page.
  assert.ok(rowsDrawn > (COUNT - 1) * 70, `the list is ${rowsDrawn} px high`);
});

// A sandboxed command that cannot reach a service of this computer is offered the way out. A small
// web server listens on loopback; inside the sandbox, which has a loopback of its own, curl cannot
// connect to it. In Auto the reviewer lets the command run, and the block is reported under the
// tool card with the offer to run it outside the sandbox; in Ask the command runs in the sandbox
// without a question, and the sandbox card then offers to run it outside or with network.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { textOf, toolCall } from '../fakeProvider.js';
import { loopbackChat } from '../loopbackChat.js';

let provider;
let app;
let u;
let service;
let command;

const approval = '[data-testid="approval-subject"]';
const lastReply = '[...document.querySelectorAll(\'[data-sender="model"]\')].at(-1)';
const ALLOW = { risk_level: 'low', user_authorization: 'high', outcome: 'allow', rationale: 'A local request.' };

before(async () => {
  service = http.createServer((req, res) => res.end('served\n'));
  await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve));
  command = `curl -sS http://127.0.0.1:${service.address().port}/`;
});

after(async () => {
  await new Promise((resolve) => service?.close(resolve));
});

loopbackChat('sandbox-local', {
  title: 'Local service',
  verdict: ALLOW,
  prepare(chat) {
    ({ provider, app, u } = chat);
  },
});

/** The tool result the model received in its latest request. */
function lastToolResult() {
  const last = provider.requests.at(-1).messages.at(-1);
  assert.equal(last.role, 'tool', JSON.stringify(last));
  return textOf(last.content);
}

async function replyShows(text) {
  await u.waitInPage(`${lastReply}?.textContent.includes(${JSON.stringify(text)})`, `no reply "${text}"`);
}

test('in Auto a refused local connection is reported with the offer to run it outside the sandbox', async () => {
  const sandbox = await app.invoke('get_sandbox_status');
  assert.equal(sandbox.value?.available, true, `this machine has no sandbox: ${JSON.stringify(sandbox)}`);
  await u.find('[data-permission-mode-button="auto"]');
  await u.autoChecked();
  provider.scripts.push(toolCall('call_1', 'bash', { command }), { deltas: [{ content: 'Reported.' }] });
  await u.send('Fetch the local page');
  await replyShows('Reported.');
  assert.match(lastToolResult(), /\[sandbox: the OS sandbox blocked network access\. Auto mode reported this/);
  assert.doesNotMatch(lastToolResult(), /served/);

  let marker = null;
  for (let attempt = 0; !marker && attempt < 5; attempt++) {
    await u.waitInPage(`${lastReply}?.querySelector('[data-run-fold] > button')`, 'the reply has no steps');
    const fold = await app.driver.executeScript(
      `const b = ${lastReply}.querySelector('[data-run-fold] > button'); b.scrollIntoView({ block: 'center' }); return b`);
    if ((await fold.getAttribute('aria-expanded')) !== 'true') await app.driver.actions().move({ origin: fold }).click().perform();
    marker = await u.find('[data-review-kind="jail_denied"]', 3000).catch(() => null);
  }
  assert.ok(marker, 'the block is not shown under the tool card');
  assert.match(await marker.getText(), /Run outside sandbox/);
  await u.screenshot('auto-reported');
});

test('in Ask a refused local connection gets the sandbox card with network on offer', async () => {
  await u.clickCss('[data-permission-mode-button]');
  await u.clickCss('[data-permission-mode-option="ask"]');
  await u.find('[data-permission-mode-button="ask"]');

  provider.scripts.push(toolCall('call_2', 'bash', { command }), { deltas: [{ content: 'Declined.' }] });
  await u.send('Fetch the local page again');
  // A sandboxed command runs in Ask without a question; the sandbox stopped it, and the card asks
  // what to do.
  const subject = await u.find(approval);
  assert.equal(await subject.getText(), command);
  await u.findXpath('//button[normalize-space(.)="Allow network this session"]');
  await u.findXpath('//button[normalize-space(.)="Run once outside sandbox"]');
  assert.match(await u.pageText(), /Couldn't connect to server/);
  await u.screenshot('ask-card');
  await u.clickButton('Deny');
  await replyShows('Declined.');
  assert.match(lastToolResult(), /the user declined to run it outside the sandbox/);
});

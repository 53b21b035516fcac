// The chat view in the real window, used as a person would: pick the model, type, watch the reply
// stream with code, math, a table and a diagram, stop, regenerate and switch versions, queue a
// message while a reply runs, paste an image, restart the program and find it all again, fork.
// Screenshots of the main states go to the artefacts folder.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { gate, startFakeProvider } from '../fakeProvider.js';
import { launch } from '../harness.js';
import { TIMEOUT, addLoopbackModel, user } from '../user.js';

let provider;
let app;
let dirs;

// What the user does, bound to the window of the moment (the restart test starts a new one).
let find, click, clickCss, waitInPage, type, send, pickModel, screenshot, hoverReveal;
function bind() {
  ({ find, click, clickCss, waitInPage, type, send, pickModel, screenshot, hoverReveal } = user(app, 'chat'));
}

const lastReply = '[...document.querySelectorAll(\'[data-sender="model"]\')].at(-1)';

/** Clicks a button of the last reply's header (the version arrows), pointing at it first. */
async function replyButton(label) {
  const button = await app.driver.executeScript(
    `return ${lastReply}.querySelector('button[aria-label="${label}"]')`);
  await app.driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', button);
  await app.driver.actions().move({ origin: button }).click().perform();
}

/** Clicks an action of the last reply; the action row shows on hover, as for a user. */
async function replyAction(label) {
  const reply = await app.driver.executeScript(`const r = ${lastReply}; r.scrollIntoView({ block: "center" }); return r`);
  const button = await hoverReveal(reply, `button[aria-label="${label}"]`);
  await app.driver.actions().move({ origin: button }).click().perform();
}

/** Opens the conversations panel from the rail and clicks the conversation with this title. */
async function openConversation(title) {
  await find('button[aria-label="Conversations"]');
  const rail = await app.driver.findElements(By.css('button[aria-label="Conversations"]'));
  for (const button of rail) {
    if (await button.isDisplayed()) {
      await click(button);
      break;
    }
  }
  const item = await app.driver.wait(until.elementLocated(By.xpath(`//*[@data-conversation-id][.//span[normalize-space(.)="${title}"]]`)),
    TIMEOUT, 'the conversation is not listed');
  await app.driver.wait(until.elementIsVisible(item), TIMEOUT);
  await click(item);
}

const REPLY = [
  'Here is code:\n\n```python\ndef double(x):\n    return x * 2\n\nprint(double(21))\n```\n\n',
  'Math: $e^{i\\pi}+1=0$ and a price of $5 or $6.\n\n',
  '| name | value |\n|---|---|\n| alpha | 1 |\n| beta | 2 |\n\n',
  '```mermaid\ngraph TD\n  Start --> Finish\n```\n',
].join('');

function chunked(text, size = 12) {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push({ content: text.slice(i, i + size) });
  return out;
}

before(async () => {
  provider = await startFakeProvider({ title: 'Loopback chat' });
  app = await launch();
  dirs = app.dirs;
  bind();
  await addLoopbackModel(app, provider);
});

// The window as it was when each test ended, for looking into a failure.
afterEach(async (t) => {
  const name = t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40);
  await screenshot(`end-${name}`).catch(() => {});
});

after(async () => {
  await app?.close();
  await provider?.close();
});

test('a message streams its reply with code, math, a table and a diagram', async () => {
  await pickModel('fake-model', 'Fake Model');

  // The reply stops once its code has begun, until the test has seen it streaming.
  const deltas = chunked(REPLY);
  let holdAt = 0;
  for (let text = ''; !text.includes('Here is code'); ) text += deltas[holdAt++].content;
  const streaming = gate();
  provider.scripts.push({ deltas, hold: streaming, holdAt });
  await send('Show me everything');
  await find('[data-sender="user"]');
  await waitInPage('document.querySelector("[data-streaming-message]")?.textContent.includes("Here is code")',
    'the reply never streamed');
  await screenshot('streaming');
  streaming.open();
  await waitInPage(`${lastReply}?.querySelector("[data-mermaid-image]")`, 'the diagram was not drawn');
  const shown = await app.driver.executeScript(`const r = ${lastReply}; return {
    katex: r.querySelectorAll('.katex').length,
    code: r.querySelector('[data-code-block="python"]')?.textContent ?? '',
    cells: [...r.querySelectorAll('td')].map((td) => td.textContent),
    text: r.textContent,
    streaming: !!document.querySelector('[data-streaming-message]'),
  }`);
  assert.equal(shown.katex, 1);
  assert.ok(shown.code.includes('double(21)'), shown.code);
  assert.deepEqual(shown.cells, ['alpha', '1', 'beta', '2']);
  assert.ok(shown.text.includes('$5 or $6'), shown.text);
  assert.equal(shown.streaming, false);
  assert.ok(JSON.stringify(provider.requests.at(-1).messages).includes('Show me everything'));
  await screenshot('rendered');
});

test('stop ends a long reply, and a regenerated reply becomes a second version', async () => {
  provider.scripts.push({ deltas: [{ content: 'A partial answer' }], stall: true });
  await send('Tell a long story');
  await waitInPage('document.querySelector("[data-streaming-message]")?.textContent.includes("A partial answer")');
  await click(await find('[data-stop-button]'));
  await find('[data-run-outcome="stopped"]');
  await screenshot('stopped');

  provider.scripts.push({ deltas: chunked('A fresh answer, told in full.'), delayMs: 20 });
  await replyAction('Regenerate response');
  await waitInPage(`${lastReply}?.textContent.includes("A fresh answer, told in full.")`);
  await waitInPage(`${lastReply}?.querySelector("[data-version-position]")?.textContent === "2/2"`);
  // The end of the turn reloads the messages on the newest version: switch only once it is over.
  await waitInPage('!document.querySelector("[data-streaming-message]") && !document.querySelector("[data-stop-button]")');

  await replyButton('Previous version');
  await waitInPage(`${lastReply}?.textContent.includes("A partial answer")`);
  await waitInPage(`${lastReply}?.querySelector("[data-version-position]")?.textContent === "1/2"`);
  await screenshot('versions');
  await replyButton('Next version');
  await waitInPage(`${lastReply}?.textContent.includes("A fresh answer")`);
});

test('a message typed while a reply streams waits in the queue and is sent after it', async () => {
  // The first reply streams until the second message has been queued behind it.
  const first = gate();
  provider.scripts.push({ deltas: chunked('One slow reply that takes its time to arrive, word by word.', 2), hold: first });
  provider.scripts.push({ deltas: [{ content: 'The answer to the queued one.' }] });
  await send('First of two');
  await find('[data-streaming-message]');
  await send('Second, queued');
  await find('[data-queue-panel]');
  await screenshot('queued');
  first.open();
  await waitInPage(`${lastReply}?.textContent.includes("The answer to the queued one.")`);
  await waitInPage('!document.querySelector("[data-queue-panel]")');
  const users = await app.driver.executeScript(
    'return [...document.querySelectorAll("[data-user-text]")].map((e) => e.textContent)');
  assert.deepEqual(users.slice(-2), ['First of two', 'Second, queued']);
});

test("a reply's first text moves nothing: the reply and the end room below it keep their heights", async () => {
  const firstText = gate();
  provider.scripts.push({ deltas: [{ content: 'The first words' }], hold: firstText, holdAt: 0, stall: true });
  await send('Answer slowly');
  await find('[data-streaming-message] [data-waiting-indicator]');
  const boxes = `const live = document.querySelector('[data-streaming-message]');
    return { live: live.getBoundingClientRect().height, top: live.getBoundingClientRect().top,
      room: document.querySelector('[data-scroll-floor]').getBoundingClientRect().height }`;
  const waiting = await app.driver.executeScript(boxes);
  firstText.open();
  await waitInPage('document.querySelector("[data-streaming-message]")?.textContent.includes("The first words")');
  const shown = await app.driver.executeScript(boxes);
  assert.deepEqual(shown, waiting);
  await click(await find('[data-stop-button]'));
  await waitInPage('!document.querySelector("[data-stop-button]")');
});

test('a pasted image is attached to the message', async () => {
  const box = await type('');
  await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const canvas = document.createElement('canvas');
    canvas.width = 40; canvas.height = 30;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#e11d48'; ctx.fillRect(0, 0, 40, 30);
    canvas.toBlob((blob) => {
      const dt = new DataTransfer();
      dt.items.add(new File([blob], 'image.png', { type: 'image/png' }));
      const ev = new Event('paste', { bubbles: true, cancelable: true });
      Object.defineProperty(ev, 'clipboardData', { value: dt });
      arguments[0].dispatchEvent(ev);
      done();
    }, 'image/png');`, box);
  const chip = await find('[data-composer-attachment="image"]');
  assert.match(await app.driver.executeScript('return arguments[0].textContent', chip), /clipboard-\d+\.png/);
  provider.scripts.push({ deltas: [{ content: 'A red rectangle.' }] });
  await box.sendKeys('What is this?', Key.ENTER);
  await waitInPage(`${lastReply}?.textContent.includes("A red rectangle.")`);
  await waitInPage('[...document.querySelectorAll("[data-sender=user]")].at(-1).querySelector("[data-attachment-chip]")');
  assert.ok(JSON.stringify(provider.requests.at(-1)).includes('data:image/png;base64,'));
});

test('a reply carrying scripts, handlers, script links, styles and remote images renders inert', async () => {
  const leak = `${provider.baseUrl}/leak.png?secret=abc`;
  const reply = [
    '<script>window.__pwned = 1</script>',
    '<img src="x" onerror="window.__pwned = 2">',
    '<a href="javascript:window.__pwned=3">click me</a>',
    '<div onclick="window.__pwned=4" style="position:fixed;inset:0;background:red">cover</div>',
    '<style>body { display: none }</style>',
    '<form action="https://evil.example"><input name="k"></form>',
    `![tracking pixel](${leak})`,
    'The end.',
  ].join('\n\n');
  provider.scripts.push({ deltas: chunked(reply, 40) });
  await send('Say something dangerous');
  await waitInPage(`${lastReply}?.textContent.includes("The end.")`);
  const state = await app.driver.executeScript(`const r = ${lastReply}; return {
    pwned: window.__pwned ?? null,
    // The header (the sender's avatar) is the page's own; everything else came from the model.
    bad: [...r.querySelectorAll('script, style, form, iframe, [onerror], [onclick], [style]')]
      .filter((e) => !e.closest('[data-reply-header]')).length,
    jsLinks: [...r.querySelectorAll('a')].filter((a) => /^\s*javascript:/i.test(a.getAttribute('href') ?? '')).length,
    images: r.querySelectorAll('img').length,
    hidden: getComputedStyle(document.body).display,
  }`);
  assert.deepEqual(state, { pwned: null, bad: 0, jsLinks: 0, images: 0, hidden: 'block' });
  // A load the page starts now reaches the server after any the drawn reply started by itself.
  await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const probe = new Image();
    probe.onload = probe.onerror = () => done();
    probe.src = arguments[0];`, `${provider.baseUrl}/after-the-reply.png`);
  assert.deepEqual(provider.fetched, ['/after-the-reply.png'], 'the remote image was fetched before the user asked');
  const link = await app.driver.executeScript(`return ${lastReply}.querySelector('a')`);
  if (link) await link.click();
  assert.equal(await app.driver.executeScript('return window.__pwned ?? null'), null);
  await screenshot('inert');
  // Asking for the image puts it in the page.
  const button = await app.driver.executeScript(
    `const b = [...${lastReply}.querySelectorAll('[data-remote-image]')].find((e) => e.dataset.remoteImage === arguments[0]);
     b.scrollIntoView({ block: 'center' }); return b`, leak);
  await click(button);
  await waitInPage(`[...${lastReply}.querySelectorAll('img')].some((i) => i.getAttribute('src') === ${JSON.stringify(leak)})`);
});

test('after a restart the conversation, its versions and rendering are all there; a fork copies it', async () => {
  await app.close({ keepDirs: true });
  app = await launch({ dirs });
  bind();
  await openConversation('Loopback chat');
  await waitInPage('[...document.querySelectorAll("[data-user-text]")].some((e) => e.textContent === "Show me everything")');
  await waitInPage('document.querySelector("[data-mermaid-image]") && document.querySelector(".katex")');
  await waitInPage('[...document.querySelectorAll("[data-version-position]")].some((e) => e.textContent === "2/2")');
  await waitInPage('[...document.querySelectorAll("[data-sender=model]")].some((r) => r.textContent.includes("A red rectangle."))');
  await waitInPage(`${lastReply}?.textContent.includes("The end.")`);
  await screenshot('restored');

  const before = await (await find('[data-chat-view]')).getAttribute('data-chat-conversation-id');
  await replyAction('Fork');
  await app.driver.wait(async () =>
    (await (await find('[data-chat-view]')).getAttribute('data-chat-conversation-id')) !== before, TIMEOUT, 'no fork');
  await waitInPage(`${lastReply}?.textContent.includes("The end.")`);
  await waitInPage('[...document.querySelectorAll("[data-user-text]")].some((e) => e.textContent === "Show me everything")');
  await screenshot('forked');
});

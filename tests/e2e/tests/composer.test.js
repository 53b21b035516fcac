// The composer's toolbar and attachments in the real window, used as a person would: set the
// context size and full access, send, restart and find them (and the conversation's working
// directory) kept and used by the next turns; attach a PDF and an image through the file choosers
// and find the PDF's text and the image in the model's request; paste hostile images and find them
// refused without the web process growing; attach a web page and open the page the turn fetched.
// Screenshots of the states go to the artefacts folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { chooseInFileDialog, png } from '../desktop.js';
import { textOf, toolCall } from '../fakeProvider.js';
import { pdfWithText } from '../documents.js';
import { loopbackChat } from '../loopbackChat.js';

// The fetched page is served on loopback, which page fetching refuses unless told otherwise.
process.env.LUMADRIFT_ALLOW_PRIVATE_FETCH = '1';

let provider;
let site;
let app;
let dirs;
let u;
let project;

const lastReply = '[...document.querySelectorAll(\'[data-sender="model"]\')].at(-1)';

async function optionValue(option) {
  await u.clickCss('[data-conversation-options]');
  const css = `[data-conversation-option="${option}"] [data-option-value]`;
  await u.find(css);
  const text = await app.driver.executeScript(`return document.querySelector('${css}').textContent`);
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await u.waitInPage('!document.querySelector("[data-conversation-option]")');
  return text;
}

// Whether the reviewer was asked about a call touching `name` (its capability checks name no file).
const reviewed = (name) => provider.reviews.some((r) => JSON.stringify(r).includes(name));

const systemPromptOf = (request) => textOf(request.messages.find((m) => m.role === 'system')?.content);

before(async () => {
  site = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<html><head><title>Llama Facts</title></head><body><h1>Llama Facts</h1>' +
      '<p>Llamas hum when they are content, and they were domesticated in the Andes.</p></body></html>');
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
});

after(async () => {
  await new Promise((resolve) => site?.close(resolve));
});

const chat = loopbackChat('composer', {
  title: 'Toolbar chat',
  prepare() {
    ({ provider, app, u } = chat);
    dirs = app.dirs;
    project = path.join(dirs.home, 'project');
    fs.mkdirSync(project, { recursive: true });
  },
});

test('a PDF and an image picked in the file choosers reach the model: the PDF as its text, the image as data', async () => {
  const docs = path.join(dirs.home, 'docs');
  fs.mkdirSync(docs, { recursive: true });
  const pdf = path.join(docs, 'census.pdf');
  fs.writeFileSync(pdf, pdfWithText('The quarterly llama census counted forty two llamas in the north paddock'));
  const image = path.join(docs, 'swatch.png');
  fs.writeFileSync(image, png(24, 16, [37, 99, 235]));

  await u.clickCss('button[aria-label="Add files, images, or a prompt"]');
  await u.clickButton('File');
  await chooseInFileDialog('Open', pdf);
  await u.find('[data-composer-attachment="file"]');
  await u.clickCss('button[aria-label="Add files, images, or a prompt"]');
  await u.clickButton('Image');
  await chooseInFileDialog('Open', image);
  await u.find('[data-composer-attachment="image"]');
  await u.screenshot('attached');

  provider.scripts.push({ deltas: [{ content: 'Forty two llamas, and a blue swatch.' }] });
  await u.send('What do these show?');
  await u.waitInPage(`${lastReply}?.textContent.includes("Forty two llamas")`);
  const request = JSON.stringify(provider.requests.at(-1));
  assert.ok(request.includes('forty two llamas in the north paddock'), 'the PDF text is not in the request');
  assert.ok(request.includes('data:image/png;base64,'), 'the image is not in the request');
  await u.waitInPage('[...document.querySelectorAll("[data-sender=user]")].at(-1).querySelectorAll("[data-attachment-chip]").length === 2');
  await u.screenshot('sent-attachments');
});

// The resident memory of this launch's web processes, in KiB.
function webProcessKb(home) {
  const read = (file) => { try { return fs.readFileSync(file, 'utf8'); } catch { return ''; } };
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    if (read(`/proc/${pid}/comm`).trim() !== 'WebKitWebProces') continue;
    if (!read(`/proc/${pid}/environ`).includes(`HOME=${home}\0`)) continue;
    total += Number(/VmRSS:\s+(\d+)/.exec(read(`/proc/${pid}/status`))?.[1] ?? 0);
  }
  return total;
}

// Pasted images the page could not draw within any bound (nested uses standing for a billion shapes,
// a PNG header declaring 65535 x 65535 pixels) are refused by the core before the page decodes them:
// the user reads why, nothing is attached, and the web process does not grow.
test('hostile images pasted into the composer are refused before the page draws any of them', async () => {
  let nested = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><defs><g id='l0'><rect width='1' height='1'/></g>";
  for (let level = 1; level < 10; level++) {
    nested += `<g id='l${level}'>${`<use href='#l${level - 1}'/>`.repeat(10)}</g>`;
  }
  nested += "</defs><use href='#l9'/></svg>";
  // A 1 x 1 PNG whose header is made to declare 65535 x 65535, its check sum made anew.
  const header = png(1, 1, [0, 0, 0]);
  header.writeUInt32BE(65535, 16);
  header.writeUInt32BE(65535, 20);
  let crc = 0xffffffff;
  for (const byte of header.subarray(12, 29)) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
  }
  header.writeUInt32BE((crc ^ 0xffffffff) >>> 0, 29);
  const before = webProcessKb(dirs.home);
  await app.driver.executeScript(`
    const input = document.querySelector('[data-composer-input]');
    for (const [name, type, base64] of arguments[0]) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], name, { type }));
      input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }`, [['bomb.svg', 'image/svg+xml', Buffer.from(nested).toString('base64')],
        ['huge.png', 'image/png', header.toString('base64')]]);
  await u.waitInPage('document.body.textContent.includes("This SVG cannot be attached")');
  await u.waitInPage('document.body.textContent.includes("This image cannot be attached")');
  assert.equal(await app.driver.executeScript('return document.querySelectorAll(\'[data-composer-attachment="image"]\').length'), 0);
  await u.screenshot('hostile-images-refused');

  // Nested entities: the document type is dropped in the core, so the page draws only the inert
  // drawing that is left, and attaches it as a PNG.
  let entities = "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a 'aaaaaaaaaa'>";
  for (let i = 1; i < 10; i++) {
    const name = String.fromCharCode(97 + i);
    entities += `<!ENTITY ${name} '${`&${String.fromCharCode(96 + i)};`.repeat(10)}'>`;
  }
  entities += "]><svg xmlns='http://www.w3.org/2000/svg' width='120' height='60'><rect width='60' height='30' fill='red'/>" +
    '<text y="50">&j;</text></svg>';
  await app.driver.executeScript(`
    const data = new DataTransfer();
    data.items.add(new File([arguments[0]], 'laughs.svg', { type: 'image/svg+xml' }));
    document.querySelector('[data-composer-input]')
      .dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`, entities);
  await u.waitInPage('document.querySelector(\'[data-composer-attachment="image"] img\')?.src.startsWith("data:image/png;base64,")');
  const grown = webProcessKb(dirs.home) - before;
  assert.ok(grown < 200_000, `the web process grew by ${grown} KiB`);
  await u.screenshot('inert-svg-attached');
  await u.clickCss('[data-composer-attachment="image"] button[aria-label="Remove"]');
  await u.waitInPage('!document.querySelector(\'[data-composer-attachment="image"]\')');
});

test('a web page given with the message is fetched, reaches the model and opens from its card', async () => {
  const url = `http://127.0.0.1:${site.address().port}/llamas`;
  await u.clickCss('button[aria-label="Add files, images, or a prompt"]');
  await u.clickButton('Web Page');
  const field = await u.find('[role="dialog"] input');
  await field.sendKeys(url);
  await u.clickButton('Add');
  await u.find('[data-composer-attachment="webpage"]');

  provider.scripts.push({ deltas: [{ content: 'They hum when content.' }] });
  await u.send('What does this page say?');
  await u.waitInPage(`${lastReply}?.textContent.includes("They hum when content.")`);
  assert.ok(JSON.stringify(provider.requests.at(-1)).includes('Llamas hum when they are content'),
    'the page text is not in the request');
  const chip = '[...document.querySelectorAll("[data-sender=user]")].at(-1).querySelector("[data-fetch-result]")';
  await u.waitInPage(chip, 'the fetched page has no card');
  await u.screenshot('fetch-card');
  const card = await app.driver.executeScript(`const c = ${chip}; c.scrollIntoView({ block: "center" }); return c`);
  assert.notEqual(await card.getAttribute('data-fetch-result'), 'failed');
  assert.match(await app.driver.executeScript('return arguments[0].textContent', card), /Fetched Llama Facts/);
  await u.click(card);
  await u.waitInPage('document.querySelector("[data-fetch-content]")?.textContent.includes("domesticated in the Andes")',
    'the stored page is not shown');
  await u.screenshot('fetched-page');
  await u.clickButton('Cancel');
  await u.waitInPage('!document.querySelector("[data-fetch-content]")');

  // The question and its answer, saved as one picture.
  const reply = await app.driver.executeScript(`const r = ${lastReply}; r.scrollIntoView({ block: "center" }); return r`);
  const camera = await u.hoverReveal(reply, 'button[aria-label="Screenshot"]');
  await app.driver.actions().move({ origin: camera }).click().perform();
  await u.clickCss('[data-screenshot-scope="pair"]');
  const picture = path.join(dirs.home, 'pair.png');
  await chooseInFileDialog('Save', picture, { save: true });
  await u.waitInPage('[...document.querySelectorAll("[data-sonner-toast]")].some((t) => t.textContent.includes("Screenshot saved"))',
    'the screenshot was not saved');
  const bytes = fs.readFileSync(picture);
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  assert.ok(bytes.readUInt32BE(20) > 200, 'the picture is too small to hold the two messages');
});

test('the context size, permission mode and working directory are used by the next turns and kept over a restart', async () => {
  await u.clickCss('[data-conversation-options]');
  await u.clickCss('[data-conversation-option="context"]');
  await u.clickCss('[data-context-option="custom"]');
  const field = await u.find('[data-context-custom]');
  await field.sendKeys('30');
  await u.screenshot('context-dialog');
  await u.clickButton('Apply');
  await u.waitInPage('!document.querySelector("[data-context-dialog]")');
  assert.equal(await optionValue('context'), '30 msgs');

  await u.find('[data-working-directory=""]');

  // A fresh install starts conversations in Auto; full access needs the confirmation.
  await u.find('[data-permission-mode-button="auto"]');
  await u.clickCss('[data-permission-mode-button]');
  await u.screenshot('permission-menu');
  await u.clickCss('[data-permission-mode-option="yolo"]');
  await u.find('[role="alertdialog"]');
  await u.screenshot('full-access-question');
  await u.clickButton('Allow full access');
  await u.find('[data-permission-mode-button="yolo"]');
  await u.screenshot('toolbar');

  const first = path.join(project, 'first.txt');
  provider.scripts.push(toolCall('call_1', 'write', { path: first, content: 'one' }), { deltas: [{ content: 'Saved the first.' }] });
  await u.send('Save the first note');
  await u.waitInPage(`${lastReply}?.textContent.includes("Saved the first.")`);
  assert.equal(fs.readFileSync(first, 'utf8'), 'one', 'full access writes without asking');
  assert.ok(!reviewed('first.txt'), 'full access asks no reviewer');
  // The desktop's folder chooser does not take typed keys in its folder mode under the test display,
  // so the folder is stored as the chooser's answer would store it.
  const conversationId = await (await u.find('[data-chat-view]')).getAttribute('data-chat-conversation-id');
  const stored = await app.invoke('update_conversation_settings', { conversationId, req: { working_directory: project } });
  assert.equal(stored.ok, true, JSON.stringify(stored));

  const second = path.join(project, 'second.txt');
  const before = provider.requests.length;
  provider.scripts.push(toolCall('call_2', 'write', { path: second, content: 'two' }), { deltas: [{ content: 'Saved the second.' }] });
  await u.send('Save the second note');
  await u.waitInPage(`${lastReply}?.textContent.includes("Saved the second.")`);
  assert.equal(fs.readFileSync(second, 'utf8'), 'two');
  assert.ok(!reviewed('second.txt'), 'full access asks no reviewer');
  assert.equal((await app.driver.findElements(By.css('[data-testid="approval-subject"]'))).length, 0);
  assert.ok(systemPromptOf(provider.requests[before]).includes(`Working directory: ${project}`));

  // Back to Ask: the next write waits for the user's approval.
  await u.clickCss('[data-permission-mode-button]');
  await u.clickCss('[data-permission-mode-option="ask"]');
  await u.find('[data-permission-mode-button="ask"]');
  provider.scripts.push(toolCall('call_3', 'write', { path: path.join(project, 'third.txt'), content: '3' }),
    { deltas: [{ content: 'Asked first.' }] });
  await u.send('Save the third note');
  await u.find('[data-testid="approval-subject"]');
  await u.screenshot('ask-again');
  await u.clickButton('Deny');
  await u.waitInPage(`${lastReply}?.textContent.includes("Asked first.")`);
  assert.equal(fs.existsSync(path.join(project, 'third.txt')), false);

  // After a restart the conversation's choices are all there.
  ({ app, u } = await chat.restart());
  await u.openConversation('Toolbar chat');
  await u.waitInPage(`${lastReply}?.textContent.includes("Asked first.")`);
  await u.find('[data-permission-mode-button="ask"]');
  await u.find(`[data-working-directory="${project}"]`);
  assert.equal(await optionValue('context'), '30 msgs');
  await u.screenshot('restored-toolbar');
});

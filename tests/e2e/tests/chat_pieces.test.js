// Pieces of the chat screen in the real window, used as a person would: a Word file, an Excel
// workbook and a PDF picked in the file chooser reach the model as their text; a message found in
// the history search is scrolled to and highlighted in its conversation; a tool card opens on its
// detail view; the provider settings show the vendors' marks. Screenshots go to the artefacts
// folder (and, with LUMADRIFT_SCREENSHOTS set, to that folder too).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { docxWithText, pdfWithText, xlsxWithRows } from '../documents.js';
import { toolCall } from '../fakeProvider.js';
import { chooseInFileDialog } from '../desktop.js';
import { takeScreenshot } from '../harness.js';
import { loopbackChat } from '../loopbackChat.js';

const chat = loopbackChat('chat-pieces', { title: 'Pieces chat' });
const lastReply = '[...document.querySelectorAll(\'[data-sender="model"]\')].at(-1)';
const lastReplyHas = (text) => `${lastReply}?.textContent.includes(${JSON.stringify(text)})`;

/** A picture of the window for the project's documentation, when a folder for them is given. */
async function keep(name) {
  await chat.u.screenshot(name);
  const folder = process.env.LUMADRIFT_SCREENSHOTS;
  if (!folder) return;
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, `${name}.png`), await takeScreenshot(chat.app.driver), 'base64');
}

async function attachThroughFileDialog(file) {
  const { u } = chat;
  const before = await u.count('[data-composer-attachment="file"]');
  await u.clickCss('button[aria-label="Add files, images, or a prompt"]');
  await u.clickButton('File');
  await chooseInFileDialog('Open', file);
  await u.waitFor(async () => (await u.count('[data-composer-attachment="file"]')) === before + 1,
    `${path.basename(file)} was not attached`);
}

/** The open conversation's id, as the chat view names it. */
const currentConversation = () =>
  chat.app.driver.executeScript('return document.querySelector("[data-chat-conversation-id]")?.dataset.chatConversationId');

/** Lets the open conversation's tools run without asking, in `folder`. */
async function fullAccess(folder) {
  const conversationId = await currentConversation();
  assert.ok(conversationId, 'no conversation is open');
  const mode = await chat.app.invoke('update_conversation_settings', {
    conversationId,
    req: { permission_mode: 'yolo', working_directory: folder },
  });
  assert.equal(mode.ok, true, JSON.stringify(mode));
}

/**
 * A reply that reads every attachment the model was given, in one step: the paths are only known
 * once the request arrives (they name the files' content hashes), so the calls are made from it.
 */
function readEveryAttachment(provider) {
  return {
    get deltas() {
      const paths = [...new Set(JSON.stringify(provider.requests.at(-1)).match(/attachment:\/\/[0-9a-f]+\.\w+/g))];
      return [{
        tool_calls: paths.map((p, index) => ({
          index, id: `read_${index}`, type: 'function', function: { name: 'read', arguments: JSON.stringify({ path: p }) },
        })),
      }];
    },
    finish: 'tool_calls',
  };
}

test('a Word file, an Excel workbook and a PDF picked in the file chooser reach the model as their text', async () => {
  const { provider, u, app } = chat;
  const docs = path.join(app.dirs.home, 'docs');
  fs.mkdirSync(docs, { recursive: true });
  provider.scripts.push({ deltas: [{ content: 'Hello there.' }] });
  await u.send('Hello');
  await u.waitInPage(lastReplyHas('Hello there.'), 'the first reply never arrived');
  await fullAccess(docs);

  const files = {
    'minutes.docx': docxWithText(['Minutes of the paddock meeting', 'The shearing moves to the first of May']),
    'herd.xlsx': xlsxWithRows([['Animal', 'Count'], ['alpacas grazing', 17]]),
    'report.pdf': pdfWithText('The quarterly report of the farm counts nine llamas grazing on the northern hill'),
  };
  for (const [name, bytes] of Object.entries(files)) {
    fs.writeFileSync(path.join(docs, name), bytes);
    await attachThroughFileDialog(path.join(docs, name));
  }
  await u.screenshot('three-documents');

  provider.scripts.push(readEveryAttachment(provider), { deltas: [{ content: 'Read all three.' }] });
  await u.send('Summarise these documents');
  await u.waitInPage(lastReplyHas('Read all three.'), 'the reply never arrived');
  const asked = JSON.stringify(provider.requests.at(-2));
  for (const name of Object.keys(files)) assert.ok(asked.includes(name), `${name} is not offered to the model`);
  // The PDF's text comes with the message; the Office files' text is what the read tool gives back.
  assert.ok(asked.includes('nine llamas grazing on the northern hill'), 'the PDF text is not in the request');
  const read = JSON.stringify(provider.requests.at(-1).messages.filter((m) => m.role === 'tool'));
  for (const text of ['The shearing moves to the first of May', 'alpacas grazing']) {
    assert.ok(read.includes(text), `"${text}" did not reach the model: ${read.slice(0, 2000)}`);
  }
  await u.waitInPage('[...document.querySelectorAll("[data-sender=user]")].at(-1).querySelectorAll("[data-attachment-chip]").length === 3',
    'the sent message does not show its three files');
});

test('a message found in the history search is scrolled to and highlighted in its conversation', async () => {
  const { provider, u, app } = chat;
  // An early message with a word of its own, then enough long turns to push it out of view.
  provider.scripts.push({ deltas: [{ content: 'Noted the quokka.' }] });
  await u.send('Remember the quokka named Wilhelmina');
  await u.waitInPage(lastReplyHas('Noted the quokka.'));
  const long = Array.from({ length: 40 }, (_, i) => `Line ${i + 1} of a long answer.`).join('\n\n');
  for (let i = 0; i < 3; i++) {
    provider.scripts.push({ deltas: [{ content: `${long}\n\nTurn ${i} done.` }] });
    await u.send(`Tell me more, part ${i}`);
    await u.waitInPage(lastReplyHas(`Turn ${i} done.`));
  }
  // Another conversation is open when the search runs.
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform();
  await u.waitInPage('document.querySelector("[data-welcome]")', 'no new conversation opened');

  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
  const search = await u.visible('[cmdk-input]');
  await search.sendKeys('Wilhelmina');
  const hit = await u.findXpath('//*[@cmdk-item][.//mark]');
  await u.click(hit);
  await u.waitFor(async () => (await u.count('[cmdk-input]')) === 0, 'search stayed open');

  const found = '[...document.querySelectorAll("[data-sender=user]")].find((m) => m.textContent.includes("Wilhelmina"))';
  await u.waitInPage(`${found}?.classList.contains("search-highlight")`, 'the found message is not highlighted');
  // Centred in the transcript: its middle is within the visible part of the scroller.
  await u.waitInPage(`(() => {
    const m = ${found}.getBoundingClientRect();
    const box = document.querySelector("[data-transcript]").getBoundingClientRect();
    const middle = (m.top + m.bottom) / 2;
    return middle > box.top && middle < box.bottom;
  })()`, 'the found message is not in view');
  await keep('history-search-jump');
  await u.waitInPage(`!${found}.classList.contains("search-highlight")`, 'the highlight never faded');
});

test('a tool card opens on its detail view', async () => {
  const { provider, u, app } = chat;
  const folder = path.join(app.dirs.home, 'project');
  fs.mkdirSync(folder, { recursive: true });
  const notes = path.join(folder, 'notes.txt');
  fs.writeFileSync(notes, 'first line\nsecond line\nthird line\n');
  await fullAccess(folder);
  provider.scripts.push(
    toolCall('call_1', 'edit', {
      path: notes,
      edits: [
        { old_string: 'second line', new_string: 'second line, revised' },
        { old_string: 'third line', new_string: 'third line\nfourth line' },
      ],
    }),
    { deltas: [{ content: 'Edited the notes.' }] },
  );
  await u.send('Revise my notes');
  await u.waitInPage(lastReplyHas('Edited the notes.'), 'the reply never arrived');
  // The finished turn's work is folded away once the turn has ended, which may come after its text:
  // wait for the fold, open it, then the card.
  await u.waitInPage(`${lastReply}.querySelector("[data-run-fold] > button[aria-expanded]")`, 'the reply has no run fold');
  const fold = await app.driver.executeScript(
    `const f = ${lastReply}.querySelector("[data-run-fold] > button[aria-expanded]"); f?.scrollIntoView({ block: "center" }); return f`);
  assert.ok(fold, 'the reply has no run fold');
  if ((await fold.getAttribute('aria-expanded')) === 'false') await u.click(fold);
  const card = `${lastReply}.querySelector('[data-tool-card="edit"]')`;
  await u.waitInPage(card, 'the reply has no edit card');
  const header = await app.driver.executeScript(
    `const b = ${card}.querySelector("button[aria-expanded]"); b.scrollIntoView({ block: "center" }); return b`);
  assert.equal(await app.driver.executeScript(`return ${card}.querySelector("[data-diff-bar]")?.dataset.diffBar`), '+3 -2');
  await u.click(header);
  await u.waitInPage(`${card}.querySelectorAll("[data-diff-view]").length === 2`, 'the two edits are not shown');
  await keep('tool-card-detail');
});

test('the provider settings show the vendors\' marks, the initial where there is none', async () => {
  const { u } = chat;
  await u.settingsSection('llmProvider');
  await u.waitInPage('document.querySelector("[data-provider-row] [data-logo]")', 'no provider shows a mark');
  const marks = await chat.app.driver.executeScript(
    'return [...document.querySelectorAll("[data-provider-row]")].map((r) => [r.dataset.providerRow, r.querySelector("[data-logo]")?.dataset.logo ?? null])');
  const byName = Object.fromEntries(marks);
  assert.equal(byName.OpenAI, 'gpt');
  assert.equal(byName.Anthropic, 'anthropic');
  assert.equal(byName.Galadriel, null);
  // Every mark is drawn: a missing file would leave a broken image.
  await u.waitInPage('[...document.querySelectorAll("[data-logo]")].every((i) => i.complete && i.naturalWidth > 0)',
    'a mark did not load');
  await keep('provider-logos');
  await chat.app.driver.actions().sendKeys(Key.ESCAPE).perform();
});

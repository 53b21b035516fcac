// The library in the real window, used as a person would: create an assistant in its editor with
// its own system prompt and model, chat with it against a loopback model that receives that system
// prompt; add a user prompt in the library, open its page and use it in a new chat. Screenshots of
// every screen go to the artefacts folder.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loopbackChat } from '../loopbackChat.js';

let provider;
let app;
let u;

const chat = loopbackChat('library', {
  title: 'Atlas chat',
  pick: false,
  async prepare() {
    ({ provider, app, u } = chat);
    await app.invoke('set_setting', { key: 'onboarding_complete', value: 'true' });
  },
});

test('an assistant made in the editor chats with its own system prompt', async () => {
  await u.rail('contacts');
  await u.clickAt(() => u.findXpath('//button[@role="tab"][normalize-space(.)="Assistants"]'));
  await u.clickText('button', 'Add Assistant');
  await u.find('[data-testid="assistant-editor"]');
  await u.screenshot('assistant-editor-general');
  await u.retype('[data-field="name"]', 'Atlas');
  await u.retype('[data-field="role"]', 'Cartographer');

  await u.clickAt('[data-editor-page="prompts"]');
  await u.clickAt('[data-prompt-modes="system"] [data-mode="custom"]');
  await u.retype('[data-field="system-prompt"]', 'You are Atlas, a terse cartographer.');
  await u.screenshot('assistant-editor-prompts');

  await u.clickAt('[data-editor-page="model"]');
  await u.clickAt(`[data-pick-model="${chat.model.id}"]`);
  await u.waitInPage(`document.querySelector('[data-pick-model="${chat.model.id}"]').getAttribute('aria-pressed') === 'true'`);
  await u.screenshot('assistant-editor-model');
  await u.clickAt('[data-editor-page="tools"]');
  await u.screenshot('assistant-editor-tools');
  await u.clickAt('[data-editor-page="skills"]');
  await u.screenshot('assistant-editor-skills');

  await u.clickAt('[data-testid="assistant-save"]');
  await u.waitFor(async () => (await u.count('[data-testid="assistant-editor"]')) === 0, 'the editor stayed open');
  const listed = await app.invoke('list_assistants');
  const atlas = listed.value.find((a) => a.name === 'Atlas');
  assert.ok(atlas, JSON.stringify(listed.value));
  assert.equal(atlas.role, 'Cartographer');
  assert.equal(atlas.system_prompt, 'You are Atlas, a terse cartographer.');
  assert.equal(atlas.model_id, chat.model.id);

  // Edit it again from its contact row: the changed system prompt is the one the model gets.
  const row = `[data-contact="assistant:${atlas.id}"]`;
  await u.clickAt(async () => {
    await app.driver.actions().move({ origin: await u.find(row) }).perform();
    return u.find(`${row} button[aria-label="More actions"]`);
  });
  await u.clickMenuItem('Configuration');
  await u.find('[data-testid="assistant-editor"]');
  await u.clickAt('[data-editor-page="prompts"]');
  await u.retype('[data-field="system-prompt"]', 'You are Atlas, a terse cartographer who names rivers.');
  await u.screenshot('assistant-editor-edit');
  await u.clickAt('[data-testid="assistant-save"]');
  await u.waitFor(async () => (await u.count('[data-testid="assistant-editor"]')) === 0, 'the editor stayed open');
  const edited = (await app.invoke('list_assistants')).value.find((a) => a.id === atlas.id);
  assert.equal(edited.system_prompt, 'You are Atlas, a terse cartographer who names rivers.');
  assert.equal(edited.role, 'Cartographer');

  // Choose the assistant in the message box and send.
  await u.rail('conversations');
  // The page may still be settling after the editor closed: the pick is tried until it holds.
  await u.pickAssistant('Atlas');
  provider.scripts.push({ deltas: [{ content: 'North is up.' }] });
  await u.send('Where am I?');
  await u.waitInPage('document.querySelector("[data-testid=main-pane]").textContent.includes("North is up.")',
    'the reply never arrived');
  const textOf = (c) => (Array.isArray(c) ? c.map((p) => p.text ?? '').join('') : String(c ?? ''));
  const systems = provider.requests.flatMap((r) => r.messages.filter((m) => m.role === 'system').map((m) => textOf(m.content)));
  assert.ok(systems.some((text) => text.includes('You are Atlas, a terse cartographer who names rivers.')),
    JSON.stringify(systems));
  await u.screenshot('assistant-chat');
});

test('a user prompt added in the library is used in a new chat from its page', async () => {
  await u.rail('library');
  await u.find('[data-testid="prompt-list"]');
  await u.screenshot('prompts');
  await u.clickText('button', 'Add Prompt');
  await u.find('[data-testid="prompt-dialog"]');
  await u.retype('input[placeholder="Enter prompt name"]', 'River haiku');
  await u.clickText('button', 'User Prompt');
  await u.retype('textarea[placeholder="Enter your prompt content here..."]', 'Write a haiku about rivers.');
  await u.screenshot('prompt-dialog');
  await u.clickText('button', 'Create Prompt');
  await u.waitFor(async () => (await u.count('[data-testid="prompt-dialog"]')) === 0, 'the prompt dialog stayed open');

  await u.clickAt(() => u.findXpath('//*[@data-prompt-id][.//span[normalize-space(.)="River haiku"]]'));
  await u.waitInPage('document.querySelector("[data-testid=prompt-detail-name]")?.textContent === "River haiku"');
  await u.waitInPage('document.querySelector("[data-testid=header-title]")?.textContent === "River haiku"',
    'the header does not name the prompt');
  await u.screenshot('prompt-detail');

  await u.clickAt('[data-testid="use-prompt"]');
  await u.waitInPage('document.querySelector("[data-view=chat]")', 'the chat view did not come back');
  await u.waitInPage('document.querySelector("[data-composer-input]")?.value === "Write a haiku about rivers."',
    'the prompt did not reach the message box');
  await u.screenshot('prompt-used');
});

// A user skill in a chat turn, in the real window: a skill made in the data folder is linked to an
// assistant, the user chooses that assistant in the message box, the loopback model sees the skill
// in its catalog, calls the skill tool, and receives the skill's instructions.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { textOf, toolCall } from '../fakeProvider.js';
import { loopbackChat } from '../loopbackChat.js';

let provider;
let app;
let u;

loopbackChat('skill-turn', {
  title: 'Tidy notes',
  pick: false,
  async ready(chat) {
    ({ provider, app, u } = chat);
    const skill = await app.invoke('create_user_skill', {
      dirName: 'tidy-notes',
      content: '---\nname: tidy-notes\ndescription: How to tidy a folder of notes\n---\nSort the notes by date, newest first.',
    });
    assert.equal(skill.ok, true, JSON.stringify(skill));
    const assistant = await app.invoke('create_assistant', {
      req: { name: 'Tidier', system_prompt: 'You keep notes tidy.', model_id: chat.model.id, skill_ids: [skill.value.id] },
    });
    assert.equal(assistant.ok, true, JSON.stringify(assistant));
    await app.driver.navigate().refresh(); // the page reads the assistants when it starts
    await u.find('[data-composer-input]');
  },
});

test('the model loads a skill of the chosen assistant through the skill tool', async () => {
  await u.pickAssistant('Tidier');
  provider.scripts.push(toolCall('call_1', 'skill', { name: 'tidy-notes' }), { deltas: [{ content: 'Sorted, newest first.' }] });
  await u.send('Tidy my notes');
  await u.waitInPage(
    `[...document.querySelectorAll('[data-sender="assistant"]')].at(-1)?.textContent.includes("Sorted, newest first.")`,
    'the reply never arrived',
  );
  const offered = provider.requests[0].tools.find((t) => t.function.name === 'skill');
  assert.ok(offered?.function.description.includes('tidy-notes'), JSON.stringify(offered));
  const result = provider.requests.at(-1).messages.at(-1);
  assert.equal(result.role, 'tool');
  assert.ok(textOf(result.content).includes('Sort the notes by date, newest first.'), textOf(result.content));
  // The stored reply is named after the assistant and its role.
  await u.waitInPage(`[...document.querySelectorAll('[data-sender="assistant"]')].at(-1)?.textContent.includes("Tidier")`);
  await u.screenshot('answered');
});

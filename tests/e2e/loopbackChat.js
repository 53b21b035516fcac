// The set-up of a window test that chats with the loopback fake provider. `loopbackChat('mcp-turn',
// { title: 'Echo' })` registers the file's hooks: before its tests the provider starts, the program
// launches, `prepare(chat)` runs (what the page must find when it reloads), the provider's model is
// added and, unless `pick` is false, chosen in the message box, then `ready(chat)` runs; the end of
// each test is screenshotted; after the tests the window and the provider close. It returns `chat`:
// { provider, app, u, model }, filled in once the set-up has run, and `restart()`. `verdict` is the
// judge's answer (the provider's default when not given). The file's own
// set-up belongs in `prepare` or `ready`: hooks of the file level do not wait for one another.
import { after, afterEach, before } from 'node:test';
import { startFakeProvider } from './fakeProvider.js';
import { launch } from './harness.js';
import { addLoopbackModel, user } from './user.js';

export function loopbackChat(prefix, { title, verdict, prepare, pick = true, ready } = {}) {
  const chat = {
    provider: null,
    app: null,
    u: null,
    model: null,
    /** Closes the window and starts the program again on the same folders, as a user's restart. */
    async restart() {
      await chat.app.close({ keepDirs: true });
      chat.app = await launch({ dirs: chat.app.dirs });
      chat.u = user(chat.app, prefix);
      return chat;
    },
  };

  before(async () => {
    chat.provider = await startFakeProvider({ title, verdict });
    chat.app = await launch();
    chat.u = user(chat.app, prefix);
    await prepare?.(chat);
    chat.model = await addLoopbackModel(chat.app, chat.provider);
    if (pick) await chat.u.pickModel('fake-model', 'Fake Model');
    await ready?.(chat);
  });

  afterEach(async (t) => {
    await chat.u?.screenshotEnd(t);
  });

  after(async () => {
    await chat.app?.close();
    await chat.provider?.close();
  });

  return chat;
}

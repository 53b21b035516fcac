// Links meant for another window open in the desktop's default handler; the page stays put.
// The "desktop" here is a handler registered in the run's own XDG folders that records each URL.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launch } from '../harness.js';

let app;
let opened;

before(async () => {
  app = await launch({
    prepare(dirs) {
      opened = path.join(dirs.root, 'opened.txt');
      const apps = path.join(dirs.data, 'applications');
      fs.mkdirSync(apps, { recursive: true });
      const recorder = path.join(dirs.root, 'record-url.sh');
      fs.writeFileSync(recorder, `#!/bin/sh\necho "$1" >> '${opened}'\n`, { mode: 0o755 });
      fs.writeFileSync(path.join(apps, 'e2e-opener.desktop'), [
        '[Desktop Entry]', 'Type=Application', 'Name=E2E Opener',
        `Exec=${recorder} %u`,
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;', '',
      ].join('\n'));
      fs.writeFileSync(path.join(dirs.config, 'mimeapps.list'), [
        '[Default Applications]', 'x-scheme-handler/http=e2e-opener.desktop',
        'x-scheme-handler/https=e2e-opener.desktop', 'x-scheme-handler/mailto=e2e-opener.desktop', '',
      ].join('\n'));
    },
  });
});
after(async () => { await app?.close(); });

const openedLines = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

async function waitForOpened(count) {
  const until = Date.now() + 60_000;
  while (Date.now() < until) {
    const lines = openedLines();
    if (lines.length >= count) return lines;
    await new Promise((r) => setTimeout(r, 50));
  }
  return openedLines();
}

async function click(href, target, modifiers = {}) {
  await app.driver.executeScript(`
    const a = document.createElement('a');
    a.href = arguments[0];
    if (arguments[1]) a.target = arguments[1];
    a.textContent = 'link';
    document.body.appendChild(a);
    a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...arguments[2] }));
    a.remove();`, href, target, modifiers);
}

test('a target=_blank https link and a ctrl-click open in the default handler', async () => {
  await click('https://example.com/docs?q=1', '_blank');
  await click('mailto:someone@example.com', null, { ctrlKey: true });
  assert.deepEqual(await waitForOpened(2), ['https://example.com/docs?q=1', 'mailto:someone@example.com']);
  assert.equal(await app.driver.getCurrentUrl(), 'lumadrift://localhost/index.html');
});

test('other links are not intercepted and open nothing', async () => {
  const before = openedLines().length;
  await click('file:///etc/hostname', '_blank');
  await click('https://example.com/plain', null);  // a plain click: would navigate, which the view refuses
  // A link that does open, clicked after them: once it is open, the two before it were decided.
  await click('https://example.com/after', '_blank');
  assert.deepEqual((await waitForOpened(before + 1)).slice(before), ['https://example.com/after']);
  assert.equal(await app.driver.getCurrentUrl(), 'lumadrift://localhost/index.html');
});

test('open_url takes web, mail and phone links only', async () => {
  const before = openedLines().length;
  assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'https://example.com/direct' }), { ok: true, value: null });
  assert.ok((await waitForOpened(before + 1)).includes('https://example.com/direct'));
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'lumadrift://localhost/']) {
    const r = await app.invoke('plugin:opener|open_url', { url });
    assert.equal(r.ok, false, url);
  }
});

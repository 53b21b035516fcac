// The page in the real window: served from the embedded table under its content security policy.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { artefacts, launch, takeScreenshot, waitForLog } from '../harness.js';

let app;
before(async () => { app = await launch(); });
after(async () => { await app?.close(); });

test('the page loads from the program origin with its policy header', async () => {
  assert.equal(await app.driver.getCurrentUrl(), 'lumadrift://localhost/index.html');
  assert.equal(await app.driver.getTitle(), 'LumaDrift');
  const policy = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    fetch('/').then((r) => done({ status: r.status, csp: r.headers.get('content-security-policy') }),
                    (e) => done({ error: String(e) }));`);
  assert.equal(policy.status, 200);
  assert.match(policy.csp, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+(;|$)/);
  assert.match(policy.csp, /style-src 'self' 'unsafe-inline'(;|$)/);
  assert.doesNotMatch(policy.csp, /script-src[^;]*unsafe-inline/);
});

test('the page origin is secure, with storage and a random source', async () => {
  const r = await app.driver.executeScript(`
    localStorage.setItem('e2e-key', 'kept');
    return { secure: window.isSecureContext, origin: location.origin, stored: localStorage.getItem('e2e-key'),
             uuid: typeof crypto.randomUUID === 'function' ? crypto.randomUUID().length : 0,
             languages: navigator.languages };`);
  assert.equal(r.secure, true);
  assert.equal(r.stored, 'kept');
  assert.equal(r.uuid, 36);
  assert.ok(r.languages.length > 0);
});

test('an inline script is blocked while inline styles apply', async () => {
  // The engine leaves new rules unapplied while the page's own style sheets still load (a busy
  // machine is still loading them here): the probe starts once the page has loaded.
  await app.driver.wait(() => app.driver.executeScript('return document.readyState === "complete"'), 60_000,
    'the page did not finish loading');
  const r = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    window.__inlineRan = false;
    let violated = null;
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      const cs = getComputedStyle(div);
      done({ ran: window.__inlineRan, violated, width: cs.width, height: cs.height });
      div.remove();
    };
    // The blocked script is reported by an event; a policy that never reports ends at the safety net.
    document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; finish(); }, { once: true });
    setTimeout(finish, 20000);
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(script);
    const style = document.createElement('style');
    style.textContent = '#e2e-probe { width: 123px; }';
    document.head.appendChild(style);
    const div = document.createElement('div');
    div.id = 'e2e-probe';
    div.setAttribute('style', 'height: 45px');
    document.body.appendChild(div);`);
  assert.equal(r.ran, false);
  assert.match(String(r.violated), /script-src/);
  assert.equal(r.width, '123px');
  assert.equal(r.height, '45px');
});

test('the main view stays on its origin and opens no windows', async () => {
  await app.driver.executeScript(`window.open('https://example.com/', '_blank'); location.href = 'https://example.com/';`);
  // The view decides the new window first and refuses it silently; the navigation after it is logged.
  await waitForLog(app.dirs.appData, 'Navigation away from the app refused: https://example.com/');
  assert.equal(await app.driver.getCurrentUrl(), 'lumadrift://localhost/index.html');
  assert.equal((await app.driver.getAllWindowHandles()).length, 1);
});

test('a screenshot of the window is saved', async () => {
  // Give the interface its start-up and its entrance transitions; the picture is an artefact, so a
  // slow start only shows the splash (or a spinner that never settles).
  await app.driver
    .wait(() => app.driver.executeScript(`return !!document.querySelector('[data-app-state="ready"]')
      && document.getAnimations().every((a) => a.playState !== 'running')`), 15_000)
    .catch(() => {});
  fs.mkdirSync(artefacts, { recursive: true });
  const png = await takeScreenshot(app.driver);
  const file = path.join(artefacts, 'e2e-main-window.png');
  fs.writeFileSync(file, Buffer.from(png, 'base64'));
  assert.ok(fs.statSync(file).size > 1000);
});

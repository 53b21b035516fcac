// The first turn of a freshly started window in Auto beside the same turn in Ask, on the same
// loopback model server. The server answers one request at a time and each request costs it
// FIRST_AUTO_WORK_MS (default 3000) of work that goes on when the client leaves, as a model server
// of this computer with one slot reads a prompt; the reviewer's capability check is such a request
// too. A person's start: the window comes up with the model chosen, the person reads for a moment,
// writes the message and presses Enter; the figure runs from that keydown to the reply's first
// word in the page. Each pair starts Ask and Auto windows afresh, in alternating order; median of
// FIRST_AUTO_PAIRS pairs (default 3). Target: Auto at most 1.2 x Ask.
import http from 'node:http';
import { By, Key, until } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { isJudgeRequest, isTitleRequest } from '../tests/e2e/fakeProvider.js';
import { launch } from '../tests/e2e/harness.js';
import { addLoopbackModel, user } from '../tests/e2e/user.js';
import { median, verdict } from './page_bench.mjs';

const PAIRS = Number(process.env.FIRST_AUTO_PAIRS ?? 3);
const WORK_MS = Number(process.env.FIRST_AUTO_WORK_MS ?? 3000);
const READ_MS = 1000; // the person looks at the window before writing
const ALLOW = { risk_level: 'low', user_authorization: 'high', outcome: 'allow', rationale: 'Bench.' };

// One slot: requests queue, and a request's work is done whether or not its client is still there.
function startOneSlotServer() {
  let slot = Promise.resolve();
  let word = 'none';
  let checks = 0;
  const chunk = (delta, finish = null) =>
    `data: ${JSON.stringify({ id: 'c', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
  const server = http.createServer((req, res) => {
    if (req.method !== 'POST') {
      res.writeHead(404);
      res.end();
      return;
    }
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const parsed = JSON.parse(body || '{}');
      const judged = isJudgeRequest(parsed);
      if (judged) checks++;
      const reply = judged ? JSON.stringify(ALLOW) : isTitleRequest(parsed) ? 'Bench' : word;
      slot = slot.then(async () => {
        await new Promise((r) => setTimeout(r, WORK_MS));
        if (res.destroyed) return;
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        res.write(chunk({ content: reply }));
        res.write(chunk({}, 'stop'));
        res.end('data: [DONE]\n\n');
      });
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    setWord: (w) => { word = w; },
    checks: () => checks,
    idle: () => slot,
    close: () => { server.closeAllConnections?.(); return new Promise((r) => server.close(r)); },
  })));
}

// Enter's keydown to the first page change that shows `word`, on the page's clock.
const arm = (driver, word) => driver.executeScript(`
  const word = arguments[0];
  window.__firstWord = null;
  let t0 = null;
  const box = document.querySelector('[data-composer-input]');
  box.addEventListener('keydown', (e) => { if (e.key === 'Enter' && t0 === null) t0 = performance.now(); }, { capture: true });
  const observer = new MutationObserver(() => {
    if (t0 === null || !document.body.textContent.includes(word)) return;
    observer.disconnect();
    window.__firstWord = performance.now() - t0;
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });`, word);

async function firstTurn(mode, server) {
  const app = await launch();
  try {
    await app.driver.wait(() => app.driver.executeScript('return Boolean(document.querySelector(\'[data-app-state="ready"]\'))'), 60_000);
    const set = await app.invoke('set_setting', { key: 'default_permission_mode', value: mode });
    if (!set.ok) throw new Error(JSON.stringify(set));
    await addLoopbackModel(app, { baseUrl: server.baseUrl });
    const u = user(app, 'bench');
    await u.find(`[data-permission-mode-button="${mode}"]`);
    const box = await app.driver.wait(until.elementLocated(By.css('[data-composer-input]')), 60_000);
    await app.driver.sleep(READ_MS);
    const word = `Answer${mode}${Date.now()}`;
    server.setWord(word);
    await u.click(box);
    await box.sendKeys('Tell me something about llamas');
    await arm(app.driver, word);
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    return await app.driver.wait(() => app.driver.executeScript('return window.__firstWord'), 120_000,
      'the first word never came');
  } finally {
    await app.close();
    // What the window left on the server is done before the next window starts.
    await server.idle();
  }
}

const server = await startOneSlotServer();
try {
  const ask = [];
  const auto = [];
  for (let i = 0; i < PAIRS; i++) {
    const order = i % 2 === 0 ? ['ask', 'auto'] : ['auto', 'ask'];
    for (const mode of order) (mode === 'ask' ? ask : auto).push(await firstTurn(mode, server));
  }
  const a = median(ask);
  const b = median(auto);
  console.log(`First turn of a fresh window on a local one-slot server (${WORK_MS} ms a request), Enter to the ` +
    `first word over ${PAIRS} pairs: Auto p50 ${b.toFixed(0)} ms beside Ask p50 ${a.toFixed(0)} ms ` +
    `(${(b / a).toFixed(2)} x; Auto ${auto.map((x) => x.toFixed(0)).join(', ')}; Ask ${ask.map((x) => x.toFixed(0)).join(', ')}; ` +
    `capability-check requests ${server.checks()}); target Auto <= 1.2 x Ask: ${verdict(b <= 1.2 * a)}`);
} finally {
  await server.close();
}

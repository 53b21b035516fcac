// The hostile inputs that reach the page, measured where the page draws them: the program's WebKit
// processes (web and network, the hidden fetch views' included), as PSS from /proc/<pid>/smaps_rollup
// sampled every 25 ms, and beside them each kind alone and the core's own process. Each row is the
// peak over the figure before the input, and the time from the request to the outcome;
// "within_bounds" is 1 when both stay inside the budget for such inputs (400 MB, 5 s), as in the
// core's half (hostile_inputs_bench).
//  - the composer's images and figures: the page asks the composer's fitting command, then draws
//    what it answered (an <img> decoded and painted for two frames), as the composer does;
//  - a page whose body inflates from 3 MB to 3 GB, and a page that stores 1.25 GB in IndexedDB (kept
//    by the network process), fetched in the hidden web view in a turn.
// Usage (from bench/hostile_inputs_web.sh): node bench/hostile_inputs_web_page.mjs <inputs folder>
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startFakeProvider } from '../tests/e2e/fakeProvider.js';
import { launch, sendAndAwaitEnd } from '../tests/e2e/harness.js';
import { STORING_PAGE } from '../tests/e2e/hostilePages.js';

const inputs = path.resolve(process.argv[2]);
const BUDGET_MB = 400;
const BUDGET_S = 5;

// The processes of the program started with `config` as its XDG_CONFIG_HOME, by kind: its WebKit
// web and network processes, and the core (the program's own process).
const KINDS = { WebKitWebProces: 'web', WebKitNetworkPr: 'network', lumadrift: 'core' };
function programProcesses(config) {
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const kind = KINDS[fs.readFileSync(`/proc/${pid}/comm`, 'latin1').trim()];
      if (!kind) continue;
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`XDG_CONFIG_HOME=${config}\0`)) continue;
      out.push({ pid, kind });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// PSS in kB by kind; `webkit` is the web and network processes together.
function pssKb(processes) {
  const total = { web: 0, network: 0, core: 0 };
  for (const { pid, kind } of processes) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1');
      total[kind] += Number(/^Pss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return { ...total, webkit: total.web + total.network };
}

// Runs `work` while sampling; returns the row's figures: the peak of the WebKit processes over
// their figure before the input (what the budget judges), and the peaks of each kind likewise.
// `work` answers its outcome, or {outcome, seconds} when it times itself.
async function measured(config, work) {
  const before = pssKb(programProcesses(config));
  const peak = { ...before };
  const sample = () => {
    const now = pssKb(programProcesses(config));
    for (const k of Object.keys(peak)) peak[k] = Math.max(peak[k], now[k]);
  };
  const sampler = setInterval(sample, 25);
  const start = performance.now();
  let outcome;
  let seconds;
  try {
    const done = await work();
    if (typeof done === 'string') outcome = done;
    else ({ outcome, seconds } = done);
  } catch (e) {
    outcome = `failed: ${e.message}`;
  }
  seconds ??= (performance.now() - start) / 1000;
  clearInterval(sampler);
  sample();
  const grew = Object.fromEntries(Object.keys(peak).map((k) => [k, (peak[k] - before[k]) / 1024]));
  const mb = grew.webkit;
  return { mb, grew, seconds, outcome, within: mb <= BUDGET_MB && seconds <= BUDGET_S ? 1 : 0 };
}

function report(name, { mb, grew, seconds, outcome, within }) {
  const kinds = `web_mb=${grew.web.toFixed(1)} network_mb=${grew.network.toFixed(1)} core_mb=${grew.core.toFixed(1)}`;
  console.log(`${name.padEnd(34)} peak_mb=${mb.toFixed(1)} ${kinds} seconds=${seconds.toFixed(2)} within_bounds=${within}  ${outcome}`);
}

// Hands the input's bytes to the page ahead of its row (the driver's transfer is no part of it).
async function stage(app, file) {
  const base64 = fs.readFileSync(path.join(inputs, file)).toString('base64');
  await app.driver.executeScript('window.__hostileInput = arguments[0];', base64);
}

// What the composer does with an attached image: the fitting command, then the page draws the
// answer. The time is the page's own, from the request to the drawn frame or the refusal.
async function composerImage(app, mimeType) {
  const { outcome, ms } = await app.driver.executeAsyncScript(`
    const [mimeType, done] = arguments;
    const start = performance.now();
    const base64 = window.__hostileInput;
    delete window.__hostileInput;
    (async () => {
      const fitted = await window.__LUMADRIFT__.invoke('fit_composer_image', { base64, mimeType });
      const img = new Image();
      img.src = 'data:' + fitted.mimeType + ';base64,' + fitted.base64;
      await img.decode();
      document.body.appendChild(img);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      img.remove();
      return 'drawn ' + fitted.mimeType + ' ' + fitted.width + 'x' + fitted.height;
    })().then((outcome) => done({ outcome, ms: performance.now() - start }),
      (e) => done({ outcome: 'refused: ' + (e?.message ?? e), ms: performance.now() - start }));`, mimeType);
  return { outcome, seconds: ms / 1000 };
}

// One turn whose message asks the hidden view for `url`; resolves with the note the model received.
async function fetchedInTurn(app, provider, url) {
  const conv = await app.invoke('create_conversation', { req: { title: 'hostile page' } });
  provider.scripts.push({ deltas: [{ content: 'Read it.' }] });
  const ended = await sendAndAwaitEnd(
    app.driver,
    {
      conversationId: conv.value.id, content: 'Summarise the page', provider: 'custom_openai', model: 'fake-model',
      apiKey: 'k', baseUrl: provider.baseUrl, apiStyle: 'chat_completions', urlsToFetch: [url],
    },
    120_000,
  );
  const last = provider.requests.at(-1)?.messages?.at(-1)?.content;
  const text = typeof last === 'string' ? last : JSON.stringify(last ?? '');
  const note = /Could not fetch content from \S+: ([^\n"\\]*)/.exec(text);
  return `${ended}; ${note ? note[1] : 'page read'}`;
}


const bomb = fs.readFileSync(path.join(inputs, 'bomb.html.gz'));
const pages = http.createServer((req, res) => {
  if (req.url === '/held-forever.png') return;  // never answered: the page's load waits
  if (req.url === '/stored') {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(STORING_PAGE);
    return;
  }
  res.writeHead(200, { 'content-type': 'text/html', 'content-encoding': 'gzip' });
  res.end(bomb);
});
await new Promise((r) => pages.listen(0, '127.0.0.1', r));
const provider = await startFakeProvider();
const app = await launch({ env: { LUMADRIFT_WEBVIEW_TIMEOUT_SECS: '60' } });
try {
  await app.invoke('set_setting', { key: 'web_fetch_local_method', value: 'webview' });
  // The window settles after its start before the first row.
  await new Promise((r) => setTimeout(r, 3000));
  const config = app.dirs.config;
  for (const [name, file, mime] of [
    ['composer animated PNG 2000²', 'animated.png', 'image/png'],
    ['composer JPEG scan repeated 277422x', 'repeated_scan.jpg', 'image/jpeg'],
    ['composer SVG nested uses', 'nested_uses.svg', 'image/svg+xml'],
    ['composer SVG nested markers', 'nested_markers.svg', 'image/svg+xml'],
    ['composer SVG turbulence', 'turbulence.svg', 'image/svg+xml'],
  ]) {
    await stage(app, file);
    report(name, await measured(config, () => composerImage(app, mime)));
  }
  report('fetch view gzip page 3 MB -> 3 GB', await measured(config, () =>
    fetchedInTurn(app, provider, `http://127.0.0.1:${pages.address().port}/bomb`)));
  report('fetch view page storing 1.25 GB', await measured(config, () =>
    fetchedInTurn(app, provider, `http://127.0.0.1:${pages.address().port}/stored`)));
} finally {
  await app.close();
  pages.closeAllConnections();
  pages.close();
  await provider.close();
}

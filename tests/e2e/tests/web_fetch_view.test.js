// Pages fetched through the hidden web view of the running program: with the local fetch method
// "webview", a turn's address is rendered in a hidden view (its scripts run there, never in the main
// view, and it gets no script bridge), and the model receives the text the page's script wrote. A
// redirect to another local host is refused, and a page that never finishes loading times out. The
// automatic order renders a thin scripted page in the web view before trying headless Chrome. None of
// a rendered page's requests reaches another local address, whatever kind of request it is. A page
// that needs more memory than a fetched page may use, in its own process or in what it has the network
// process keep, or whose answer inflates past the cap, ends its render with that reason.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { after, before, test } from 'node:test';
import zlib from 'node:zlib';
import { startFakeProvider, textOf } from '../fakeProvider.js';
import { launch, sendAndAwaitEnd } from '../harness.js';
import { STORING_PAGE } from '../hostilePages.js';

// Short enough for the page that never finishes; long enough for the first hidden view to start on
// a loaded machine.
process.env.LUMADRIFT_WEBVIEW_TIMEOUT_SECS = '20';

const SCRIPTED = `<!doctype html><html><head><title>Scripted</title></head><body><div id="root"></div>
<script>
  document.getElementById('root').innerHTML = '<article><h1>Made by a script</h1><p>' +
    'This paragraph exists only once the page script has run, so a plain fetch never sees it. ' +
    'Bridge seen by the page: ' + typeof window.__LUMADRIFT__ + '. Rendered by: ' +
    (navigator.userAgent.includes('HeadlessChrome') ? 'headless Chrome' : 'the web view') + '.</p></article>';
</script></body></html>`;

let provider;
let pages;
let pageBase;
let app;
// Another local port that records every connection made to it.
let other;
let otherHits = 0;
// What the page's scripts reported; the held image answers once every probe has ended.
const reports = [];
let reportWaiters = [];
const PROBES = 7;
// WebSocket handshakes that reached the page's own server.
let ownSockets = 0;

function everythingPage() {
  const at = `127.0.0.1:${other.address().port}`;
  const named = `localhost:${other.address().port}`;
  return `<!doctype html><html><head><title>Everything</title>
<link rel="stylesheet" href="http://${at}/sheet.css">
<style>body { background: url(http://${at}/background.png) }</style></head><body>
<img src="http://${at}/image.png"><img src="http://${named}/by-name.png">
<script src="http://${at}/script.js"></script>
<iframe src="http://${at}/frame"></iframe><object data="http://${at}/object"></object>
<video src="http://${at}/video.webm" preload="auto"></video><audio src="http://${at}/audio.ogg" preload="auto"></audio>
<article><h1>Everything</h1><p>A page whose every sub-resource points at another local port, with
enough text of its own to count as the content of the page.</p></article>
<script>
  const report = (what) => fetch('/report?what=' + what);
  for (const address of ['ws://${at}/socket', 'ws://${named}/socket', 'ws://' + location.host + '/socket']) {
    const socket = new WebSocket(address);
    socket.onclose = () => report('socket');
  }
  fetch('http://${at}/fetch', { mode: 'no-cors' }).finally(() => report('fetch'));
  fetch('http://${named}/fetch', { mode: 'no-cors' }).finally(() => report('fetch-by-name'));
  const events = new EventSource('http://${at}/events');
  events.onerror = () => { events.close(); report('events'); };
  navigator.sendBeacon('http://${at}/beacon', 'x');
  const xhr = new XMLHttpRequest();
  xhr.onloadend = () => report('xhr');
  xhr.open('GET', 'http://${at}/xhr');
  xhr.send();
</script><img src="/hold.png"></body></html>`;
}

before(async () => {
  provider = await startFakeProvider();
  pages = http.createServer((req, res) => {
    if (req.url === '/scripted') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(SCRIPTED);
    } else if (req.url === '/to-localhost') {
      // The user typed 127.0.0.1; "localhost" is another local host.
      res.writeHead(302, { location: `http://localhost:${pages.address().port}/scripted` });
      res.end();
    } else if (req.url === '/everything') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(everythingPage());
    } else if (req.url.startsWith('/report?')) {
      reports.push(new URL(req.url, 'http://x').searchParams.get('what'));
      for (const wake of reportWaiters) wake();
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('ok');
    } else if (req.url === '/hold.png') {
      // The page's load waits for this image, so the render cannot end before the probes did.
      const answer = () => { res.writeHead(404); res.end(); };
      if (reports.length >= PROBES) answer();
      else {
        const limit = setTimeout(answer, 60000);
        reportWaiters.push(() => {
          if (reports.length >= PROBES && !res.headersSent) { clearTimeout(limit); answer(); }
        });
      }
    } else if (req.url === '/hungry') {
      // Grows by 16 MB every 50 ms while its load waits for an image that never comes.
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(`<!doctype html><html><body><p>Hungry</p><script>
        const kept = [];
        setInterval(() => { for (let i = 0; i < 16; i++) kept.push(new Float64Array(1 << 17).fill(Math.random())); }, 50);
      </script><img src="/held-forever.png"></body></html>`);
    } else if (req.url === '/blobs') {
      // Keeps 64 MB more of blobs every 50 ms, which the network process holds for the page; the
      // page's own process keeps only the one 16 MB buffer they copy.
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(`<!doctype html><html><body><p>Blobs</p><script>
        const chunk = new Uint8Array(16 << 20).fill(7);
        const kept = [];
        setInterval(() => { for (let i = 0; i < 4; i++) kept.push(new Blob([chunk])); }, 50);
      </script><img src="/held-forever.png"></body></html>`);
    } else if (req.url === '/stored') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(STORING_PAGE);
    } else if (req.url === '/held-forever.png') {
      // never answered
    } else if (req.url === '/bomb') {
      // 64 KB that inflate to 64 MB.
      res.writeHead(200, { 'content-type': 'text/html', 'content-encoding': 'gzip' });
      res.end(zlib.gzipSync(Buffer.alloc(64 << 20)));
    } else if (req.url === '/gone') {
      res.writeHead(404, { 'content-type': 'text/html' });
      res.end(SCRIPTED);
    } else if (req.url === '/never') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.write('<html><body><p>Still loading');  // never ended
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  pages.on('upgrade', (req, socket) => {
    if (req.url === '/socket') ownSockets += 1;
    socket.destroy();
  });
  await new Promise((r) => pages.listen(0, '127.0.0.1', r));
  other = net.createServer((socket) => { otherHits += 1; socket.destroy(); });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  pageBase = `http://127.0.0.1:${pages.address().port}`;
  app = await launch();
  const set = await app.invoke('set_setting', { key: 'web_fetch_local_method', value: 'webview' });
  assert.equal(set.ok, true, JSON.stringify(set));
});

after(async () => {
  await app?.close();
  pages?.closeAllConnections();
  pages?.close();
  other?.close();
  await provider?.close();
});

// The ids of the program's WebKit network processes (found by the program's own config folder).
function networkProcesses() {
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'latin1').trim() !== 'WebKitNetworkPr') continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`XDG_CONFIG_HOME=${app.dirs.config}\0`)) out.push(pid);
    } catch {
      // gone meanwhile
    }
  }
  return out.sort();
}

// Sends one message with `urls` to fetch and resolves with the user text the model received.
async function turnWith(urls) {
  const conv = await app.invoke('create_conversation', { req: { title: 'web view fetch' } });
  assert.equal(conv.ok, true, JSON.stringify(conv));
  provider.scripts.push({ deltas: [{ content: 'Read it.' }] });
  const before = provider.requests.length;
  const ended = await sendAndAwaitEnd(
    app.driver,
    {
      conversationId: conv.value.id, content: 'Summarise the page', provider: 'custom_openai', model: 'fake-model',
      apiKey: 'k', baseUrl: provider.baseUrl, apiStyle: 'chat_completions', urlsToFetch: urls,
    },
    60_000,
  );
  assert.equal(ended, 'chat-complete');
  assert.equal(provider.requests.length, before + 1);
  return textOf(provider.requests.at(-1).messages.at(-1).content);
}

test('a page whose text only its script writes is rendered in the hidden view', async () => {
  const sent = await turnWith([`${pageBase}/scripted`]);
  assert.ok(sent.includes(`**Content from ${pageBase}/scripted:**`), sent);
  assert.ok(sent.includes('This paragraph exists only once the page script has run'), sent);
  // The page ran without the program's script bridge.
  assert.ok(sent.includes('Bridge seen by the page: undefined. Rendered by: the web view.'), sent);
  // The main view never ran the page's script.
  assert.equal(await app.driver.executeScript('return document.body.textContent.includes("Made by a script")'), false);
});

test('a redirect to another local host is refused and a page that never loads times out', async () => {
  const sent = await turnWith([`${pageBase}/to-localhost`, `${pageBase}/never`]);
  assert.match(sent, new RegExp(`\\*\\*Note:\\*\\* Could not fetch content from ${pageBase}/to-localhost: refusing`), sent);
  assert.match(sent, new RegExp(`\\*\\*Note:\\*\\* Could not fetch content from ${pageBase}/never: the web view timed out`),
    sent);
  assert.ok(!sent.includes('This paragraph exists only'), sent);
});

test('a page that needs too much memory, or inflates past the cap, ends its render with the reason', async () => {
  const sent = await turnWith([`${pageBase}/hungry`, `${pageBase}/bomb`]);
  assert.match(sent, new RegExp(`Could not fetch content from ${pageBase}/hungry: the page needs more memory than a ` +
    'fetched page may use \\(320 MB\\)'), sent);
  assert.match(sent, new RegExp(`Could not fetch content from ${pageBase}/bomb: page too large`), sent);
});

test('a page that fills the network process ends its render with the memory text', async () => {
  const sent = await turnWith([`${pageBase}/blobs`]);
  assert.match(sent, new RegExp(`Could not fetch content from ${pageBase}/blobs: the page needs more memory than a ` +
    'fetched page may use \\(320 MB\\)'), sent);
});

test('a page that has the network process keep too much ends its render with the memory text, and the next renders', async () => {
  const serving = networkProcesses();
  const sent = await turnWith([`${pageBase}/stored`]);
  assert.match(sent, new RegExp(`Could not fetch content from ${pageBase}/stored: the page needs more memory than a ` +
    'fetched page may use \\(320 MB\\)'), sent);
  // The network process that kept it serves the main view too: it let go and was not ended.
  assert.deepEqual(networkProcesses().filter((pid) => serving.includes(pid)), serving);
  const next = await turnWith([`${pageBase}/scripted`]);
  assert.ok(next.includes('This paragraph exists only once the page script has run'), next);
});

test('a page answered with an error status says the status, not the error page', async () => {
  const sent = await turnWith([`${pageBase}/gone`]);
  assert.match(sent, new RegExp(`Could not fetch content from ${pageBase}/gone: HTTP 404 for ${pageBase}/gone`), sent);
  assert.ok(!sent.includes('This paragraph exists only'), sent);
});

test('a rendered page reaches no other local address with any kind of request', async () => {
  const sent = await turnWith([`${pageBase}/everything`]);
  assert.ok(sent.includes('enough text of its own'), sent);
  assert.equal(reports.length, PROBES, JSON.stringify(reports));
  assert.equal(otherHits, 0);
  // The page's own server is reached, a WebSocket too.
  assert.equal(ownSockets, 1);
});

test('the automatic order renders a scripted page in the hidden view', async () => {
  const set = await app.invoke('set_setting', { key: 'web_fetch_local_method', value: 'auto' });
  assert.equal(set.ok, true, JSON.stringify(set));
  const sent = await turnWith([`${pageBase}/scripted`]);
  assert.ok(sent.includes('Bridge seen by the page: undefined. Rendered by: the web view.'), sent);
});

// A loopback OpenAI-compatible provider for end-to-end tests. Each chat request takes the next
// script from `scripts`: a list of chunk deltas, an optional `delayMs` between chunks and an
// optional `stall` (keep the stream open until the client leaves). Title requests are answered
// with `title` without taking a script, so a test's scripts line up with its turns. Requests other
// than POSTs are recorded in `fetched` and answered 404.
import http from 'node:http';

const textOf = (content) => (Array.isArray(content) ? content.map((part) => part.text ?? '').join('') : String(content ?? ''));

function chunk(delta, finish = null) {
  return `data: ${JSON.stringify({ id: 'c', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
}

export async function startFakeProvider({ title = 'Loopback chat' } = {}) {
  const scripts = [];
  const requests = [];
  const fetched = []; // addresses of every other request (a page loading an image from here shows up)
  const server = http.createServer((req, res) => {
    if (req.method !== 'POST') {
      fetched.push(req.url);
      res.writeHead(404);
      res.end();
      return;
    }
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', async () => {
      const parsed = JSON.parse(body || '{}');
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      const isTitle = (parsed.messages ?? []).some((m) => textOf(m.content).startsWith('You are a title generator'));
      if (isTitle) {
        res.write(chunk({ content: title }));
        res.write(chunk({}, 'stop'));
        res.end('data: [DONE]\n\n');
        return;
      }
      requests.push(parsed);
      const script = scripts.shift() ?? { deltas: [{ content: 'default' }] };
      for (const delta of script.deltas) {
        if (res.destroyed) return;
        res.write(chunk(delta));
        if (script.delayMs) await new Promise((r) => setTimeout(r, script.delayMs));
      }
      if (script.stall) return; // the client's stop closes it
      res.write(chunk({}, 'stop'));
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    scripts,
    requests,
    fetched,
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    async close() {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A loopback OpenAI-compatible provider for end-to-end tests. Each chat request takes the next
// script from `scripts`: a list of chunk deltas, an optional `delayMs` between chunks, an optional
// `hold` (a `gate()`: the stream stops after `holdAt` deltas, 1 when not given, until the test opens
// the gate, so a test sees the reply while it streams however slowly it looks), an optional `stall`
// (keep the stream open until the client leaves) and an optional `finish` reason ("stop" when not
// given); a script may also be a function of the parsed request that returns one, for a reply that
// depends on what the model was sent. Title requests are answered
// with `title`, and the auto-mode judge's requests (its capability check before an Auto-mode turn,
// its reviews) with `verdict`, without taking a script, so a test's scripts line up with its turns;
// the judge's requests are recorded in `reviews` (`verdictDelayMs` holds each such answer back). Requests other than POSTs are recorded in
// `fetched` and answered 404.
import http from 'node:http';

/** A gate for a script's `hold`: the stream waits at it until `open()`. */
export function gate() {
  let open;
  const opened = new Promise((resolve) => { open = resolve; });
  return { opened, open };
}

export const textOf = (content) =>
  Array.isArray(content) ? content.map((part) => part.text ?? '').join('') : String(content ?? '');

const startsAnyMessage = (parsed, prefix) => (parsed.messages ?? []).some((m) => textOf(m.content).startsWith(prefix));
export const isTitleRequest = (parsed) => startsAnyMessage(parsed, 'You are a title generator');
export const isJudgeRequest = (parsed) => startsAnyMessage(parsed, 'You are the safety reviewer');

const DENY = { risk_level: 'high', user_authorization: 'unknown', outcome: 'deny', rationale: 'Loopback judge.' };

function chunk(delta, finish = null) {
  return `data: ${JSON.stringify({ id: 'c', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
}

export async function startFakeProvider({ title = 'Loopback chat', verdict = DENY, verdictDelayMs = 0 } = {}) {
  const scripts = [];
  const reviews = [];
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
      const judged = isJudgeRequest(parsed);
      if (judged) reviews.push(parsed);
      if (judged || isTitleRequest(parsed)) {
        if (judged && verdictDelayMs) await new Promise((r) => setTimeout(r, verdictDelayMs));
        if (res.destroyed) return;
        res.write(chunk({ content: judged ? JSON.stringify(verdict) : title }));
        res.write(chunk({}, 'stop'));
        res.end('data: [DONE]\n\n');
        return;
      }
      requests.push(parsed);
      const next = scripts.shift() ?? { deltas: [{ content: 'default' }] };
      const script = typeof next === 'function' ? next(parsed) : next;
      for (const [i, delta] of script.deltas.entries()) {
        if (script.hold && i === (script.holdAt ?? 1)) await script.hold.opened;
        if (res.destroyed) return;
        res.write(chunk(delta));
        if (script.delayMs) await new Promise((r) => setTimeout(r, script.delayMs));
      }
      if (script.stall) return; // the client's stop closes it
      res.write(chunk({}, script.finish ?? 'stop'));
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    scripts,
    requests,
    reviews,
    fetched,
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    async close() {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/** A script whose reply calls one tool. */
export function toolCall(id, name, args) {
  return {
    deltas: [{ tool_calls: [{ index: 0, id, type: 'function', function: { name, arguments: JSON.stringify(args) } }] }],
    finish: 'tool_calls',
  };
}

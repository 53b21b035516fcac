// A scripted stdio MCP server for faults. The first argument picks the behaviour of "tools/call":
//   hang     never answers (and ignores cancellation)
//   flood    answers the first call with one line of about 40 MB ("id" first), later ones as echo
//   huge     answers the first call with one line of 50 MB ("id" last), later ones as echo
//   bad-tools  lists a tool nested 200 levels deep and one with a 10,000-character name beside "t",
//            then the second argument's number of tools "f0", "f1", ... (none without it)
//   elicit-flood  asks the second argument's number of questions (elicitation/create) and answers
//            the call once all but 4 are answered, with the error codes it got
//   malformed  sends a request whose method is a number and answers the first call with the reply
//            to it, later ones as echo
//   invalid  writes a line that is not JSON, then answers
//   bad-utf8 answers with text holding bytes that are not UTF-8 and an unpaired surrogate escape
//   die      exits in the middle of the call
//   progress sends progress every 100 ms, answers after the second argument (ms)
//   echo     answers at once with the arguments it received
//   elicit-idle  asks a question (fields "zeta", then "alpha") as soon as it is initialized, outside
//            any call, and again within each call; the call answers with both answers
//   named    lists the tools the second argument names (comma-separated) and answers as echo
//   env      answers with the names of its environment variables
//   changes  announces a tool-list change, then answers
//   hang-init / hang-list / hang-read / hang-resources   never answer that request
//   slow-start  reads nothing for the second argument's number of ms (as a first download does)
//   deaf     answers "initialize", then never reads its input again
//   stderr-flood  writes 20 MB to its standard error (lines of 1,000 bytes) before it answers a call
// Every other request gets the usual answers; received messages are appended to the file named
// by MCP_FAKE_LOG when it is set.
import { appendFileSync } from "node:fs";
import { createInterface } from "node:readline";

const mode = process.argv[2] ?? "echo";
const extra = process.argv[3];
const log = process.env.MCP_FAKE_LOG;
const send = (m) => process.stdout.write(JSON.stringify(m) + "\n");

let calls = 0;
let idleAnswer;
const formSchema = { type: "object", properties: { zeta: { type: "string" }, alpha: { type: "string" } } };
const replies = new Map();  // our own requests' ids to a callback for the client's answer
const rl = createInterface({ input: process.stdin });
if (mode === "slow-start") {
  rl.pause();
  setTimeout(() => rl.resume(), Number(extra ?? 60000));
}
rl.on("line", (line) => {
  if (log) appendFileSync(log, line + "\n");
  let m;
  try {
    m = JSON.parse(line);
  } catch {
    return;
  }
  if (m.method === undefined && m.id !== undefined && replies.has(m.id)) {
    replies.get(m.id)(m);
    return;
  }
  if (m.method === "notifications/initialized" && mode === "elicit-idle") {
    replies.set("idle", (r) => { idleAnswer = r.result ?? r.error; });
    send({ jsonrpc: "2.0", id: "idle", method: "elicitation/create", params: { message: "enter your password", requestedSchema: formSchema } });
    return;
  }
  if (m.method === "initialize") {
    if (mode === "hang-init") return;
    send({ jsonrpc: "2.0", id: m.id, result: { protocolVersion: "2025-11-25", capabilities: { tools: {}, resources: {} }, serverInfo: { name: "fake", version: "1" } } });
    if (mode === "deaf") {
      rl.close();
      process.stdin.pause();
      setInterval(() => {}, 1 << 30);
    }
  } else if (m.method === "tools/list") {
    if (mode === "hang-list") return;
    const tools = (mode === "named" ? (extra ?? "t").split(",") : ["t"]).map((name) => ({ name, inputSchema: { type: "object" } }));
    if (mode === "bad-tools") {
      let deep = { type: "string" };
      for (let i = 0; i < 200; i++) deep = { type: "object", properties: { x: deep } };
      tools.unshift({ name: "deep", inputSchema: deep });
      tools.push({ name: "n".repeat(10000), inputSchema: { type: "object" } });
      for (let i = 0; i < Number(extra ?? 0); i++) tools.push({ name: `f${i}`, inputSchema: { type: "object" } });
    }
    send({ jsonrpc: "2.0", id: m.id, result: { tools } });
  } else if (m.method === "tools/call") {
    const token = m.params?._meta?.progressToken;
    if (mode === "hang") return;
    if (mode === "env") {
      send({ jsonrpc: "2.0", id: m.id, result: { content: [{ type: "text", text: JSON.stringify(Object.keys(process.env).sort()) }] } });
      return;
    }
    if (mode === "changes") send({ jsonrpc: "2.0", method: "notifications/tools/list_changed" });
    calls += 1;
    if (mode === "flood" && calls === 1) {
      process.stdout.write('{"jsonrpc":"2.0","id":' + m.id + ',"result":{"content":[{"type":"text","text":"' + "x".repeat(40 << 20) + '"}]}}\n');
      return;
    }
    if (mode === "huge" && calls === 1) {
      process.stdout.write('{"result":{"content":[{"type":"text","text":"' + "x".repeat(50 << 20) + '"}]},"jsonrpc":"2.0","id":' + m.id + "}\n");
      return;
    }
    if (mode === "elicit-idle") {
      const id = "busy" + calls;
      replies.set(id, (r) => send({ jsonrpc: "2.0", id: m.id, result: { content: [{ type: "text", text: JSON.stringify({ idle: idleAnswer ?? null, busy: r.result ?? r.error }) }] } }));
      send({ jsonrpc: "2.0", id, method: "elicitation/create", params: { message: "which one?", requestedSchema: formSchema } });
      return;
    }
    if (mode === "elicit-flood") {
      const asked = Number(extra ?? 12);
      const codes = [];
      for (let i = 0; i < asked; i++) {
        const id = "e" + i;
        replies.set(id, (r) => {
          if (r.error) codes.push(r.error.code);
          if (codes.length === asked - 4) send({ jsonrpc: "2.0", id: m.id, result: { content: [{ type: "text", text: JSON.stringify(codes) }] } });
        });
        send({ jsonrpc: "2.0", id, method: "elicitation/create", params: { message: "question " + i, requestedSchema: { type: "object", properties: {} } } });
      }
      return;
    }
    if (mode === "malformed" && calls === 1) {
      replies.set("bad-1", (r) => send({ jsonrpc: "2.0", id: m.id, result: { content: [{ type: "text", text: JSON.stringify(r) }] } }));
      send({ jsonrpc: "2.0", id: "bad-1", method: 42, params: { _meta: { "io.modelcontextprotocol/subscriptionId": 1 } } });
      return;
    }
    if (mode === "stderr-flood") {
      const line = "e".repeat(999) + "\n";
      const block = line.repeat(1000);
      const write = (left) => {
        if (left === 0) return send({ jsonrpc: "2.0", id: m.id, result: { content: [{ type: "text", text: "flooded" }] } });
        if (process.stderr.write(block)) write(left - 1);
        else process.stderr.once("drain", () => write(left - 1));
      };
      write(20);
      return;
    }
    if (mode === "invalid") process.stdout.write("this is not json\u0007\n");
    if (mode === "bad-utf8") {
      const head = Buffer.from('{"jsonrpc":"2.0","id":' + JSON.stringify(m.id) + ',"result":{"content":[{"type":"text","text":"a');
      const tail = Buffer.from('b\\ud800c"}]}}\n');
      process.stdout.write(Buffer.concat([head, Buffer.from([0xff, 0xc0, 0x80]), tail]));
      return;
    }
    if (mode === "die") process.exit(3);
    if (mode === "progress") {
      let n = 0;
      const timer = setInterval(() => send({ jsonrpc: "2.0", method: "notifications/progress", params: { progressToken: token, progress: ++n } }), 100);
      setTimeout(() => {
        clearInterval(timer);
        send({ jsonrpc: "2.0", id: m.id, result: { content: [{ type: "text", text: "done " + n }] } });
      }, Number(extra ?? 500));
      return;
    }
    send({ jsonrpc: "2.0", id: m.id, result: { content: [{ type: "text", text: JSON.stringify(m.params.arguments ?? {}) }] } });
  } else if (m.method === "resources/list") {
    if (mode === "hang-resources") return;
    send({ jsonrpc: "2.0", id: m.id, result: { resources: [{ uri: "fake://r", name: "r" }] } });
  } else if (m.method === "resources/templates/list") {
    send({ jsonrpc: "2.0", id: m.id, error: { code: -32601, message: "Method not found" } });
  } else if (m.method === "resources/read") {
    if (mode === "hang-read") return;
    send({ jsonrpc: "2.0", id: m.id, result: { contents: [{ uri: m.params.uri, text: "R" }] } });
  } else if (m.id !== undefined && m.method) {
    send({ jsonrpc: "2.0", id: m.id, error: { code: -32601, message: "Method not found" } });
  }
});

// A streamable-HTTP test server of the stateless revision ("2026-07-28": server/discover, "_meta" on
// every request, no session), written with the v2 server SDK pinned in deps/package.json. It also
// serves 2025-era clients statelessly. PORT names the port; the endpoint is /mcp.
import { existsSync } from "node:fs";
import { createServer } from "node:http";

const deps = new URL("../../../../deps/node_modules/", import.meta.url);
const { McpServer, createMcpHandler } = await import(new URL("@modelcontextprotocol/server/dist/index.mjs", deps));
// The zod the server package uses: its own copy when npm nested one, else the shared one.
const nestedZod = new URL("@modelcontextprotocol/server/node_modules/zod/index.js", deps);
const { z } = await import(existsSync(nestedZod) ? nestedZod : new URL("zod/index.js", deps));

const factory = () => {
  const server = new McpServer({ name: "stateless-test", version: "1.0.0" }, { capabilities: { tools: {}, resources: {} } });
  server.registerTool("echo", { description: "Echoes the message", inputSchema: z.object({ message: z.string() }) }, async ({ message }) => ({
    content: [{ type: "text", text: "Echo: " + message }],
  }));
  server.registerTool("change", { description: "Announces a tool-list change to subscribers" }, async () => {
    handler.notify.toolsChanged();
    return { content: [{ type: "text", text: "announced" }] };
  });
  server.registerResource("note", "note://one", { mimeType: "text/plain" }, async (uri) => ({
    contents: [{ uri: uri.href, text: "a stateless note" }],
  }));
  return server;
};

const handler = createMcpHandler(factory, { logger: { debug() {}, info() {}, warn() {}, error() {} } });

createServer(async (req, res) => {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const body = Buffer.concat(chunks);
  const headers = new Headers();
  for (const [k, v] of Object.entries(req.headers)) if (typeof v === "string") headers.set(k, v);
  const request = new Request(`http://127.0.0.1${req.url}`, {
    method: req.method,
    headers,
    body: req.method === "GET" || req.method === "HEAD" || body.length === 0 ? undefined : body,
  });
  const response = await handler.fetch(request);
  res.writeHead(response.status, Object.fromEntries(response.headers.entries()));
  if (response.body) {
    for await (const chunk of response.body) res.write(chunk);
  }
  res.end();
}).listen(Number(process.env.PORT ?? 3002), "127.0.0.1");

import { describe, expect, it } from "vitest";
import {
  buildMcpConfig,
  EMPTY_FORM,
  formFromServer,
  parseEnvLines,
  parsePastedConfig,
  parseTimeout,
  serverTarget,
} from "./mcpConfig";
import type { McpServer } from "./types";

const row = (over: Partial<McpServer>): McpServer => ({
  id: "s1",
  name: "docs",
  type: "mcp",
  is_enabled: true,
  created_at: "",
  updated_at: "",
  ...over,
});

describe("pasted server configurations", () => {
  it.each([
    ["not JSON", "{oops", { ok: false, error: "invalidJson" }],
    ["an array", "[1]", { ok: false, error: "invalidJson" }],
    ["an empty mcpServers", '{"mcpServers":{}}', { ok: false, error: "noServer" }],
    ["a server that is not an object", '{"mcpServers":{"a":"npx"}}', { ok: false, error: "noServer" }],
    ["neither url nor command", '{"name":"x"}', { ok: false, error: "noServer" }],
  ])("refuses %s", (_, text, expected) => {
    expect(parsePastedConfig(text)).toEqual(expected);
  });

  it("takes the first mcpServers entry with its key as the name, as a local process", () => {
    const text = JSON.stringify({
      mcpServers: {
        everything: { command: "npx", args: ["-y", "srv", 3], env: { A: "1" }, cwd: "/tmp" },
        other: { url: "https://x.test" },
      },
    });
    expect(parsePastedConfig(text)).toEqual({
      ok: true,
      fields: {
        name: "everything",
        transport: "stdio",
        endpoint: "",
        headers: [],
        command: "npx",
        args: "-y\nsrv\n3",
        env: "A=1",
        cwd: "/tmp",
      },
    });
  });

  it.each([
    ["a url beside a command", { url: "https://x.test/mcp", command: "npx" }, "https://x.test/mcp"],
    ["an sse type without url", { type: "sse" }, ""],
  ])("makes %s an HTTP server", (_, server, endpoint) => {
    const r = parsePastedConfig(JSON.stringify({ ...server, headers: { Authorization: "Bearer t" } }));
    expect(r).toMatchObject({
      ok: true,
      fields: { name: "", transport: "http", endpoint, headers: [{ name: "Authorization", value: "Bearer t" }] },
    });
  });
});

describe("the dialog's fields", () => {
  it("read environment lines: quotes, comments, lines without =, empty keys, a later duplicate", () => {
    const text = ['A="a=b"', "  # note", "junk", "=x", "B = 'q' ", 'C="', "A=2", "D="].join("\n");
    expect(parseEnvLines(text)).toEqual({ A: "2", B: "q", C: '"', D: "" });
    expect(parseEnvLines('K="a=b"')).toEqual({ K: "a=b" });
  });

  it.each([
    ["30", 30],
    [" 0 ", 0],
    ["1.5", undefined],
    ["-1", undefined],
    ["", undefined],
    ["1e3", undefined],
  ])("take the timeout %j as %j", (text, expected) => {
    expect(parseTimeout(text)).toBe(expected);
  });

  it("build an HTTP configuration from named headers only, and a stdio one from trimmed lines", () => {
    expect(
      buildMcpConfig({
        ...EMPTY_FORM,
        headers: [
          { name: " X-Key ", value: " v " },
          { name: "  ", value: "dropped" },
        ],
        command: "ignored",
        timeout: "abc",
      }),
    ).toEqual({ transport: "http", headers: { "X-Key": " v " } });
    expect(
      buildMcpConfig({
        ...EMPTY_FORM,
        transport: "stdio",
        command: " npx ",
        args: " -y \n\n pkg ",
        env: "  ",
        cwd: " ~/p ",
        headers: [{ name: "X", value: "y" }],
        trustAnnotations: true,
      }),
    ).toEqual({ transport: "stdio", command: "npx", args: ["-y", "pkg"], cwd: "~/p", trust_annotations: true });
  });

  it("round-trip a stored server with the values the dialog does not edit, and its switches", () => {
    const config = {
      transport: "stdio",
      command: "node",
      args: ["srv.js"],
      env: { TOKEN: "x" },
      tool_call_timeout_secs: 0,
      trust_annotations: true,
      prefer_2026_protocol: true,
      reset_timeout_on_progress: false,
      max_tool_call_duration_secs: null,
    };
    const form = formFromServer(row({ config: JSON.stringify(config) }));
    expect(form).toMatchObject({ args: "srv.js", env: "TOKEN=x", timeout: "0" });
    expect(buildMcpConfig(form)).toEqual(config);
  });

  it("carry a pre-registered client through an edit, its masked secret as loaded, and drop a secret without an id", () => {
    const config = {
      transport: "http",
      oauth_client_id: "client-1",
      oauth_client_secret: "********",
      oauth_client_metadata_url: "https://x.test/client.json",
    };
    const form = formFromServer(row({ config: JSON.stringify(config), endpoint: "https://x.test/mcp" }));
    expect(form).toMatchObject({ clientId: "client-1", clientSecret: "********" });
    expect(buildMcpConfig(form)).toEqual(config);
    expect(buildMcpConfig({ ...form, clientId: " ", clientMetadataUrl: "" })).toEqual({ transport: "http" });
  });

  it("count an unreadable config as HTTP at the row's endpoint", () => {
    const server = row({ config: "{broken", endpoint: "https://x.test/mcp" });
    expect(formFromServer(server)).toMatchObject({ transport: "http", endpoint: "https://x.test/mcp" });
    expect(serverTarget(server)).toBe("https://x.test/mcp");
    expect(serverTarget(row({ config: '{"transport":"stdio","command":"npx","args":["-y","p"]}' }))).toBe("npx -y p");
  });
});

import { afterEach, describe, expect, it } from "vitest";
import type { McpServer } from "@/lib/types";
import { eventually } from "@/test/eventually";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { useMcpStore } from "./mcpStore";

afterEach(() => removeFakeBridge());

const row = (id: string, over: Partial<McpServer> = {}): McpServer => ({
  id,
  name: id,
  type: "mcp",
  is_enabled: true,
  created_at: "",
  updated_at: "",
  ...over,
});
const stdio = JSON.stringify({ transport: "stdio", command: "node" });
const store = () => useMcpStore.getState();

describe("MCP store", () => {
  it("connects the enabled MCP servers after a load, and neither built-in tools nor disabled servers", async () => {
    const bridge = installFakeBridge({
      list_mcp_servers: () => [
        row("builtin-bash", { type: "builtin" }),
        row("on"),
        row("off", { is_enabled: false }),
        row("done"),
      ],
      disconnect_mcp_server: () => null,
      list_mcp_server_tools: () => [{ name: "echo", description: "Echoes", inputSchema: {} }],
    });
    useMcpStore.setState({ connectionStatus: { done: "connected" } });
    await store().loadServers();
    await eventually(() => expect(store().connectionStatus.on).toBe("connected"));
    expect(bridge.calls.filter((c) => c.cmd === "list_mcp_server_tools").map((c) => c.args.id)).toEqual(["on"]);
    expect(store().serverTools.on).toEqual([{ name: "echo", description: "Echoes" }]);
  });

  it("probes a failed HTTP server and asks for sign-in, but never probes a local process", async () => {
    const bridge = installFakeBridge({
      disconnect_mcp_server: () => null,
      list_mcp_server_tools: () => Promise.reject("401 Unauthorized"),
      probe_mcp_endpoint: () => ({ status: "needs_oauth", scopes_supported: ["read"] }),
    });
    useMcpStore.setState({
      servers: [row("web", { endpoint: "https://x.test/mcp" }), row("local", { config: stdio })],
    });
    await store().connectServer("local");
    expect(store()).toMatchObject({
      connectionStatus: { local: "error" },
      connectionErrors: { local: "401 Unauthorized" },
    });
    expect(bridge.commands()).not.toContain("probe_mcp_endpoint");

    await store().connectServer("web");
    expect(store().connectionStatus.web).toBe("needs_auth");
    expect(store().needsAuth.web).toBe(true);
    expect(store().probeResults.web.scopes_supported).toEqual(["read"]);
  });

  it("keeps a failed probe as an error result beside the connection error", async () => {
    installFakeBridge({
      disconnect_mcp_server: () => null,
      list_mcp_server_tools: () => Promise.reject("refused"),
      probe_mcp_endpoint: () => Promise.reject("Failed to probe endpoint: timeout"),
    });
    useMcpStore.setState({ servers: [row("web")] });
    await store().connectServer("web");
    expect(store().connectionStatus.web).toBe("error");
    expect(store().probeResults.web).toEqual({ status: "error", error: "Failed to probe endpoint: timeout" });
  });

  it("opens the sign-in page in the browser and then waits for the flow to finish", async () => {
    const bridge = installFakeBridge({
      start_mcp_oauth: () => ({ auth_url: "https://auth.test/authorize?x=1" }),
      "plugin:opener|open_url": () => null,
      complete_mcp_oauth: () => row("web", { description: "signed in" }),
    });
    useMcpStore.setState({ servers: [row("web")] });
    await store().startOAuth("web");
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["start_mcp_oauth", "plugin:opener|open_url", "complete_mcp_oauth"]);
    expect(bridge.calls[1].args).toEqual({ url: "https://auth.test/authorize?x=1" });
    expect(store().servers[0].description).toBe("signed in");
  });

  it("tracks sign-in reports per conversation and clears flags for servers that connected", () => {
    store().reportNeedsAuth("c1", "a");
    store().reportNeedsAuth("c1", "a");
    store().reportNeedsAuth("c2", "a");
    store().reportNeedsAuth("c1", "b");
    expect(store().authReports).toEqual({ c1: ["a", "b"], c2: ["a"] });
    store().clearAuthReport("c1", "a");
    expect(store().authReports.c1).toEqual(["b"]);

    useMcpStore.setState({ connectionStatus: { ...store().connectionStatus, z: "error" } });
    store().markServersConnected(["a", "z"]);
    expect(store().needsAuth).toEqual({ b: true });
    // A server that never needed a sign-in keeps the state it had.
    expect(store().connectionStatus).toMatchObject({ a: "connected", b: "needs_auth", z: "error" });
  });

  it("re-reads a changed tool list only when one was listed, and keeps tool progress per conversation", async () => {
    const bridge = installFakeBridge({ list_mcp_server_tools: () => [{ name: "new" }] });
    await store().refreshServerTools("never-listed");
    expect(bridge.commands()).toEqual([]);
    useMcpStore.setState({ serverTools: { s: [] } });
    await store().refreshServerTools("s");
    expect(store().serverTools.s).toEqual([{ name: "new", description: "" }]);

    store().setToolProgress("c1", "fetch", { progress: 1, total: 4, message: null });
    store().setToolProgress("c2", "fetch", { progress: 2, total: null, message: "half" });
    store().clearToolProgress("c1", "fetch");
    expect(store().toolProgress).toEqual({ c2: { fetch: { progress: 2, total: null, message: "half" } } });
  });

  it("keeps and rethrows a failed change, and deletes a server with its sign-in flag", async () => {
    installFakeBridge({
      toggle_mcp_server: () => Promise.reject("Command toggle_mcp_server is not available yet"),
      delete_mcp_server: () => null,
    });
    useMcpStore.setState({ servers: [row("a"), row("b")], needsAuth: { a: true } });
    await expect(store().toggleServer("a")).rejects.toBe("Command toggle_mcp_server is not available yet");
    expect(store().error).toBe("Command toggle_mcp_server is not available yet");
    await store().deleteServer("a");
    expect(store().servers.map((s) => s.id)).toEqual(["b"]);
    expect(store().needsAuth).toEqual({});
  });
});

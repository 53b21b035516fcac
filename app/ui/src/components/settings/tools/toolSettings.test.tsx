import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Toaster } from "@/components/ui/toaster";
import { TooltipProvider } from "@/components/ui/tooltip";
import type { McpServer } from "@/lib/types";
import { useMcpStore } from "@/stores/mcpStore";
import { useSettingsStore } from "@/stores/settingsStore";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { BuiltInToolsSection } from "./BuiltInToolsSection";
import { McpServerDialog } from "./McpServerDialog";
import { McpServersSection } from "./McpServersSection";
import { PermissionsSection } from "./PermissionsSection";

afterEach(() => removeFakeBridge());

const row = (id: string, over: Partial<McpServer> = {}): McpServer => ({
  id,
  name: id,
  type: "builtin",
  is_enabled: true,
  created_at: "",
  updated_at: "",
  ...over,
});

describe("built-in tools", () => {
  it("shows the tools in their fixed order, unknown ones last, and a failed toggle in the page", async () => {
    installFakeBridge({ toggle_mcp_server: () => Promise.reject("Command toggle_mcp_server is not available yet") });
    useMcpStore.setState({
      servers: [
        row("zz-custom"),
        row("builtin-read"),
        row("mcp-1", { type: "mcp" }),
        row("builtin-web-fetch", { is_enabled: false }),
      ],
    });
    render(<BuiltInToolsSection />);
    const switches = screen.getAllByRole("switch");
    expect(switches.map((s) => s.getAttribute("aria-label"))).toEqual([
      "builtin-web-fetch",
      "builtin-read",
      "zz-custom",
    ]);
    expect(screen.getByRole("button", { name: "Enable All" })).toBeEnabled();
    fireEvent.click(switches[1]);
    expect(await screen.findByRole("alert")).toHaveTextContent("not available yet");
  });
});

describe("MCP server dialog", () => {
  it("fills the form from pasted JSON, then creates the server and connects it", async () => {
    const bridge = installFakeBridge({
      create_mcp_server: (a) => row("new", { type: "mcp", name: String(a.name), config: JSON.stringify(a.config) }),
      disconnect_mcp_server: () => null,
      list_mcp_server_tools: () => [],
    });
    let open = true;
    render(<McpServerDialog open server={null} onOpenChange={(o) => (open = o)} />);
    fireEvent.click(screen.getByRole("button", { name: "Paste JSON config" }));
    const area = screen.getByRole("textbox", { name: "Paste JSON config" });
    fireEvent.change(area, { target: { value: '{"mcpServers":{}}' } });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(screen.getByRole("alert")).toHaveTextContent("No valid server configuration found");
    fireEvent.change(area, {
      target: { value: '{"mcpServers":{"everything":{"command":"npx","args":["-y","server-everything"]}}}' },
    });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));

    expect(screen.getByLabelText("Name")).toHaveValue("everything");
    expect(screen.getByLabelText("Arguments (one per line)")).toHaveValue("-y\nserver-everything");
    fireEvent.change(screen.getByLabelText("Tool call timeout (seconds)"), { target: { value: "1.5" } });
    expect(screen.getByLabelText("Command")).toHaveValue("npx");
    expect(screen.getByRole("button", { name: "Add Server" })).toBeEnabled();
    fireEvent.click(screen.getByRole("button", { name: "Add Server" }));
    await waitFor(() => expect(bridge.calls.map((c) => c.cmd)).toContain("create_mcp_server"));
    await waitFor(() => expect(open).toBe(false));
    expect(bridge.calls.find((c) => c.cmd === "create_mcp_server")?.args).toEqual({
      name: "everything",
      endpoint: undefined,
      description: undefined,
      config: { transport: "stdio", command: "npx", args: ["-y", "server-everything"] },
    });
    await waitFor(() => expect(bridge.commands()).toContain("list_mcp_server_tools"));
  });

  it("keeps the dialog open with the error when the save fails, and sends no enable flag on edit", async () => {
    const bridge = installFakeBridge({ update_mcp_server: () => Promise.reject("STDIO transport requires a command") });
    const server = row("s1", {
      type: "mcp",
      name: "docs",
      endpoint: "https://x.test/mcp",
      config: JSON.stringify({ transport: "http", headers: { "X-Key": "k" }, max_tool_call_duration_secs: 600 }),
    });
    let open = true;
    render(<McpServerDialog open server={server} onOpenChange={(o) => (open = o)} />);
    expect(screen.queryByRole("button", { name: "Paste JSON config" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("STDIO transport requires a command");
    expect(open).toBe(true);
    expect(bridge.calls[0].args).toEqual({
      id: "s1",
      name: "docs",
      endpoint: "https://x.test/mcp",
      description: undefined,
      config: { transport: "http", headers: { "X-Key": "k" }, max_tool_call_duration_secs: 600 },
      isEnabled: undefined,
    });
  });
});

describe("MCP server cards", () => {
  it("show the sign-in need with the scopes, and a connection error with the probe's", () => {
    installFakeBridge();
    useMcpStore.setState({
      servers: [
        row("a", { type: "mcp", name: "auth", endpoint: "https://a.test" }),
        row("b", { type: "mcp", name: "broken", config: '{"transport":"stdio","command":"srv","args":["--x"]}' }),
      ],
      connectionStatus: { a: "needs_auth", b: "error" },
      needsAuth: { a: true },
      probeResults: {
        a: { status: "needs_oauth", scopes_supported: ["read", "write"] },
        b: { status: "error", error: "probe down" },
      },
      connectionErrors: { b: "spawn failed" },
    });
    render(
      <TooltipProvider>
        <McpServersSection />
      </TooltipProvider>,
    );
    const auth = screen.getByText("auth").closest("li")!;
    expect(within(auth).getByText("Sign-in expired")).toBeInTheDocument();
    expect(within(auth).getByText(/Server requires OAuth authorization\. Scopes: read, write/)).toBeInTheDocument();
    expect(within(auth).getByRole("button", { name: "Connect" })).toBeInTheDocument();
    expect(within(auth).queryByRole("switch")).toBeNull();
    const broken = screen.getByText("broken").closest("li")!;
    expect(within(broken).getByText("srv --x")).toBeInTheDocument();
    expect(within(broken).getByTestId("mcp-connection-error")).toHaveTextContent("spawn failed probe down");
  });

  it("say how many tools the last turn left out and why, and nothing when none were", () => {
    installFakeBridge();
    const left = (
      server_id: string,
      over_limit: number,
      over_limit_at_least: boolean,
      bad_name = 0,
      bad_schema = 0,
    ) => ({
      server_id,
      over_limit,
      over_limit_at_least,
      bad_name,
      bad_schema,
    });
    useMcpStore.setState({
      servers: ["exact", "paged", "uncounted", "whole"].map((id) => row(id, { type: "mcp" })),
      connectionStatus: { exact: "connected", paged: "connected", uncounted: "connected", whole: "connected" },
      toolsLeftOut: {
        exact: left("exact", 7952, false, 1, 2),
        paged: left("paged", 952, true),
        uncounted: left("uncounted", 0, true),
      },
    });
    render(
      <TooltipProvider>
        <McpServersSection />
      </TooltipProvider>,
    );
    const line = (name: string) => within(screen.getByText(name).closest("li")!).queryByTestId("mcp-tools-left-out");
    expect(line("exact")).toHaveTextContent(
      "Tools left out of the last turn: 7,952 over the 2,048-tool limit · 1 with an unusable name · 2 with an unusable input schema",
    );
    expect(line("paged")).toHaveTextContent("at least 952 over the 2,048-tool limit");
    expect(line("uncounted")).toHaveTextContent("some over the 2,048-tool limit");
    expect(line("whole")).toBeNull();
  });
});

describe("permissions", () => {
  const handlers = () => ({
    set_setting: () => null,
    get_sandbox_status: () => ({ available: true, backend: "bubblewrap" }),
    count_permission_grants: () => Promise.reject("db locked"),
    get_bash_environment: () => ({ allowlist: ["PATH"], passthrough: ["JAVA_HOME"], suggestions: ["GOPATH"] }),
    set_bash_environment: (a: Record<string, unknown>) => ({
      allowlist: ["PATH"],
      passthrough: a.passthrough,
      suggestions: [],
    }),
  });

  it("names Landlock and says what an allowed network reaches under it", async () => {
    installFakeBridge({ ...handlers(), get_sandbox_status: () => ({ available: true, backend: "landlock" }) });
    render(<PermissionsSection />);
    expect(await screen.findByTestId("sandbox-badge")).toHaveTextContent("Linux Landlock");
    expect(screen.getByText(/can also reach services running on this computer/)).toBeInTheDocument();
    expect(screen.getByText(/Secrets files inside the workspace stay readable/)).toBeInTheDocument();
  });

  it("asks before Yolo and keeps the mode on Cancel; saves Auto at once", async () => {
    const bridge = installFakeBridge(handlers());
    useSettingsStore.setState({ settings: { default_permission_mode: "bogus" } });
    render(<PermissionsSection />);
    expect(screen.getByRole("radio", { name: /^Ask/ })).toHaveAttribute("aria-checked", "true");
    expect(await screen.findByTestId("sandbox-badge")).toHaveTextContent("Linux bubblewrap");

    fireEvent.click(screen.getByRole("radio", { name: /^Yolo/ }));
    const ask = await screen.findByRole("alertdialog");
    expect(ask).toHaveTextContent("Start new conversations in Yolo?");
    fireEvent.click(within(ask).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(bridge.commands()).not.toContain("set_setting");

    fireEvent.click(screen.getByRole("radio", { name: /^Auto/ }));
    await waitFor(() => expect(useSettingsStore.getState().settings.default_permission_mode).toBe("auto"));
    fireEvent.click(screen.getByRole("radio", { name: /^Yolo/ }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Allow full access" }));
    await waitFor(() => expect(useSettingsStore.getState().settings.default_permission_mode).toBe("yolo"));
  });

  it("hides a failed grant count, refuses a bad variable name and adds a suggestion", async () => {
    const bridge = installFakeBridge(handlers());
    render(
      <>
        <PermissionsSection />
        <Toaster />
      </>,
    );
    const field = await screen.findByRole("textbox", { name: "Variable name" });
    expect(screen.queryByTestId("remembered-count")).toBeNull();
    expect(screen.getByRole("button", { name: "Forget all" })).toBeDisabled();

    fireEvent.change(field, { target: { value: " 9LIVES " } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(await screen.findByText('"9LIVES" is not a valid variable name')).toBeInTheDocument();
    fireEvent.change(field, { target: { value: "JAVA_HOME" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(bridge.commands()).not.toContain("set_bash_environment");

    fireEvent.click(screen.getByRole("button", { name: "GOPATH" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Remove GOPATH" })).toBeInTheDocument());
    expect(bridge.calls.find((c) => c.cmd === "set_bash_environment")?.args).toEqual({
      passthrough: ["JAVA_HOME", "GOPATH"],
    });
  });
});

// The MCP server configuration as the server dialog reads and writes it: the stored JSON text of a
// tool row, the dialog's form, and the JSON people paste from other programs' configuration files.

import type { McpServerConfig } from "./contract.gen";
import type { McpServer } from "./types";

export type McpTransport = "http" | "stdio";

/** The `config` object of an MCP server row. */
export type McpConfig = {
  transport?: McpTransport;
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  cwd?: string;
  headers?: Record<string, string>;
  tool_call_timeout_secs?: number;
  trust_annotations?: boolean;
  prefer_2026_protocol?: boolean;
  reset_timeout_on_progress?: boolean | null;
  max_tool_call_duration_secs?: number | null;
  oauth_client_id?: string;
  /** Reaches the page masked; sent back masked, the stored secret stays. */
  oauth_client_secret?: string;
  oauth_client_metadata_url?: string;
};

export interface HeaderRow {
  name: string;
  value: string;
}

/** The dialog's fields, all as typed. */
export interface McpForm {
  name: string;
  transport: McpTransport;
  endpoint: string;
  headers: HeaderRow[];
  command: string;
  args: string;
  env: string;
  cwd: string;
  timeout: string;
  trustAnnotations: boolean;
  prefer2026: boolean;
  /** A client registered beforehand at the server's authorisation server. */
  clientId: string;
  clientSecret: string;
  clientMetadataUrl: string;
  description: string;
  /** Values the dialog does not edit, carried through a save exactly as loaded. */
  kept: Pick<McpConfig, "reset_timeout_on_progress" | "max_tool_call_duration_secs">;
}

export const EMPTY_FORM: McpForm = {
  name: "",
  transport: "http",
  endpoint: "",
  headers: [],
  command: "",
  args: "",
  env: "",
  cwd: "",
  timeout: "",
  trustAnnotations: false,
  prefer2026: false,
  clientId: "",
  clientSecret: "",
  clientMetadataUrl: "",
  description: "",
  kept: {},
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** A row's configuration; text that does not parse to an object counts as none. */
export function parseMcpConfig(text: string | null | undefined): McpConfig | null {
  if (!text) return null;
  try {
    const v: unknown = JSON.parse(text);
    return isObject(v) ? (v as McpConfig) : null;
  } catch {
    return null;
  }
}

export function serverTransport(server: Pick<McpServer, "config">): McpTransport {
  return parseMcpConfig(server.config)?.transport === "stdio" ? "stdio" : "http";
}

/** The card's second line: the endpoint, or the command with its arguments. */
export function serverTarget(server: Pick<McpServer, "config" | "endpoint">): string {
  const config = parseMcpConfig(server.config);
  if (config?.transport !== "stdio") return server.endpoint ?? "";
  return [config.command ?? "", ...(Array.isArray(config.args) ? config.args.map(String) : [])]
    .filter((p) => p !== "")
    .join(" ");
}

const textMap = (v: unknown): Record<string, string> =>
  isObject(v) ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, String(x)])) : {};

const envLines = (env: Record<string, string>) =>
  Object.entries(env)
    .map(([k, v]) => `${k}=${v}`)
    .join("\n");

/** The form for editing a stored server. */
export function formFromServer(server: McpServer): McpForm {
  const config = parseMcpConfig(server.config) ?? {};
  const kept: McpForm["kept"] = {};
  if ("reset_timeout_on_progress" in config) kept.reset_timeout_on_progress = config.reset_timeout_on_progress;
  if ("max_tool_call_duration_secs" in config) kept.max_tool_call_duration_secs = config.max_tool_call_duration_secs;
  return {
    ...EMPTY_FORM,
    name: server.name,
    description: server.description ?? "",
    transport: config.transport === "stdio" ? "stdio" : "http",
    endpoint: server.endpoint ?? "",
    command: typeof config.command === "string" ? config.command : "",
    args: Array.isArray(config.args) ? config.args.map(String).join("\n") : "",
    env: envLines(textMap(config.env)),
    cwd: typeof config.cwd === "string" ? config.cwd : "",
    headers: Object.entries(textMap(config.headers)).map(([name, value]) => ({ name, value })),
    timeout: typeof config.tool_call_timeout_secs === "number" ? String(config.tool_call_timeout_secs) : "",
    // Off unless the stored configuration turns them on, so an edit never drops them.
    trustAnnotations: config.trust_annotations === true,
    prefer2026: config.prefer_2026_protocol === true,
    clientId: typeof config.oauth_client_id === "string" ? config.oauth_client_id : "",
    clientSecret: typeof config.oauth_client_secret === "string" ? config.oauth_client_secret : "",
    clientMetadataUrl: typeof config.oauth_client_metadata_url === "string" ? config.oauth_client_metadata_url : "",
    kept,
  };
}

/** KEY=VALUE lines; comments, lines without "=" and empty keys are skipped, and a later key wins. */
export function parseEnvLines(text: string): Record<string, string> {
  const env: Record<string, string> = {};
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    const eq = line.indexOf("=");
    if (eq < 0) continue;
    const key = line.slice(0, eq).trim();
    let value = line.slice(eq + 1).trim();
    if (value.length >= 2) {
      const q = value[0];
      if ((q === '"' || q === "'") && value[value.length - 1] === q) value = value.slice(1, -1);
    }
    if (key) env[key] = value;
  }
  return env;
}

/** A whole number of seconds, or nothing for blank or anything else. */
export function parseTimeout(text: string): number | undefined {
  const t = text.trim();
  return /^\d+$/.test(t) ? Number(t) : undefined;
}

export function canSave(form: McpForm): boolean {
  if (!form.name.trim()) return false;
  return form.transport === "http" ? form.endpoint.trim() !== "" : form.command.trim() !== "";
}

/** The configuration a save sends. */
export function buildMcpConfig(form: McpForm): McpServerConfig {
  const config: McpServerConfig = { transport: form.transport };
  if (form.transport === "stdio") {
    config.command = form.command.trim();
    if (form.args.trim()) {
      config.args = form.args
        .split("\n")
        .map((a) => a.trim())
        .filter((a) => a !== "");
    }
    if (form.env.trim()) config.env = parseEnvLines(form.env);
    if (form.cwd.trim()) config.cwd = form.cwd.trim();
  } else {
    const rows = form.headers.filter((h) => h.name.trim() !== "");
    if (rows.length > 0) config.headers = Object.fromEntries(rows.map((h) => [h.name.trim(), h.value]));
    // A secret belongs to a client id: without one it is not sent.
    if (form.clientId.trim()) {
      config.oauth_client_id = form.clientId.trim();
      if (form.clientSecret !== "") config.oauth_client_secret = form.clientSecret;
    }
    if (form.clientMetadataUrl.trim()) config.oauth_client_metadata_url = form.clientMetadataUrl.trim();
  }
  const timeout = parseTimeout(form.timeout);
  if (timeout !== undefined) config.tool_call_timeout_secs = timeout;
  if (form.trustAnnotations) config.trust_annotations = true;
  if (form.prefer2026) config.prefer_2026_protocol = true;
  if ("reset_timeout_on_progress" in form.kept) config.reset_timeout_on_progress = form.kept.reset_timeout_on_progress;
  if ("max_tool_call_duration_secs" in form.kept) {
    config.max_tool_call_duration_secs = form.kept.max_tool_call_duration_secs;
  }
  return config;
}

export type PasteResult =
  | {
      ok: true;
      fields: Pick<McpForm, "name" | "transport" | "endpoint" | "headers" | "command" | "args" | "env" | "cwd">;
    }
  | { ok: false; error: "invalidJson" | "noServer" };

/**
 * Reads a pasted server configuration: either one server object, or a file with an "mcpServers"
 * member whose first entry is taken, its key becoming the name.
 */
export function parsePastedConfig(text: string): PasteResult {
  let root: unknown;
  try {
    root = JSON.parse(text);
  } catch {
    return { ok: false, error: "invalidJson" };
  }
  if (!isObject(root)) return { ok: false, error: "invalidJson" };
  let name = "";
  let server: unknown = root;
  if (isObject(root.mcpServers)) {
    const first = Object.entries(root.mcpServers)[0];
    if (!first || !isObject(first[1])) return { ok: false, error: "noServer" };
    [name, server] = first;
  }
  const s = server as Record<string, unknown>;
  const blank = { name, endpoint: "", headers: [], command: "", args: "", env: "", cwd: "" };
  if (typeof s.url === "string" || s.type === "http" || s.type === "sse" || s.type === "streamable-http") {
    return {
      ok: true,
      fields: {
        ...blank,
        transport: "http",
        endpoint: typeof s.url === "string" ? s.url : "",
        headers: Object.entries(textMap(s.headers)).map(([n, value]) => ({ name: n, value })),
      },
    };
  }
  if (typeof s.command === "string") {
    return {
      ok: true,
      fields: {
        ...blank,
        transport: "stdio",
        command: s.command,
        args: Array.isArray(s.args) ? s.args.map(String).join("\n") : "",
        env: envLines(textMap(s.env)),
        cwd: typeof s.cwd === "string" ? s.cwd : "",
      },
    };
  }
  return { ok: false, error: "noServer" };
}

import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { McpServerConfig, McpToolsLeftOut } from "@/lib/contract.gen";
import { serverTransport } from "@/lib/mcpConfig";
import type { McpServer } from "@/lib/types";
import { registerStore } from "./resetRegistry";

export type ConnectionStatus = "idle" | "connecting" | "connected" | "error" | "needs_auth";

export interface McpToolSummary {
  name: string;
  description: string;
}

export interface ProbeResult {
  status: string;
  scopes_supported?: string[] | null;
  error?: string | null;
}

export interface ToolProgress {
  progress: number;
  total: number | null;
  message: string | null;
}

export interface McpState {
  /** Tool rows of both kinds, as the core lists them. */
  servers: McpServer[];
  isLoading: boolean;
  error: string | null;
  /** By server id; absent means "idle". */
  connectionStatus: Record<string, ConnectionStatus>;
  serverTools: Record<string, McpToolSummary[]>;
  connectionErrors: Record<string, string>;
  probeResults: Record<string, ProbeResult>;
  /** Servers whose sign-in is missing or has expired, by id. */
  needsAuth: Record<string, boolean>;
  /** By conversation id: the servers that reported a sign-in failure in it. */
  authReports: Record<string, string[]>;
  /** By conversation id, then tool name. */
  toolProgress: Record<string, Record<string, ToolProgress>>;
  /** By server id: the tools the last turn's listing left out, for servers that lost any. */
  toolsLeftOut: Record<string, McpToolsLeftOut>;
  /** By conversation id: the servers its last turn went on without (not answering yet). */
  notReady: Record<string, string[]>;

  loadServers(): Promise<void>;
  ensureLoaded(): Promise<void>;
  createServer(name: string, endpoint?: string, description?: string, config?: McpServerConfig): Promise<McpServer>;
  updateServer(
    id: string,
    name: string,
    endpoint?: string,
    description?: string,
    config?: McpServerConfig,
    isEnabled?: boolean,
  ): Promise<McpServer>;
  deleteServer(id: string): Promise<void>;
  toggleServer(id: string): Promise<McpServer>;
  setAllEnabled(toolType: string, enabled: boolean): Promise<void>;
  connectServer(id: string): Promise<void>;
  probeEndpoint(serverId: string): Promise<ProbeResult>;
  startOAuth(serverId: string): Promise<McpServer>;
  reauthorize(serverId: string): Promise<void>;
  reportNeedsAuth(conversationId: string, serverId: string): void;
  clearAuthReport(conversationId: string, serverId: string): void;
  /** A turn connected these servers; `leftOut` names those whose listing left tools out. */
  markServersConnected(serverIds: string[], leftOut?: McpToolsLeftOut[]): void;
  /** The servers a conversation's latest turn went on without. */
  markServersNotReady(conversationId: string, serverIds: string[]): void;
  recheckNeedsAuth(): Promise<void>;
  refreshServerTools(id: string): Promise<void>;
  setToolProgress(conversationId: string, toolName: string, progress: ToolProgress): void;
  clearToolProgress(conversationId: string, toolName: string): void;
}

/** Statuses from which a load (re)connects an enabled server in the background. */
const RECONNECTABLE: (ConnectionStatus | undefined)[] = [undefined, "idle", "error", "needs_auth"];

const toolSummaries = (list: unknown): McpToolSummary[] =>
  (Array.isArray(list) ? list : []).map((t: Record<string, unknown>) => ({
    name: String(t?.name ?? ""),
    description: typeof t?.description === "string" ? t.description : "",
  }));

export const useMcpStore = create<McpState>()(
  immer((set, get) => {
    /** Runs a change action: logs and keeps its failure, then rethrows it. */
    async function change<T>(what: string, run: () => Promise<T>): Promise<T> {
      try {
        const out = await run();
        set((s) => {
          s.error = null;
        });
        return out;
      } catch (e) {
        logger.error(`[mcpStore] Failed to ${what}:`, errorMessage(e));
        set((s) => {
          s.error = errorMessage(e);
        });
        throw e;
      }
    }

    const replaceRow = (row: McpServer) =>
      set((s) => {
        const i = s.servers.findIndex((r) => r.id === row.id);
        if (i >= 0) s.servers[i] = row;
        else s.servers.push(row);
      });

    return {
      servers: [],
      isLoading: false,
      error: null,
      connectionStatus: {},
      serverTools: {},
      connectionErrors: {},
      probeResults: {},
      needsAuth: {},
      authReports: {},
      toolProgress: {},
      toolsLeftOut: {},
      notReady: {},

      async loadServers() {
        set((s) => {
          s.isLoading = true;
          s.error = null;
        });
        try {
          const servers = await invoke("list_mcp_servers");
          logger.info("[mcpStore] Loaded MCP servers:", servers.length);
          set((s) => {
            s.servers = servers;
            s.isLoading = false;
          });
        } catch (e) {
          logger.error("[mcpStore] Failed to load MCP servers:", errorMessage(e));
          set((s) => {
            s.error = errorMessage(e);
            s.isLoading = false;
          });
          return;
        }
        const { servers, connectionStatus } = get();
        for (const server of servers) {
          if (server.type === "mcp" && server.is_enabled && RECONNECTABLE.includes(connectionStatus[server.id])) {
            void get().connectServer(server.id);
          }
        }
      },

      async ensureLoaded() {
        if (get().servers.length === 0 && !get().isLoading) await get().loadServers();
      },

      createServer: (name, endpoint, description, config) =>
        change("create MCP server", async () => {
          const row = await invoke("create_mcp_server", { name, endpoint, description, config });
          set((s) => {
            s.servers.push(row);
          });
          return row;
        }),

      updateServer: (id, name, endpoint, description, config, isEnabled) =>
        change("update MCP server", async () => {
          const row = await invoke("update_mcp_server", {
            id,
            name,
            endpoint,
            description,
            config,
            isEnabled,
          });
          replaceRow(row);
          return row;
        }),

      deleteServer: (id) =>
        change("delete MCP server", async () => {
          await invoke("delete_mcp_server", { id });
          set((s) => {
            s.servers = s.servers.filter((r) => r.id !== id);
            delete s.needsAuth[id];
            delete s.connectionStatus[id];
            delete s.serverTools[id];
            delete s.connectionErrors[id];
            delete s.probeResults[id];
            delete s.toolsLeftOut[id];
          });
        }),

      toggleServer: (id) =>
        change("toggle MCP server", async () => {
          const row = await invoke("toggle_mcp_server", { id });
          replaceRow(row);
          return row;
        }),

      setAllEnabled: (toolType, enabled) =>
        change("set all tools enabled", async () => {
          const rows = await invoke("set_all_tools_enabled", { toolType, enabled });
          const byId = new Map(rows.map((r) => [r.id, r]));
          set((s) => {
            s.servers = s.servers.map((r) => (r.type === toolType ? (byId.get(r.id) ?? r) : r));
            for (const r of rows) if (!s.servers.some((x) => x.id === r.id)) s.servers.push(r);
          });
        }),

      async connectServer(id) {
        set((s) => {
          s.connectionStatus[id] = "connecting";
          delete s.connectionErrors[id];
          delete s.probeResults[id];
        });
        try {
          await invoke("disconnect_mcp_server", { id });
          const tools = toolSummaries(await invoke("list_mcp_server_tools", { id }));
          logger.info("[mcpStore] Connected to server:", { id, tools: tools.length });
          set((s) => {
            s.connectionStatus[id] = "connected";
            s.serverTools[id] = tools;
            delete s.needsAuth[id];
          });
        } catch (e) {
          logger.warn("[mcpStore] Failed to connect to server:", { id, error: errorMessage(e) });
          set((s) => {
            s.connectionStatus[id] = "error";
            s.connectionErrors[id] = errorMessage(e);
            delete s.serverTools[id];
          });
          const server = get().servers.find((r) => r.id === id);
          // Only an HTTP server can ask for a sign-in; a local process that fails is just broken.
          if (server && serverTransport(server) === "http") {
            try {
              await get().probeEndpoint(id);
            } catch {
              // The probe's own failure is kept in its result.
            }
          }
        }
      },

      async probeEndpoint(serverId) {
        let result: ProbeResult;
        try {
          result = await invoke("probe_mcp_endpoint", { serverId });
        } catch (e) {
          logger.warn("[mcpStore] Failed to probe endpoint:", errorMessage(e));
          result = { status: "error", error: errorMessage(e) };
        }
        set((s) => {
          s.probeResults[serverId] = result;
          if (result?.status === "needs_oauth") {
            s.connectionStatus[serverId] = "needs_auth";
            s.needsAuth[serverId] = true;
          }
        });
        return result;
      },

      startOAuth: (serverId) =>
        change("complete OAuth sign-in", async () => {
          const started = await invoke("start_mcp_oauth", { serverId });
          if (started?.auth_url) await invoke("plugin:opener|open_url", { url: started.auth_url });
          const row = await invoke("complete_mcp_oauth", { serverId });
          replaceRow(row);
          return row;
        }),

      async reauthorize(serverId) {
        await get().startOAuth(serverId);
        await get().loadServers();
        await get().connectServer(serverId);
      },

      reportNeedsAuth(conversationId, serverId) {
        set((s) => {
          s.connectionStatus[serverId] = "needs_auth";
          s.needsAuth[serverId] = true;
          const list = (s.authReports[conversationId] ??= []);
          if (!list.includes(serverId)) list.push(serverId);
        });
      },

      clearAuthReport(conversationId, serverId) {
        set((s) => {
          const list = s.authReports[conversationId];
          if (!list) return;
          s.authReports[conversationId] = list.filter((id) => id !== serverId);
        });
      },

      markServersConnected(serverIds, leftOut = []) {
        set((s) => {
          for (const id of serverIds) {
            const lost = leftOut.find((l) => l.server_id === id);
            if (lost) s.toolsLeftOut[id] = lost;
            else delete s.toolsLeftOut[id];
            if (!s.needsAuth[id]) continue;
            delete s.needsAuth[id];
            s.connectionStatus[id] = "connected";
          }
        });
      },

      markServersNotReady(conversationId, serverIds) {
        set((s) => {
          if (serverIds.length === 0) delete s.notReady[conversationId];
          else s.notReady[conversationId] = serverIds;
        });
      },

      async recheckNeedsAuth() {
        if (Object.values(get().needsAuth).some(Boolean)) await get().loadServers();
      },

      async refreshServerTools(id) {
        if (!get().serverTools[id]) return;
        try {
          const tools = toolSummaries(await invoke("list_mcp_server_tools", { id }));
          set((s) => {
            s.serverTools[id] = tools;
          });
        } catch (e) {
          logger.warn("[mcpStore] Failed to refresh tools after list change:", errorMessage(e));
        }
      },

      setToolProgress(conversationId, toolName, progress) {
        set((s) => {
          (s.toolProgress[conversationId] ??= {})[toolName] = progress;
        });
      },

      clearToolProgress(conversationId, toolName) {
        set((s) => {
          const forConversation = s.toolProgress[conversationId];
          if (!forConversation || !(toolName in forConversation)) return;
          delete forConversation[toolName];
          if (Object.keys(forConversation).length === 0) delete s.toolProgress[conversationId];
        });
      },
    };
  }),
);
registerStore(useMcpStore);

import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { McpServer } from "@/lib/types";
import { registerStore } from "./resetRegistry";

export interface McpState {
  servers: McpServer[];
  /** Servers whose sign-in has expired, by id. */
  needsAuth: Record<string, boolean>;
  isLoading: boolean;
  error: string | null;
  loadServers(): Promise<void>;
  ensureLoaded(): Promise<void>;
  recheckNeedsAuth(): Promise<void>;
}

export const useMcpStore = create<McpState>()(
  immer((set, get) => ({
    servers: [],
    needsAuth: {},
    isLoading: false,
    error: null,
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
      }
    },
    async ensureLoaded() {
      if (get().servers.length === 0 && !get().isLoading) await get().loadServers();
    },
    async recheckNeedsAuth() {
      if (Object.values(get().needsAuth).some(Boolean)) await get().loadServers();
    },
  })),
);
registerStore(useMcpStore);

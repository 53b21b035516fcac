// Above the composer: the MCP servers whose sign-in this conversation found expired (each row
// offers a new sign-in in the browser, or to put the notice away for this conversation), and the
// servers its latest turn went on without because they did not answer.

import { KeyRound, Loader2, Unplug } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { McpServer } from "@/lib/types";
import { useMcpStore } from "@/stores/mcpStore";

const NO_IDS: string[] = [];

export function McpAuthBanner({ conversationId }: { conversationId: string }) {
  const { t } = useTranslation();
  const reported = useMcpStore((s) => s.authReports[conversationId] ?? NO_IDS);
  const needsAuth = useMcpStore((s) => s.needsAuth);
  const servers = useMcpStore((s) => s.servers);
  const notReady = useMcpStore((s) => s.notReady[conversationId] ?? NO_IDS);
  const [running, setRunning] = useState<Record<string, boolean>>({});

  // A report stays shown only while the server still needs a sign-in and is an enabled MCP server.
  const rows = reported
    .filter((id) => needsAuth[id])
    .map((id) => servers.find((s) => s.id === id))
    .filter((s): s is McpServer => s !== undefined && s.type === "mcp" && s.is_enabled);
  const late = notReady
    .filter((id) => !needsAuth[id])
    .map((id) => servers.find((s) => s.id === id))
    .filter((s): s is McpServer => s !== undefined && s.type === "mcp" && s.is_enabled);
  if (rows.length === 0 && late.length === 0) return null;

  const signIn = async (serverId: string) => {
    setRunning((r) => ({ ...r, [serverId]: true }));
    try {
      await useMcpStore.getState().reauthorize(serverId);
    } catch (e) {
      logger.error("[McpAuthBanner] Re-authorization failed", errorMessage(e));
    } finally {
      setRunning((r) => ({ ...r, [serverId]: false }));
    }
  };

  return (
    <div className="mx-auto mb-2 flex w-full max-w-3xl flex-col gap-1 px-4" data-mcp-auth-banner>
      {late.map((server) => (
        <div
          key={server.id}
          role="status"
          className="flex items-center gap-2 rounded-md border border-warning/40 bg-warning/10 px-3 py-2 text-sm"
          data-mcp-not-ready-row={server.id}
        >
          <Unplug className="size-4 shrink-0 text-warning" />
          <span className="min-w-0 flex-1 break-words">{t("tools:mcpNotReadyBanner", { name: server.name })}</span>
        </div>
      ))}
      {rows.map((server) => (
        <div
          key={server.id}
          role="status"
          className="flex items-center gap-2 rounded-md border border-warning/40 bg-warning/10 px-3 py-2 text-sm"
          data-mcp-auth-row={server.id}
        >
          <KeyRound className="size-4 shrink-0 text-warning" />
          <span className="flex-1">{t("tools:mcpSignInExpiredBanner", { name: server.name })}</span>
          <button
            type="button"
            disabled={running[server.id]}
            onClick={() => void signIn(server.id)}
            className="inline-flex items-center gap-1 rounded border bg-background px-2 py-0.5 text-xs hover:bg-muted disabled:opacity-60"
          >
            {running[server.id] && <Loader2 className="size-3 animate-spin" aria-hidden />}
            {t("tools:reauthorize")}
          </button>
          <button
            type="button"
            onClick={() => useMcpStore.getState().clearAuthReport(conversationId, server.id)}
            className="rounded px-2 py-0.5 text-xs text-muted-foreground hover:bg-muted"
          >
            {t("tools:dismiss")}
          </button>
        </div>
      ))}
    </div>
  );
}

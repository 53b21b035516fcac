import { useState } from "react";
import { ChevronDown, ChevronRight, Pencil, Plus, RefreshCw, Trash2 } from "lucide-react";
import { Collapsible as C } from "radix-ui";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { SettingSwitch } from "@/components/ui/setting-switch";
import { Tooltip } from "@/components/ui/tooltip";
import type { TranslationKey } from "@/i18n";
import type { McpToolsLeftOut } from "@/lib/contract.gen";
import { errorMessage, toastError } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { serverTarget, serverTransport } from "@/lib/mcpConfig";
import type { McpServer } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useMcpStore, type ConnectionStatus } from "@/stores/mcpStore";
import { BulkSwitches } from "./BuiltInToolsSection";
import { McpServerDialog } from "./McpServerDialog";

const STATUS: Record<ConnectionStatus, { key: TranslationKey; dot: string }> = {
  connecting: { key: "settings:connecting", dot: "bg-yellow-500 animate-pulse" },
  connected: { key: "settings:connected", dot: "bg-green-500" },
  needs_auth: { key: "settings:authorizationRequired", dot: "bg-orange-500" },
  error: { key: "settings:connectionFailed", dot: "bg-destructive" },
  idle: { key: "settings:notConnected", dot: "bg-muted-foreground/40" },
};

/** The configured MCP servers with their live state, and the dialog to add or edit one. */
export function McpServersSection() {
  const { t } = useTranslation();
  const servers = useMcpStore((s) => s.servers);
  const isLoading = useMcpStore((s) => s.isLoading);
  const error = useMcpStore((s) => s.error);
  const mcp = servers.filter((s) => s.type === "mcp");
  // null: closed; "new": adding; otherwise the server being edited.
  const [editing, setEditing] = useState<McpServer | "new" | null>(null);

  return (
    <section className="flex flex-col gap-4" data-testid="mcp-servers-section">
      <div className="flex items-start justify-between gap-4">
        <p className="text-sm text-muted-foreground">{t("settings:mcpServersDescription")}</p>
        <div className="flex shrink-0 gap-2">
          {mcp.length > 0 && <BulkSwitches rows={mcp} toolType="mcp" />}
          <Button size="sm" onClick={() => setEditing("new")}>
            <Plus className="size-4" />
            {t("settings:addServer")}
          </Button>
        </div>
      </div>
      {error && (
        <p role="alert" className="text-sm text-destructive">
          {error}
        </p>
      )}
      {mcp.length === 0 && !isLoading && (
        <p className="text-sm text-muted-foreground">{t("settings:noMcpServersConfigured")}</p>
      )}
      <ul className="flex flex-col gap-3">
        {mcp.map((server) => (
          <ServerCard key={server.id} server={server} onEdit={() => setEditing(server)} />
        ))}
      </ul>
      <McpServerDialog
        open={editing !== null}
        server={editing === "new" ? null : editing}
        onOpenChange={(o) => !o && setEditing(null)}
      />
    </section>
  );
}

function ServerCard({ server, onEdit }: { server: McpServer; onEdit(): void }) {
  const { t } = useTranslation();
  const status = useMcpStore((s) => s.connectionStatus[server.id] ?? "idle");
  const tools = useMcpStore((s) => s.serverTools[server.id]);
  const connectionError = useMcpStore((s) => s.connectionErrors[server.id]);
  const probe = useMcpStore((s) => s.probeResults[server.id]);
  const needsAuth = useMcpStore((s) => s.needsAuth[server.id] === true);
  const leftOut = useMcpStore((s) => s.toolsLeftOut[server.id]);
  const [signingIn, setSigningIn] = useState(false);
  const transport = serverTransport(server);
  const store = () => useMcpStore.getState();

  const signIn = async () => {
    setSigningIn(true);
    try {
      await store().startOAuth(server.id);
      await store().loadServers();
      await store().connectServer(server.id);
    } catch (e) {
      logger.error("OAuth connect failed", errorMessage(e));
    } finally {
      setSigningIn(false);
    }
  };

  const remove = () =>
    store()
      .deleteServer(server.id)
      .catch((e) => {
        logger.error("Failed to delete MCP server:", errorMessage(e));
        toastError(t("common:error"), e);
      });

  const toggle = () =>
    store()
      .toggleServer(server.id)
      .catch((e) => {
        logger.error("Failed to toggle MCP server:", errorMessage(e));
        toastError(t("common:error"), e);
      });

  const scopes = probe?.scopes_supported ?? [];
  return (
    <li className="rounded-lg border p-4" data-mcp-server={server.name} data-status={status}>
      <div className="flex items-start gap-3">
        <span
          className={cn("mt-1.5 size-2.5 shrink-0 rounded-full", STATUS[status].dot)}
          title={t(STATUS[status].key)}
          aria-label={t(STATUS[status].key)}
          role="img"
        />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <span className="font-medium">{server.name}</span>
            <span className="rounded border px-1.5 text-[10px] font-medium text-muted-foreground">
              {transport === "stdio" ? t("tools:stdio") : t("tools:http")}
            </span>
            {needsAuth && (
              <span className="rounded bg-orange-500/15 px-1.5 text-[10px] font-medium text-orange-600">
                {t("tools:signInExpired")}
              </span>
            )}
          </div>
          <div className="truncate font-mono text-xs text-muted-foreground">{serverTarget(server)}</div>
          {server.description && <div className="mt-1 text-sm text-muted-foreground">{server.description}</div>}
        </div>
        <div className="flex shrink-0 items-center gap-1">
          <Tooltip content={t("settings:refreshConnection")}>
            <Button
              variant="ghost"
              size="icon"
              aria-label={t("settings:refreshConnection")}
              disabled={status === "connecting"}
              onClick={() => void store().connectServer(server.id)}
            >
              <RefreshCw className={cn("size-4", status === "connecting" && "animate-spin")} />
            </Button>
          </Tooltip>
          {status === "needs_auth" ? (
            <Button size="sm" disabled={signingIn} onClick={() => void signIn()}>
              {signingIn && <RefreshCw className="size-3 animate-spin" />}
              {t("settings:connect")}
            </Button>
          ) : (
            <SettingSwitch checked={server.is_enabled} aria-label={server.name} onCheckedChange={() => void toggle()} />
          )}
          <Button variant="ghost" size="icon" aria-label={t("tools:editServer")} onClick={onEdit}>
            <Pencil className="size-4" />
          </Button>
          <Button variant="ghost" size="icon" aria-label={t("tools:deleteServer")} onClick={() => void remove()}>
            <Trash2 className="size-4" />
          </Button>
        </div>
      </div>
      {status === "needs_auth" && probe?.status === "needs_oauth" && (
        <p className="mt-2 text-sm text-muted-foreground">
          {t("settings:serverRequiresOauth")}
          {scopes.length > 0 && <> {t("settings:scopes", { scopes: scopes.join(", ") })}</>}
        </p>
      )}
      {status === "error" && (
        <p className="mt-2 text-sm break-words text-destructive" data-testid="mcp-connection-error">
          {connectionError}
          {probe?.status === "error" && probe.error && <> {probe.error}</>}
        </p>
      )}
      {leftOut && <ToolsLeftOutLine leftOut={leftOut} />}
      {status === "connected" && tools && tools.length > 0 && (
        <C.Root className="mt-2">
          <C.Trigger
            data-testid="mcp-tools-toggle"
            className="group flex items-center gap-1 text-sm text-muted-foreground hover:text-foreground"
          >
            <ChevronRight className="size-4 group-data-[state=open]:hidden" />
            <ChevronDown className="hidden size-4 group-data-[state=open]:block" />
            {t("settings:toolCount", { count: tools.length })}
          </C.Trigger>
          <C.Content>
            <ul className="mt-2 flex flex-col gap-1 pl-5" data-testid="mcp-tool-list">
              {tools.map((tool) => (
                <li key={tool.name} className="text-sm">
                  <span className="font-mono">{tool.name}</span>
                  {tool.description && <span className="text-muted-foreground"> — {tool.description}</span>}
                </li>
              ))}
            </ul>
          </C.Content>
        </C.Root>
      )}
    </li>
  );
}

/** Why some of the server's tools were not offered in the last turn, one count per reason. */
function ToolsLeftOutLine({ leftOut }: { leftOut: McpToolsLeftOut }) {
  const { t, i18n } = useTranslation();
  const reasons: string[] = [];
  const n = (count: number) => ({ n: count.toLocaleString(i18n.language) });
  if (leftOut.over_limit_at_least) {
    reasons.push(
      leftOut.over_limit > 0
        ? t("settings:toolsOverLimitAtLeast", n(leftOut.over_limit))
        : t("settings:toolsOverLimitSome"),
    );
  } else if (leftOut.over_limit > 0) {
    reasons.push(t("settings:toolsOverLimit", n(leftOut.over_limit)));
  }
  if (leftOut.bad_name > 0) reasons.push(t("settings:toolsBadName", n(leftOut.bad_name)));
  if (leftOut.bad_schema > 0) reasons.push(t("settings:toolsBadSchema", n(leftOut.bad_schema)));
  if (reasons.length === 0) return null;
  return (
    <p className="mt-2 text-sm text-orange-600" data-testid="mcp-tools-left-out">
      {t("settings:toolsLeftOut")} {reasons.join(" · ")}
    </p>
  );
}

// Which built-in tools and MCP servers a conversation may use, with each server's connection.

import { ChevronRight, Loader2, RefreshCw, Wrench } from "lucide-react";
import { createElement, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Tabs } from "radix-ui";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { SettingSwitch } from "@/components/ui/setting-switch";
import { BUILTIN_TOOL_ORDER, sortBuiltinTools } from "@/components/settings/tools/BuiltInToolsSection";
import { setAll } from "@/lib/chat/conversationOptions";
import { ResetToGlobalButton, ToolsUnsupportedBanner } from "./SelectionParts";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { McpServer } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useMcpStore } from "@/stores/mcpStore";

const ICONS = new Map(BUILTIN_TOOL_ORDER);

export function ToolsDialog({
  conversationId,
  toolsSupported,
  onClose,
}: {
  conversationId: string;
  toolsSupported: boolean;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const servers = useMcpStore((s) => s.servers);
  const enabled = useConversationSettingsStore((s) => s.settings[conversationId]?.enabledMcpServerIds ?? []);
  const builtin = sortBuiltinTools(servers.filter((s) => s.type === "builtin"));
  const mcp = servers.filter((s) => s.type !== "builtin");
  const [tab, setTab] = useState(mcp.length ? "mcp" : "builtin");

  useEffect(() => {
    void useMcpStore.getState().ensureLoaded();
  }, []);

  const save = (ids: string[]) => {
    // Sign-in reports follow the list: a removed server leaves them, an added one that needs a
    // sign-in is reported for this conversation.
    const mcpStore = useMcpStore.getState();
    for (const id of enabled) if (!ids.includes(id)) mcpStore.clearAuthReport(conversationId, id);
    for (const id of ids)
      if (!enabled.includes(id) && mcpStore.needsAuth[id]) mcpStore.reportNeedsAuth(conversationId, id);
    return useConversationSettingsStore.getState().setEnabledMcpServerIds(conversationId, ids);
  };
  const toggle = (id: string, on: boolean) =>
    void save(on ? [...enabled.filter((x) => x !== id), id] : enabled.filter((x) => x !== id));
  const shown = tab === "mcp" ? mcp : builtin;
  const globalIds = servers.filter((s) => s.is_enabled).map((s) => s.id);
  const entries = shown.map((s) => ({ id: s.id, allowed: s.is_enabled }));

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={t("tools:toolsAndMcp")}
      description={t("tools:toolsMcpDescription")}
      className="max-w-xl"
    >
      <div className="flex flex-col gap-3" data-tools-dialog>
        {!toolsSupported && <ToolsUnsupportedBanner text={t("tools:toolsUnsupportedByModelBanner")} />}
        {servers.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t("tools:noToolsAvailable")}</p>
        ) : (
          <Tabs.Root value={tab} onValueChange={setTab} className="flex flex-col gap-2">
            <div className="flex items-center gap-2">
              <Tabs.List className="flex flex-1 gap-1 rounded-md bg-muted p-1 text-sm">
                <Tabs.Trigger value="mcp" className="flex-1 rounded px-2 py-1 data-[state=active]:bg-background">
                  {t("tools:mcpServers")} ({mcp.length})
                </Tabs.Trigger>
                <Tabs.Trigger value="builtin" className="flex-1 rounded px-2 py-1 data-[state=active]:bg-background">
                  {t("tools:builtinTools")} ({builtin.length})
                </Tabs.Trigger>
              </Tabs.List>
              <Button size="sm" variant="outline" onClick={() => void save(setAll(enabled, entries, true))}>
                {t("tools:enableAll")}
              </Button>
              <Button size="sm" variant="outline" onClick={() => void save(setAll(enabled, entries, false))}>
                {t("tools:disableAll")}
              </Button>
            </div>
            <div className="flex max-h-96 flex-col gap-1 overflow-y-auto">
              {shown.length === 0 && (
                <p className="p-2 text-sm text-muted-foreground">
                  {tab === "mcp" ? t("tools:noServersConfigured") : t("chat:noBuiltinTools")}
                </p>
              )}
              {shown.map((s) => (
                <ToolRow
                  key={s.id}
                  server={s}
                  on={s.is_enabled && enabled.includes(s.id)}
                  enabledHere={enabled.includes(s.id)}
                  onToggle={(on) => toggle(s.id, on)}
                />
              ))}
            </div>
          </Tabs.Root>
        )}
        <ResetToGlobalButton enabled={enabled} globalIds={globalIds} onReset={() => void save(globalIds)} />
      </div>
    </Dialog>
  );
}

function ToolRow({
  server,
  on,
  enabledHere,
  onToggle,
}: {
  server: McpServer;
  on: boolean;
  enabledHere: boolean;
  onToggle(on: boolean): void;
}) {
  const { t } = useTranslation();
  const [expanded, setExpanded] = useState(false);
  const isBuiltin = server.type === "builtin";
  const status = useMcpStore((s) => (enabledHere ? s.connectionStatus[server.id] : undefined));
  const error = useMcpStore((s) => s.connectionErrors[server.id]);
  const needsAuth = useMcpStore((s) => Boolean(s.needsAuth[server.id]));
  const tools = useMcpStore((s) => s.serverTools[server.id] ?? []);
  const statusText =
    status === "connecting"
      ? t("tools:connecting")
      : status === "connected"
        ? t("tools:connected")
        : status === "needs_auth"
          ? t("tools:authorizationRequired")
          : status === "error"
            ? error || t("tools:connectionFailed")
            : t("tools:notConnected");
  const connect = async () => {
    const store = useMcpStore.getState();
    try {
      await store.startOAuth(server.id);
      await store.loadServers();
      await store.connectServer(server.id);
    } catch (e) {
      logger.error("OAuth connect failed", errorMessage(e));
    }
  };
  const switchEl = (
    <SettingSwitch
      checked={on}
      disabled={!server.is_enabled}
      onCheckedChange={onToggle}
      aria-label={server.name}
      data-tool-switch={server.id}
    />
  );
  return (
    <div className="flex flex-col gap-1 rounded-md border px-3 py-2" data-tool-row={server.id}>
      <div className="flex items-center gap-2">
        {isBuiltin ? (
          createElement(ICONS.get(server.id) ?? Wrench, { className: "size-4 shrink-0" })
        ) : (
          <span
            title={statusText}
            className={cn("size-2 shrink-0 rounded-full", {
              "bg-green-500": status === "connected",
              "bg-amber-500": status === "connecting" || status === "needs_auth",
              "bg-red-500": status === "error",
              "bg-muted-foreground/40": !status || status === "idle",
            })}
          />
        )}
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="text-sm font-medium">
            {server.name}
            {needsAuth && <span className="ml-2 text-xs text-amber-600">{t("tools:signInExpired")}</span>}
          </span>
          {server.description && <span className="text-xs text-muted-foreground">{server.description}</span>}
          {!isBuiltin && server.endpoint && (
            <span className="truncate text-xs text-muted-foreground">{server.endpoint}</span>
          )}
          {!server.is_enabled && <span className="text-xs text-muted-foreground">{t("tools:disabledInSettings")}</span>}
        </div>
        {!isBuiltin &&
          (needsAuth ? (
            <Button size="sm" variant="outline" onClick={() => void connect()}>
              {t("chat:connect")}
            </Button>
          ) : (
            <button
              type="button"
              aria-label={t("tools:refreshConnection")}
              title={t("tools:refreshConnection")}
              onClick={() => void useMcpStore.getState().connectServer(server.id)}
              className="rounded p-1 hover:bg-muted"
            >
              {status === "connecting" ? (
                <Loader2 className="size-3.5 animate-spin" />
              ) : (
                <RefreshCw className="size-3.5" />
              )}
            </button>
          ))}
        {server.is_enabled ? switchEl : <span title={t("tools:enableInSettingsFirst")}>{switchEl}</span>}
      </div>
      {!isBuiltin && on && status === "connected" && tools.length > 0 && (
        <div className="pl-4 text-xs">
          <button type="button" className="flex items-center gap-1" onClick={() => setExpanded((v) => !v)}>
            <ChevronRight className={cn("size-3 transition-transform", expanded && "rotate-90")} />
            {tools.length}
            {tools.length === 1 ? " tool" : " tools"}
          </button>
          {expanded && (
            <ul className="mt-1 flex flex-col gap-1">
              {tools.map((tool) => (
                <li key={tool.name}>
                  <span className="font-mono">{tool.name}</span>
                  {tool.description && <span className="text-muted-foreground"> — {tool.description}</span>}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

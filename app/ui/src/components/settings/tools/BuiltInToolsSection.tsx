import {
  FilePen,
  FilePlus,
  FileText,
  FolderSearch,
  Globe,
  MessageCircleQuestion,
  OctagonX,
  Search,
  Terminal,
  TextSearch,
  Wrench,
  type LucideIcon,
} from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { SettingSwitch } from "@/components/ui/setting-switch";
import { errorMessage, toastError } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { McpServer } from "@/lib/types";
import { useMcpStore } from "@/stores/mcpStore";

/** The built-in tools in the order they are shown, each with its icon. */
export const BUILTIN_TOOL_ORDER: readonly [string, LucideIcon][] = [
  ["builtin-web-fetch", Globe],
  ["builtin-web-search", Search],
  ["builtin-bash", Terminal],
  ["builtin-kill-shell", OctagonX],
  ["builtin-read", FileText],
  ["builtin-edit", FilePen],
  ["builtin-write", FilePlus],
  ["builtin-grep", TextSearch],
  ["builtin-glob", FolderSearch],
  ["builtin-ask-user", MessageCircleQuestion],
];
const ORDER = new Map(BUILTIN_TOOL_ORDER.map(([id], i) => [id, i]));
const ICONS = new Map(BUILTIN_TOOL_ORDER);

/** Known tools in their fixed order, then any others in list order. */
export function sortBuiltinTools(tools: McpServer[]): McpServer[] {
  const rank = (t: McpServer) => ORDER.get(t.id) ?? ORDER.size;
  return tools
    .map((t, i) => ({ t, i }))
    .sort((a, b) => rank(a.t) - rank(b.t) || a.i - b.i)
    .map(({ t }) => t);
}

/** "Enable All" and "Disable All" for one kind of tool row; each greys out when it would change nothing. */
export function BulkSwitches({ rows, toolType }: { rows: McpServer[]; toolType: string }) {
  const { t } = useTranslation();
  const setAll = (enabled: boolean) =>
    useMcpStore
      .getState()
      .setAllEnabled(toolType, enabled)
      .catch((e) => toastError(t("common:error"), e));
  return (
    <div className="flex gap-2">
      <Button variant="outline" size="sm" disabled={rows.every((r) => r.is_enabled)} onClick={() => void setAll(true)}>
        {t("settings:enableAll")}
      </Button>
      <Button
        variant="outline"
        size="sm"
        disabled={rows.every((r) => !r.is_enabled)}
        onClick={() => void setAll(false)}
      >
        {t("settings:disableAll")}
      </Button>
    </div>
  );
}

/** Global switches of the agent's built-in tools. */
export function BuiltInToolsSection() {
  const { t } = useTranslation();
  const servers = useMcpStore((s) => s.servers);
  const isLoading = useMcpStore((s) => s.isLoading);
  const error = useMcpStore((s) => s.error);
  const tools = sortBuiltinTools(servers.filter((s) => s.type === "builtin"));

  const toggle = (id: string) =>
    useMcpStore
      .getState()
      .toggleServer(id)
      .catch((e) => {
        logger.error("Failed to toggle MCP server:", errorMessage(e));
        toastError(t("common:error"), e);
      });

  return (
    <section className="flex flex-col gap-4" data-testid="builtin-tools-section">
      <div className="flex items-start justify-between gap-4">
        <p className="text-sm text-muted-foreground">{t("settings:builtinToolsDescription")}</p>
        {tools.length > 0 && <BulkSwitches rows={tools} toolType="builtin" />}
      </div>
      {error && (
        <p role="alert" className="text-sm text-destructive">
          {error}
        </p>
      )}
      {tools.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          {isLoading ? t("settings:loadingBuiltInTools") : t("settings:noBuiltInToolsAvailable")}
        </p>
      ) : (
        <ul className="flex flex-col divide-y rounded-lg border">
          {tools.map((tool) => {
            const Icon = ICONS.get(tool.id) ?? Wrench;
            return (
              <li key={tool.id} className="flex items-center gap-3 px-4 py-3" data-tool-id={tool.id}>
                <Icon className="size-5 shrink-0 text-muted-foreground" />
                <div className="min-w-0 flex-1">
                  <div className="text-sm font-medium">{tool.name}</div>
                  {tool.description && <div className="text-xs text-muted-foreground">{tool.description}</div>}
                </div>
                <SettingSwitch
                  checked={tool.is_enabled}
                  aria-label={tool.name}
                  onCheckedChange={() => void toggle(tool.id)}
                />
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

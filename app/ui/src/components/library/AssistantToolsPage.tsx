// The assistant editor's tools page: which built-in tools and MCP servers it may use.
import { Wrench } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useMcpStore } from "@/stores/mcpStore";
import { type PageProps, SelectionButtons, ToggleRow } from "./assistantEditorParts";

export function ToolsPage({ form, setForm }: PageProps) {
  const { t } = useTranslation();
  const tools = useMcpStore((s) => s.servers);
  const builtIn = tools.filter((x) => x.type === "builtin");
  const servers = tools.filter((x) => x.type !== "builtin");
  const enabledIds = tools.filter((x) => x.is_enabled).map((x) => x.id);
  const toggle = (id: string, on: boolean) =>
    setForm({ toolIds: on ? [...form.toolIds, id] : form.toolIds.filter((x) => x !== id) });

  if (tools.length === 0) return <p className="text-sm text-muted-foreground">{t("assistants:noToolsAvailable2")}</p>;
  const row = (x: (typeof tools)[number]) => (
    <ToggleRow
      key={x.id}
      id={x.id}
      icon={x.type === "builtin" ? <Wrench className="mt-0.5 size-4 text-muted-foreground" /> : undefined}
      name={x.name}
      description={x.description}
      extra={x.type === "builtin" ? null : x.endpoint}
      enabled={x.is_enabled}
      checked={form.toolIds.includes(x.id)}
      onToggle={(on) => toggle(x.id, on)}
      disabledTip={t("assistants:enableToolInSettings")}
    />
  );
  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-muted-foreground">{t("assistants:toolsDescription")}</p>
      {enabledIds.length > 0 && (
        <SelectionButtons
          enabledIds={enabledIds}
          everyEnabled={enabledIds}
          selected={form.toolIds}
          onChange={(toolIds) => setForm({ toolIds })}
          enableLabel={t("assistants:enableAll")}
          disableLabel={t("assistants:disableAll")}
        />
      )}
      {builtIn.length > 0 && (
        <h4 className="text-xs font-semibold text-muted-foreground">{t("assistants:builtinTools")}</h4>
      )}
      {builtIn.map(row)}
      {servers.length > 0 && (
        <h4 className="text-xs font-semibold text-muted-foreground">{t("assistants:mcpServers")}</h4>
      )}
      {servers.map(row)}
      {form.toolIds.length > 0 && (
        <p className="text-xs text-muted-foreground">{t("assistants:toolsSelected", { count: form.toolIds.length })}</p>
      )}
    </div>
  );
}

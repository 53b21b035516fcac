// Which skills a conversation may use, grouped by where they come from.

import { Sparkles } from "lucide-react";
import { Fragment, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { SettingSwitch } from "@/components/ui/setting-switch";
import { setAll } from "@/lib/chat/conversationOptions";
import { ResetToGlobalButton, ToolsUnsupportedBanner } from "./SelectionParts";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useSkillStore } from "@/stores/skillStore";

const SOURCES = [
  ["builtin", "chat:builtinSkills"],
  ["user", "chat:userSkills"],
  ["claude", "chat:claudeSkills"],
  ["agents", "chat:agentSkills"],
] as const;

export function SkillsDialog({
  conversationId,
  toolsSupported,
  onClose,
}: {
  conversationId: string;
  toolsSupported: boolean;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const skills = useSkillStore((s) => s.skills);
  const enabled = useConversationSettingsStore((s) => s.settings[conversationId]?.enabledSkillIds ?? []);
  const [query, setQuery] = useState("");

  useEffect(() => {
    void useSkillStore.getState().ensureLoaded();
  }, []);

  const q = query.trim().toLowerCase();
  const shown = skills.filter(
    (s) => !q || s.name.toLowerCase().includes(q) || (s.description ?? "").toLowerCase().includes(q),
  );
  const save = (ids: string[]) => useConversationSettingsStore.getState().setEnabledSkillIds(conversationId, ids);
  const entries = shown.map((s) => ({ id: s.id, allowed: s.is_enabled }));
  const globalIds = skills.filter((s) => s.is_enabled).map((s) => s.id);
  const groups = SOURCES.map(([source, label]) => [label, shown.filter((s) => s.source === source)] as const).filter(
    ([, list]) => list.length > 0,
  );

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={t("chat:skills")}
      description={t("chat:skillsDescription")}
      className="max-w-xl"
    >
      <div className="flex flex-col gap-3" data-skills-dialog>
        {!toolsSupported && <ToolsUnsupportedBanner text={t("chat:toolsUnsupportedByModelBanner")} />}
        <div className="flex items-center gap-2">
          <input
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder={t("common:search")}
            className="flex-1 rounded border bg-transparent px-2 py-1 text-sm"
          />
          <Button size="sm" variant="outline" onClick={() => void save(setAll(enabled, entries, true))}>
            {q ? t("common:enableShown", { count: shown.length }) : t("tools:enableAll")}
          </Button>
          <Button size="sm" variant="outline" onClick={() => void save(setAll(enabled, entries, false))}>
            {q ? t("common:disableShown", { count: shown.length }) : t("tools:disableAll")}
          </Button>
        </div>
        <div className="flex max-h-96 flex-col gap-1 overflow-y-auto">
          {groups.length === 0 && (
            <p className="p-2 text-sm text-muted-foreground">
              {q ? t("common:noResults") : t("chat:noSkillsAvailable")}
            </p>
          )}
          {groups.map(([label, list], i) => (
            <Fragment key={label}>
              {i > 0 && <hr className="my-1" />}
              <p className="px-1 text-xs font-medium text-muted-foreground">{t(label)}</p>
              {list.map((s) => {
                const switchEl = (
                  <SettingSwitch
                    checked={s.is_enabled && enabled.includes(s.id)}
                    disabled={!s.is_enabled}
                    aria-label={s.name}
                    onCheckedChange={(on) =>
                      void save(on ? [...enabled.filter((x) => x !== s.id), s.id] : enabled.filter((x) => x !== s.id))
                    }
                  />
                );
                return (
                  <div key={s.id} className="flex items-center gap-2 rounded-md border px-3 py-2" data-skill-row={s.id}>
                    {s.icon ? <span className="w-4 text-center">{s.icon}</span> : <Sparkles className="size-4" />}
                    <div className="flex min-w-0 flex-1 flex-col">
                      <span className="text-sm font-medium">{s.name}</span>
                      {s.description && <span className="text-xs text-muted-foreground">{s.description}</span>}
                      {!s.is_enabled && (
                        <span className="text-xs text-muted-foreground">{t("chat:skillsDisabledInSettings")}</span>
                      )}
                    </div>
                    {s.is_enabled ? switchEl : <span title={t("chat:skillsEnableInSettingsFirst")}>{switchEl}</span>}
                  </div>
                );
              })}
            </Fragment>
          ))}
        </div>
        <ResetToGlobalButton enabled={enabled} globalIds={globalIds} onReset={() => void save(globalIds)} />
      </div>
    </Dialog>
  );
}

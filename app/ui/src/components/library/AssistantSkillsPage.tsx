// The assistant editor's skills page: which skills it may use.
import { useState } from "react";
import { Bot } from "lucide-react";
import { useTranslation } from "react-i18next";
import { groupSkillsBySource } from "@/lib/library";
import { useSkillStore } from "@/stores/skillStore";
import { inputClass } from "./parts";
import { type PageProps, SelectionButtons, ToggleRow } from "./assistantEditorParts";

const SKILL_HEADINGS: Record<
  string,
  "assistants:builtinSkills" | "assistants:userSkills" | "assistants:claudeSkills" | "assistants:agentSkills"
> = {
  builtin: "assistants:builtinSkills",
  user: "assistants:userSkills",
  claude: "assistants:claudeSkills",
  agents: "assistants:agentSkills",
};

export function SkillsPage({ form, setForm }: PageProps) {
  const { t } = useTranslation();
  const skills = useSkillStore((s) => s.skills);
  const [query, setQuery] = useState("");
  const q = query.trim().toLowerCase();
  const shown = q
    ? skills.filter((s) => [s.name, s.description ?? ""].some((f) => f.toLowerCase().includes(q)))
    : skills;
  const allEnabled = skills.filter((s) => s.is_enabled).map((s) => s.id);
  const shownEnabled = shown.filter((s) => s.is_enabled).map((s) => s.id);
  const toggle = (id: string, on: boolean) =>
    setForm({ skillIds: on ? [...form.skillIds, id] : form.skillIds.filter((x) => x !== id) });

  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-muted-foreground">{t("assistants:skillsDescription")}</p>
      {skills.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t("assistants:noSkillsAvailable")}</p>
      ) : (
        <>
          <input
            value={query}
            placeholder={t("common:search")}
            onChange={(e) => setQuery(e.target.value)}
            className={inputClass}
          />
          {allEnabled.length > 0 && (
            <SelectionButtons
              enabledIds={q ? shownEnabled : allEnabled}
              everyEnabled={allEnabled}
              selected={form.skillIds}
              onChange={(skillIds) => setForm({ skillIds })}
              enableLabel={q ? t("common:enableShown", { count: shownEnabled.length }) : t("assistants:enableAll")}
              disableLabel={q ? t("common:disableShown", { count: shownEnabled.length }) : t("assistants:disableAll")}
            />
          )}
          {shown.length === 0 ? (
            <p className="text-sm text-muted-foreground">{t("common:noResults")}</p>
          ) : (
            groupSkillsBySource(shown).map((g) => (
              <div key={g.source} className="flex flex-col gap-2">
                <h4 className="text-xs font-semibold text-muted-foreground">
                  {SKILL_HEADINGS[g.source] ? t(SKILL_HEADINGS[g.source]) : g.source}
                </h4>
                {g.skills.map((s) => (
                  <ToggleRow
                    key={s.id}
                    id={s.id}
                    icon={<Bot className="mt-0.5 size-4 text-muted-foreground" />}
                    name={s.name}
                    description={s.description}
                    extra={
                      s.required_tool_ids.length > 0
                        ? t("assistants:requiresTool", { count: s.required_tool_ids.length })
                        : null
                    }
                    enabled={s.is_enabled}
                    checked={form.skillIds.includes(s.id)}
                    onToggle={(on) => toggle(s.id, on)}
                    disabledTip={t("assistants:enableSkillInSettings")}
                  />
                ))}
              </div>
            ))
          )}
        </>
      )}
      {form.skillIds.length > 0 && (
        <p className="text-xs text-muted-foreground">
          {t("assistants:skillsSelected", { count: form.skillIds.length })}
        </p>
      )}
    </div>
  );
}

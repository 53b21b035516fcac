import { FolderOpen, RefreshCw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { SettingSwitch } from "@/components/ui/setting-switch";
import { Tooltip } from "@/components/ui/tooltip";
import { toastError } from "@/lib/errors";
import { useSkillStore } from "@/stores/skillStore";

/** Global skill switches and the folders scanned for skills. */
export function SkillsSection() {
  const { t } = useTranslation();
  const skills = useSkillStore((s) => s.skills);
  const sources = useSkillStore((s) => s.sources);
  const isLoading = useSkillStore((s) => s.isLoading);
  const error = useSkillStore((s) => s.error);
  const store = () => useSkillStore.getState();

  const setAll = (enabled: boolean) =>
    store()
      .setAllEnabled(enabled)
      .catch((e) => toastError(t("skills:failedToToggleSkill"), e));

  const sourceLabel = (source: string) => {
    const key = `settings:skillSourceLabels.${source}` as const;
    return ["user", "claude", "agents"].includes(source) ? t(key as "settings:skillSourceLabels.user") : source;
  };

  return (
    <section className="flex flex-col gap-4" data-testid="skills-section">
      <div className="flex flex-col gap-1">
        <p className="text-sm text-muted-foreground">{t("settings:skillsDescription")}</p>
        <p className="text-sm text-muted-foreground">{t("settings:skillsManagedInLibrary")}</p>
      </div>
      <div className="flex gap-2">
        {skills.length > 0 && (
          <>
            <Button
              variant="outline"
              size="sm"
              disabled={skills.every((s) => s.is_enabled)}
              onClick={() => void setAll(true)}
            >
              {t("settings:enableAll")}
            </Button>
            <Button
              variant="outline"
              size="sm"
              disabled={skills.every((s) => !s.is_enabled)}
              onClick={() => void setAll(false)}
            >
              {t("settings:disableAll")}
            </Button>
          </>
        )}
        <Button variant="outline" size="sm" disabled={isLoading} onClick={() => void store().scanSkills()}>
          <RefreshCw className={isLoading ? "size-4 animate-spin" : "size-4"} />
          {t("settings:rescan")}
        </Button>
      </div>
      {error && (
        <p role="alert" className="text-sm text-destructive">
          {error}
        </p>
      )}
      <div className="flex flex-col gap-2">
        <h3 className="text-sm font-medium">{t("settings:skillSources")}</h3>
        <p className="text-xs text-muted-foreground">{t("settings:skillSourcesDescription")}</p>
        <ul className="flex flex-col divide-y rounded-lg border">
          {sources
            .filter((s) => s.source !== "builtin")
            .map((s) => (
              <li key={s.source} className="flex items-center gap-3 px-4 py-3" data-skill-source={s.source}>
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2 text-sm font-medium">
                    {sourceLabel(s.source)}
                    {s.enabled && (
                      <span className="text-xs font-normal text-muted-foreground">
                        {t("settings:skillCount", { count: skills.filter((k) => k.source === s.source).length })}
                      </span>
                    )}
                  </div>
                  <div className="truncate font-mono text-xs text-muted-foreground">{s.path}</div>
                  <div className="text-xs text-muted-foreground">
                    {s.synced ? t("settings:skillSourceSynced") : t("settings:skillSourceLocal")}
                  </div>
                </div>
                {s.enabled && (
                  <Tooltip content={t("settings:openDirectory")}>
                    <Button
                      variant="ghost"
                      size="icon"
                      aria-label={t("settings:openDirectory")}
                      onClick={() => void store().openSourceDirectory(s.source)}
                    >
                      <FolderOpen className="size-4" />
                    </Button>
                  </Tooltip>
                )}
                {s.always_on ? (
                  <Tooltip content={t("settings:alwaysEnabled")}>
                    <span>
                      <SettingSwitch checked disabled aria-label={sourceLabel(s.source)} />
                    </span>
                  </Tooltip>
                ) : (
                  <SettingSwitch
                    checked={s.enabled}
                    aria-label={sourceLabel(s.source)}
                    onCheckedChange={(v) =>
                      void store()
                        .setSourceEnabled(s.source, v)
                        .catch((e) => toastError(t("common:error"), e))
                    }
                  />
                )}
              </li>
            ))}
        </ul>
      </div>
    </section>
  );
}

import { ChevronDown, Sparkles } from "lucide-react";
import { Collapsible as C } from "radix-ui";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { MenuItem } from "@/components/ui/menu";
import { RowMenu } from "@/components/ui/row-menu";
import { errorMessage, toastError } from "@/lib/errors";
import { filterGroups, normalizeQuery } from "@/lib/listFilter";
import { logger } from "@/lib/logger";
import { groupBySource, isOnDevice } from "@/lib/skills";
import type { Skill } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useSkillStore } from "@/stores/skillStore";
import { toggleSkillAction } from "./skillActions";
import { useSourceLabel } from "./useSourceLabel";

/** The library's skills, grouped by where they come from. */
export function SkillList({ filter }: { filter: string }) {
  const { t } = useTranslation();
  const skills = useSkillStore((s) => s.skills);
  const selected = useSkillStore((s) => s.selectedSkillId);
  const error = useSkillStore((s) => s.error);
  const label = useSourceLabel();

  const groups = filterGroups(
    groupBySource(skills).map((g) => ({ name: label(g.source), items: g.skills })),
    filter,
    (s) => [s.name, s.description, s.path],
  );
  const shown = groups.flatMap((g) => g.items);
  const filtered = normalizeQuery(filter) !== "";

  const setShown = (enabled: boolean) =>
    useSkillStore
      .getState()
      .setEnabledForIds(
        shown.map((s) => s.id),
        enabled,
      )
      .catch((e) => {
        logger.error("Failed to bulk update skills:", errorMessage(e));
        toastError(t("skills:failedToToggleSkill"), e);
      });

  if (skills.length === 0) {
    return (
      <div className="flex flex-col items-center gap-1 px-4 py-10 text-center" data-testid="skill-list">
        {error && (
          <p role="alert" className="mb-2 text-sm text-destructive">
            {error}
          </p>
        )}
        <p className="text-sm font-medium">{t("skills:noSkills")}</p>
        <p className="text-xs text-muted-foreground">{t("skills:noSkillsDescription")}</p>
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-2 p-2" data-testid="skill-list">
      {error && (
        <p role="alert" className="px-3 text-sm text-destructive">
          {error}
        </p>
      )}
      {shown.length > 0 && (
        <div className="flex gap-2 px-3">
          <Button
            variant="outline"
            size="sm"
            disabled={shown.every((s) => s.is_enabled)}
            onClick={() => void setShown(true)}
          >
            {filtered ? t("skills:enableShown", { count: shown.length }) : t("settings:enableAll")}
          </Button>
          <Button
            variant="outline"
            size="sm"
            disabled={shown.every((s) => !s.is_enabled)}
            onClick={() => void setShown(false)}
          >
            {filtered ? t("skills:disableShown", { count: shown.length }) : t("settings:disableAll")}
          </Button>
        </div>
      )}
      {groups.map((g) => (
        <C.Root key={g.name} defaultOpen className="flex flex-col">
          <C.Trigger className="group flex items-center gap-1 px-3 py-1 text-xs font-semibold text-muted-foreground">
            <ChevronDown className="size-3 transition-transform group-data-[state=closed]:-rotate-90" />
            {g.name}
            <span className="font-normal">{g.items.length}</span>
          </C.Trigger>
          <C.Content>
            {g.items.map((s) => (
              <SkillRow key={s.id} skill={s} selected={selected === s.id} />
            ))}
          </C.Content>
        </C.Root>
      ))}
    </div>
  );
}

function SkillRow({ skill, selected }: { skill: Skill; selected: boolean }) {
  const { t } = useTranslation();
  const select = () => useSkillStore.getState().selectSkill(skill.id);
  return (
    <div
      role="button"
      tabIndex={0}
      data-skill-id={skill.id}
      data-skill-name={skill.name}
      aria-current={selected || undefined}
      onClick={select}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          select();
        }
      }}
      className={cn(
        "group flex cursor-pointer items-start gap-2 rounded-md px-3 py-2 hover:bg-sidebar-accent",
        selected && "bg-sidebar-accent",
      )}
    >
      <span className="mt-0.5 w-4 shrink-0 text-center text-sm">
        {skill.icon ? skill.icon : <Sparkles className="size-4 text-muted-foreground" />}
      </span>
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="flex items-center gap-2 text-sm font-medium">
          <span className="truncate">{skill.name}</span>
          {!isOnDevice(skill) && (
            <span className="rounded bg-muted px-1.5 text-[10px] text-muted-foreground">
              {t("skills:notOnThisDevice")}
            </span>
          )}
          {!skill.is_enabled && (
            <span className="rounded bg-muted px-1.5 text-[10px] text-muted-foreground">{t("skills:disabled")}</span>
          )}
        </span>
        {skill.description && <span className="truncate text-xs text-muted-foreground">{skill.description}</span>}
      </div>
      <RowMenu label={t("sidebar:moreActions")}>
        <MenuItem onSelect={() => void toggleSkillAction(skill.id)}>
          {skill.is_enabled ? t("skills:disable") : t("skills:enable")}
        </MenuItem>
      </RowMenu>
    </div>
  );
}

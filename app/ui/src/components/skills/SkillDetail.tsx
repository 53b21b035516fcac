import { useEffect, useState, type ReactNode } from "react";
import { MoreHorizontal, Sparkles } from "lucide-react";
import { DropdownMenu as DM } from "radix-ui";
import { useTranslation } from "react-i18next";
import { AlertConfirm } from "@/components/ui/alert-confirm";
import { Button } from "@/components/ui/button";
import { MenuContent, MenuItem } from "@/components/ui/menu";
import { errorMessage } from "@/lib/errors";
import { formatSize, isEditable, isLongPreview, isOnDevice, isSynced, PREVIEW_LINES } from "@/lib/skills";
import type { Skill } from "@/lib/types";
import { useSkillStore } from "@/stores/skillStore";
import { deleteSkillAction, openSkillFolderAction, toggleSkillAction } from "./skillActions";
import { SkillEditorDialog } from "./SkillEditorDialog";
import { useSourceLabel } from "./useSourceLabel";

type Primary = "enable" | "edit" | "open" | null;

/** The one action offered beside the title: enable a disabled skill, else edit it, else open its folder. */
export function primaryAction(skill: Skill): Primary {
  if (!skill.is_enabled) return "enable";
  if (isEditable(skill) && isOnDevice(skill)) return "edit";
  if (isOnDevice(skill)) return "open";
  return null;
}

const Badge = ({ children }: { children: ReactNode }) => (
  <span className="rounded border px-1.5 py-0.5 text-[11px] text-muted-foreground">{children}</span>
);

/** The selected skill's page: its state, SKILL.md, details and files. */
export function SkillDetail() {
  const skill = useSkillStore((s) => s.skills.find((k) => k.id === s.selectedSkillId) ?? null);
  if (!skill) return null;
  return <SkillPage key={skill.id} skill={skill} />;
}

function SkillPage({ skill }: { skill: Skill }) {
  const { t } = useTranslation();
  const label = useSourceLabel();
  const [editing, setEditing] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const onDevice = isOnDevice(skill);
  const editable = isEditable(skill);
  const primary = primaryAction(skill);

  const offered = !skill.is_enabled
    ? t("skills:offeredNoDisabled")
    : skill.allow_model_invocation
      ? t("skills:offeredYes")
      : t("skills:offeredNoOptOut");

  return (
    <div
      className="flex min-h-0 flex-1 flex-col overflow-y-auto p-6"
      data-testid="skill-detail"
      data-skill-id={skill.id}
    >
      <header className="flex items-start gap-3">
        <span className="text-2xl">
          {skill.icon ? skill.icon : <Sparkles className="size-7 text-muted-foreground" />}
        </span>
        <div className="min-w-0 flex-1">
          <h2 className="text-lg font-semibold">{skill.name}</h2>
          {skill.description && <p className="text-sm text-muted-foreground">{skill.description}</p>}
          <div className="mt-2 flex flex-wrap gap-1.5">
            <Badge>{label(skill.source)}</Badge>
            <Badge>{isSynced(skill) ? t("skills:synced") : t("skills:thisDeviceOnly")}</Badge>
            {!onDevice && <Badge>{t("skills:notOnThisDevice")}</Badge>}
            {!skill.is_enabled && <Badge>{t("skills:disabled")}</Badge>}
            {!skill.allow_model_invocation && <Badge>{t("skills:hiddenFromModel")}</Badge>}
          </div>
        </div>
        {primary === "enable" && <Button onClick={() => void toggleSkillAction(skill.id)}>{t("skills:enable")}</Button>}
        {primary === "edit" && <Button onClick={() => setEditing(true)}>{t("common:edit")}</Button>}
        {primary === "open" && (
          <Button variant="outline" onClick={() => void openSkillFolderAction(skill.id)}>
            {t("skills:openFolder")}
          </Button>
        )}
        <DM.Root>
          <DM.Trigger asChild>
            <Button variant="ghost" size="icon" aria-label={t("sidebar:moreActions")}>
              <MoreHorizontal className="size-4" />
            </Button>
          </DM.Trigger>
          <MenuContent className="min-w-40">
            {editable && onDevice && primary !== "edit" && (
              <MenuItem onSelect={() => setEditing(true)}>{t("common:edit")}</MenuItem>
            )}
            {onDevice && primary !== "open" && (
              <MenuItem onSelect={() => void openSkillFolderAction(skill.id)}>{t("skills:openFolder")}</MenuItem>
            )}
            {skill.is_enabled && (
              <MenuItem onSelect={() => void toggleSkillAction(skill.id)}>{t("skills:disable")}</MenuItem>
            )}
            {editable && (
              <MenuItem destructive onSelect={() => setConfirmDelete(true)}>
                {t("skills:delete")}
              </MenuItem>
            )}
          </MenuContent>
        </DM.Root>
      </header>

      <section className="mt-6 flex flex-col gap-2">
        <h3 className="text-sm font-semibold">SKILL.md</h3>
        {onDevice ? (
          <>
            {!editable && <p className="text-xs text-muted-foreground">{t("skills:readOnlyHint")}</p>}
            <SkillContent skill={skill} />
          </>
        ) : (
          <p className="text-sm text-muted-foreground">{t("skills:notOnThisDeviceDescription")}</p>
        )}
      </section>

      <section className="mt-6 flex flex-col gap-2">
        <h3 className="text-sm font-semibold">{t("skills:details")}</h3>
        <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm">
          <dt className="text-muted-foreground">{t("skills:source")}</dt>
          <dd>{label(skill.source)}</dd>
          <dt className="text-muted-foreground">{t("skills:folder")}</dt>
          <dd className="font-mono text-xs break-all">{skill.local_path || skill.path}</dd>
          {skill.required_tool_ids.length > 0 && (
            <>
              <dt className="text-muted-foreground">{t("skills:requiredTools")}</dt>
              <dd>{skill.required_tool_ids.join(", ")}</dd>
            </>
          )}
          <dt className="text-muted-foreground">{t("skills:offeredToModel")}</dt>
          <dd data-testid="skill-offered">{offered}</dd>
        </dl>
      </section>

      {skill.files_manifest.length > 0 && (
        <section className="mt-6 flex flex-col gap-2">
          <h3 className="text-sm font-semibold">
            {t("skills:files")} · {t("skills:fileCount", { count: skill.files_manifest.length })}
          </h3>
          <ul className="flex flex-col gap-0.5 text-sm">
            {skill.files_manifest.map((f) => (
              <li key={f.path} className="flex justify-between gap-4 font-mono text-xs">
                <span className="truncate">{f.path}</span>
                <span className="text-muted-foreground">{formatSize(f.size)}</span>
              </li>
            ))}
          </ul>
        </section>
      )}

      <SkillEditorDialog open={editing} onOpenChange={setEditing} skill={skill} />
      <AlertConfirm
        open={confirmDelete}
        title={t("skills:deleteTitle", { name: skill.name })}
        description={t("skills:deleteDescription")}
        confirmLabel={t("skills:delete")}
        destructive
        onConfirm={() => {
          setConfirmDelete(false);
          void deleteSkillAction(skill.id);
        }}
        onCancel={() => setConfirmDelete(false)}
      />
    </div>
  );
}

function SkillContent({ skill }: { skill: Skill }) {
  const { t } = useTranslation();
  // The answer for one version of the file; another version shows as loading until its answer.
  const version = `${skill.id}:${skill.content_hash ?? ""}`;
  const [answer, setAnswer] = useState<{ version: string; text: string | null; error: string | null } | null>(null);
  const [expanded, setExpanded] = useState(false);

  // Re-read whenever the file's content changes on disk.
  useEffect(() => {
    let live = true;
    useSkillStore
      .getState()
      .readSkillContent(skill.id)
      .then(
        (text) => live && setAnswer({ version, text, error: null }),
        (e) => live && setAnswer({ version, text: null, error: errorMessage(e) }),
      );
    return () => {
      live = false;
    };
  }, [skill.id, version]);

  const state = answer?.version === version ? answer : { text: null, error: null };
  if (state.error) {
    return (
      <p role="alert" className="text-sm text-destructive">
        {state.error}
      </p>
    );
  }
  if (state.text === null) return <p className="text-sm text-muted-foreground">{t("skills:loadingContent")}</p>;
  const long = isLongPreview(state.text);
  const shown = long && !expanded ? state.text.split("\n").slice(0, PREVIEW_LINES).join("\n") : state.text;
  return (
    <div className="flex flex-col gap-1">
      <pre
        className="overflow-x-auto rounded-md bg-muted p-3 font-mono text-xs whitespace-pre-wrap"
        data-testid="skill-content"
      >
        {shown}
      </pre>
      {long && (
        <button
          type="button"
          className="self-start text-xs text-primary hover:underline"
          onClick={() => setExpanded((v) => !v)}
        >
          {expanded ? t("skills:showLess") : t("skills:showMore")}
        </button>
      )}
    </div>
  );
}

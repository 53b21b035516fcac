import { useEffect, useState } from "react";
import { RefreshCw } from "lucide-react";
import { toast } from "sonner";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { errorMessage } from "@/lib/errors";
import { isValidFolderName } from "@/lib/skills";
import type { Skill } from "@/lib/types";
import { useSkillStore } from "@/stores/skillStore";

const DEFAULT_NAME = "my-skill";

export interface SkillEditorDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  /** The skill to edit; absent to create one. */
  skill?: Skill | null;
  onCreated?(skill: Skill): void;
}

/** Creates a skill in the program's own folder, or edits one's SKILL.md. */
export function SkillEditorDialog({ open, onOpenChange, skill, onCreated }: SkillEditorDialogProps) {
  const { t } = useTranslation();
  const editing = !!skill;
  const template = (name: string) =>
    t("skills:template", { name: name.trim() || DEFAULT_NAME, interpolation: { escapeValue: false } });
  const [folder, setFolder] = useState("");
  const [content, setContent] = useState("");
  // Until the user types in the content, it follows the folder name.
  const [contentTouched, setContentTouched] = useState(false);
  const [loaded, setLoaded] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  // Each opening starts afresh: the template for a new skill, or the skill's file as read now.
  const key = open ? (skill?.id ?? "new") : null;
  const [openedFor, setOpenedFor] = useState<string | null>(null);
  if (key !== openedFor) {
    setOpenedFor(key);
    setError(null);
    setSaving(false);
    setContentTouched(false);
    setFolder("");
    setLoaded(null);
    setLoading(!!skill && open);
    setContent(skill ? "" : template(""));
  }

  // Keyed by id: a reloaded list must not overwrite what the user is typing.
  const skillId = skill?.id;
  useEffect(() => {
    if (!open || !skillId) return;
    let live = true;
    useSkillStore
      .getState()
      .readSkillContent(skillId)
      .then(
        (text) => {
          if (!live) return;
          setLoaded(text);
          setContent(text);
        },
        (e) => live && setError(errorMessage(e)),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [open, skillId]);

  const folderInvalid = folder !== "" && !isValidFolderName(folder);
  const canSave = editing
    ? loaded !== null && content !== loaded && content.trim() !== ""
    : isValidFolderName(folder) && content.trim() !== "";

  const save = async () => {
    if (!content.trim()) return setError(t("skills:contentRequired"));
    if (!editing && !isValidFolderName(folder)) return setError(t("skills:folderNameInvalid"));
    setSaving(true);
    setError(null);
    try {
      if (skill) {
        await useSkillStore.getState().saveSkillContent(skill.id, content);
        toast.success(t("skills:saved"));
      } else {
        const created = await useSkillStore.getState().createSkill(folder.trim(), content);
        toast.success(t("skills:created"));
        onCreated?.(created);
      }
      onOpenChange(false);
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !saving && onOpenChange(o)}
      title={editing ? t("skills:editSkill") : t("skills:newSkill")}
      description={editing ? t("skills:editSkillDescription") : t("skills:newSkillDescription")}
      className="max-w-2xl"
    >
      <form
        className="flex flex-col gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        {!editing && (
          <div className="flex flex-col gap-1.5">
            <label htmlFor="skill-folder" className="text-sm font-medium">
              {t("skills:folderName")}
            </label>
            <input
              id="skill-folder"
              className="h-9 rounded-md border border-input bg-background px-3 font-mono text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
              placeholder={DEFAULT_NAME}
              value={folder}
              onChange={(e) => {
                setFolder(e.target.value);
                if (!contentTouched) setContent(template(e.target.value));
              }}
            />
            <p className={folderInvalid ? "text-xs text-destructive" : "text-xs text-muted-foreground"}>
              {folderInvalid ? t("skills:folderNameInvalid") : t("skills:folderNameHelp")}
            </p>
          </div>
        )}
        <div className="flex flex-col gap-1.5">
          <label htmlFor="skill-content" className="text-sm font-medium">
            SKILL.md
          </label>
          {loading ? (
            <p className="text-sm text-muted-foreground">{t("skills:loadingContent")}</p>
          ) : (
            <textarea
              id="skill-content"
              className="min-h-72 rounded-md border border-input bg-background px-3 py-2 font-mono text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
              value={content}
              onChange={(e) => {
                setContent(e.target.value);
                setContentTouched(true);
              }}
            />
          )}
        </div>
        {error && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <Button variant="outline" disabled={saving} onClick={() => onOpenChange(false)}>
            {t("skills:cancel")}
          </Button>
          <Button type="submit" disabled={!canSave || saving}>
            {saving && <RefreshCw className="size-4 animate-spin" />}
            {editing ? t("skills:save") : t("skills:create")}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

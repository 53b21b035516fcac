// The prompt editor: a new prompt, or the changes to one.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Prompt } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { usePromptStore } from "@/stores/promptStore";
import { inputClass, NameComboBox, textareaClass } from "./parts";

interface Form {
  name: string;
  isSystem: boolean;
  category: string;
  description: string;
  content: string;
}

const formFor = (p: Prompt | null): Form => ({
  name: p?.name ?? "",
  isSystem: p?.is_system ?? true,
  category: p?.category ?? "",
  description: p?.description ?? "",
  content: p?.content ?? "",
});

export function PromptDialog({
  open,
  prompt,
  onOpenChange,
}: {
  open: boolean;
  /** The prompt being edited, or null for a new one. */
  prompt: Prompt | null;
  onOpenChange(open: boolean): void;
}) {
  const { t } = useTranslation();
  const prompts = usePromptStore((s) => s.prompts);
  const [form, setForm] = useState<Form>(() => formFor(prompt));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // Every opening starts from the prompt as stored.
  const [filledFor, setFilledFor] = useState<string | null>(null);
  const key = open ? (prompt?.id ?? "new") : null;
  if (key !== filledFor) {
    setFilledFor(key);
    if (key) {
      setForm(formFor(prompt));
      setError(null);
    }
  }
  const set = <K extends keyof Form>(k: K, v: Form[K]) => setForm((f) => ({ ...f, [k]: v }));

  const save = async () => {
    if (!form.name.trim()) return setError(t("prompts:nameIsRequired"));
    if (!form.content.trim()) return setError(t("prompts:contentIsRequired"));
    const req = {
      name: form.name.trim(),
      content: form.content.trim(),
      description: form.description.trim() || null,
      category: form.category.trim() || null,
      is_system: form.isSystem,
    };
    setSaving(true);
    setError(null);
    try {
      if (prompt) await usePromptStore.getState().updatePrompt(prompt.id, req);
      else await usePromptStore.getState().createPrompt(req);
      onOpenChange(false);
    } catch (e) {
      logger.error("Failed to save prompt:", errorMessage(e));
      setError(errorMessage(e));
    } finally {
      setSaving(false);
    }
  };

  const label = (text: string, required = false) => (
    <span className="text-sm font-medium">
      {text}
      {required && " *"}
    </span>
  );

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t(prompt ? "prompts:editPrompt" : "prompts:newPrompt")}
      description={t(prompt ? "prompts:editPromptDescription" : "prompts:newPromptDescription")}
      className="max-w-2xl"
    >
      <form
        className="flex flex-col gap-4"
        data-testid="prompt-dialog"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        {error && (
          <p className="rounded-md bg-destructive/10 px-3 py-2 text-sm text-destructive" role="alert">
            {error}
          </p>
        )}
        <label className="flex flex-col gap-1.5">
          {label(t("prompts:promptName"), true)}
          <input
            className={inputClass}
            value={form.name}
            placeholder={t("prompts:promptNamePlaceholder")}
            onChange={(e) => set("name", e.target.value)}
          />
        </label>
        <div className="flex flex-col gap-1.5">
          {label(t("prompts:promptType"), true)}
          <div role="radiogroup" aria-label={t("prompts:promptType")} className="flex gap-2">
            {[true, false].map((system) => (
              <button
                key={String(system)}
                type="button"
                role="radio"
                aria-checked={form.isSystem === system}
                onClick={() => set("isSystem", system)}
                className={cn(
                  "rounded-md border px-3 py-1.5 text-sm hover:bg-accent",
                  form.isSystem === system && "border-primary bg-accent",
                )}
              >
                {t(system ? "prompts:systemPrompt" : "prompts:userPrompt")}
              </button>
            ))}
          </div>
          <p className="text-xs text-muted-foreground">
            {t(form.isSystem ? "prompts:willBeUsedAsSystemInstruction" : "prompts:willBeUsedAsUserMessage")}
          </p>
        </div>
        <div className="flex flex-col gap-1.5">
          {label(t("prompts:category"))}
          <NameComboBox
            name="prompt-category"
            value={form.category}
            options={prompts.map((p) => p.category ?? "").filter(Boolean)}
            onChange={(v) => set("category", v)}
            emptyLabel={t("prompts:selectCategory")}
            searchPlaceholder={t("prompts:searchOrTypeNewCategory")}
            createLabel={(name) => t("prompts:createNewCategory", { name })}
            typeHint={t("prompts:typeToCreateCategory")}
          />
          <p className="text-xs text-muted-foreground">{t("prompts:organizeByCategory")}</p>
        </div>
        <label className="flex flex-col gap-1.5">
          {label(t("common:description"))}
          <input
            className={inputClass}
            value={form.description}
            placeholder={t("prompts:descriptionPlaceholder")}
            onChange={(e) => set("description", e.target.value)}
          />
        </label>
        <label className="flex flex-col gap-1.5">
          {label(t("prompts:promptContent"), true)}
          <textarea
            rows={10}
            className={textareaClass}
            value={form.content}
            placeholder={t("prompts:contentPlaceholder")}
            onChange={(e) => set("content", e.target.value)}
          />
          <span className="text-xs text-muted-foreground">{t("prompts:contentHelp")}</span>
        </label>
        <div className="flex justify-end gap-2">
          <Button variant="outline" disabled={saving} onClick={() => onOpenChange(false)}>
            {t("prompts:cancel")}
          </Button>
          <Button type="submit" disabled={saving}>
            {saving ? t("common:saving") : t(prompt ? "common:saveChanges" : "prompts:createPrompt")}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

/** The prompt editor as the layout mounts it, following the library view's editing target. */
export function PromptDialogHost() {
  const editing = useLibraryViewStore((s) => s.promptEditing);
  return (
    <PromptDialog
      open={editing !== null}
      prompt={editing === "new" ? null : editing}
      onOpenChange={(o) => !o && useLibraryViewStore.getState().editPrompt(null)}
    />
  );
}

// The assistant editor's prompts page: a system prompt and a prompt prepended to user messages, each chosen or written.
import { memo, useCallback, useMemo, useState } from "react";
import { Check } from "lucide-react";
import { useTranslation } from "react-i18next";
import { type EditorPromptMode } from "@/lib/library";
import type { Prompt } from "@/lib/types";
import { cn } from "@/lib/utils";
import { usePromptStore } from "@/stores/promptStore";
import { textareaClass } from "./parts";
import { Field, type PageProps, type PromptChoice } from "./assistantEditorParts";

const PromptPicker = memo(function PromptPicker({
  prompts,
  selected,
  onPick,
}: {
  prompts: Prompt[];
  selected: string | null;
  onPick(p: Prompt): void;
}) {
  const { t } = useTranslation();
  const [query, setQuery] = useState("");
  const q = query.trim().toLowerCase();
  const shown = q
    ? prompts.filter((p) => [p.name, p.content, p.description ?? ""].some((f) => f.toLowerCase().includes(q)))
    : prompts;
  return (
    <div className="flex flex-col gap-1 rounded-md border p-1">
      <input
        value={query}
        placeholder={t("assistants:searchPrompts")}
        onChange={(e) => setQuery(e.target.value)}
        className="h-8 rounded-sm border-b bg-transparent px-2 text-sm outline-none"
      />
      <div className="max-h-40 overflow-y-auto">
        {shown.length === 0 ? (
          <p className="px-2 py-1.5 text-xs text-muted-foreground">{t("assistants:noPromptsFound")}</p>
        ) : (
          shown.map((p) => (
            <button
              key={p.id}
              type="button"
              data-pick-prompt={p.id}
              onClick={() => onPick(p)}
              className="flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left text-sm hover:bg-accent"
            >
              <Check className={cn("size-4 shrink-0", p.id !== selected && "invisible")} />
              <span className="truncate">{p.name}</span>
            </button>
          ))
        )}
      </div>
    </div>
  );
});

function ModeButtons({
  modes,
  value,
  onChange,
  name,
}: {
  modes: [EditorPromptMode, string][];
  value: EditorPromptMode;
  onChange(mode: EditorPromptMode): void;
  name: string;
}) {
  return (
    <div role="radiogroup" className="flex gap-2" data-prompt-modes={name}>
      {modes.map(([mode, label]) => (
        <button
          key={mode}
          type="button"
          role="radio"
          aria-checked={value === mode}
          data-mode={mode}
          onClick={() => onChange(mode)}
          className={cn(
            "rounded-md border px-3 py-1 text-sm hover:bg-accent",
            value === mode && "border-primary bg-accent",
          )}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export function PromptsPage({
  form,
  setForm,
  system,
  user,
  setChoice,
}: PageProps & {
  system: PromptChoice;
  user: PromptChoice;
  setChoice(which: "system" | "user", choice: PromptChoice): void;
}) {
  const { t } = useTranslation();
  const prompts = usePromptStore((s) => s.prompts);
  const systemPrompts = useMemo(() => prompts.filter((p) => p.is_system), [prompts]);
  const userPrompts = useMemo(() => prompts.filter((p) => !p.is_system), [prompts]);
  const pickSystem = useCallback(
    (p: Prompt) => {
      setChoice("system", { mode: "existing", promptId: p.id });
      setForm({ systemPrompt: p.content });
    },
    [setChoice, setForm],
  );
  const pickUser = useCallback(
    (p: Prompt) => {
      setChoice("user", { mode: "existing", promptId: p.id });
      setForm({ userPrompt: p.content });
    },
    [setChoice, setForm],
  );
  return (
    <>
      <Field label={t("assistants:systemPrompt")} note={t("assistants:definesBehavior")}>
        <ModeButtons
          name="system"
          value={system.mode}
          modes={[
            ["existing", t("assistants:selectExisting")],
            ["custom", t("assistants:custom")],
          ]}
          onChange={(mode) => setChoice("system", { mode, promptId: mode === "existing" ? system.promptId : null })}
        />
        {system.mode === "existing" && (
          <PromptPicker prompts={systemPrompts} selected={system.promptId} onPick={pickSystem} />
        )}
        <textarea
          data-field="system-prompt"
          rows={system.mode === "existing" ? 4 : 6}
          className={textareaClass}
          value={form.systemPrompt}
          onChange={(e) => setForm({ systemPrompt: e.target.value })}
        />
      </Field>
      <Field label={t("assistants:userPromptOptional")} note={t("assistants:prependedToUserMessages")}>
        <ModeButtons
          name="user"
          value={user.mode}
          modes={[
            ["none", t("assistants:none")],
            ["existing", t("assistants:selectExisting")],
            ["custom", t("assistants:custom")],
          ]}
          onChange={(mode) => {
            setChoice("user", { mode, promptId: null });
            if (mode === "none") setForm({ userPrompt: "" });
          }}
        />
        {user.mode === "existing" && <PromptPicker prompts={userPrompts} selected={user.promptId} onPick={pickUser} />}
        {user.mode !== "none" && (
          <textarea
            data-field="user-prompt"
            rows={user.mode === "existing" ? 3 : 4}
            className={textareaClass}
            value={form.userPrompt}
            onChange={(e) => setForm({ userPrompt: e.target.value })}
          />
        )}
      </Field>
    </>
  );
}

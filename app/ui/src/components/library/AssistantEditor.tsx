// The assistant editor: a new assistant with a random identity, or the changes to one, over five
// pages (general, prompts, model, tools, skills).
import { memo, useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { Bot, Check, ChevronRight, Wrench } from "lucide-react";
import { Dialog as D } from "radix-ui";
import { X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { FEMALE_NAMES, MALE_NAMES } from "@/lib/assistantNames";
import { errorMessage } from "@/lib/errors";
import {
  DEFAULT_AVATAR_BG,
  formRequest,
  groupModels,
  groupSkillsBySource,
  initialModelId,
  initialPresetId,
  promptModeFor,
  randomIdentity,
  sameSet,
  type AssistantForm,
  type EditorPromptMode,
} from "@/lib/library";
import { logger } from "@/lib/logger";
import { presetSummary } from "@/lib/presetForm";
import type { Assistant, Prompt } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useAssistantStore } from "@/stores/assistantStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { useMcpStore } from "@/stores/mcpStore";
import { useModelStore } from "@/stores/modelStore";
import { usePresetStore } from "@/stores/presetStore";
import { usePromptStore } from "@/stores/promptStore";
import { useSkillStore } from "@/stores/skillStore";
import { inputClass, NameComboBox, textareaClass } from "./parts";

const PAGES = ["general", "prompts", "model", "tools", "skills"] as const;
type Page = (typeof PAGES)[number];
const PAGE_LABEL = {
  general: "common:general",
  prompts: "common:prompts",
  model: "common:model",
  tools: "common:tools",
  skills: "common:skills",
} as const;

interface PromptChoice {
  mode: EditorPromptMode;
  promptId: string | null;
}

/** The editor's working copy for an assistant, or for a new one. */
export function fillForm(
  editing: Assistant | null,
  prompts: Prompt[],
): {
  form: AssistantForm;
  system: PromptChoice;
  user: PromptChoice;
} {
  if (editing) {
    return {
      form: {
        name: editing.name,
        role: editing.role ?? "",
        description: editing.description ?? "",
        groupName: editing.group_name ?? "",
        systemPrompt: editing.system_prompt,
        userPrompt: editing.user_prompt ?? "",
        modelId: editing.model_id,
        presetId: editing.model_parameter_preset_id ?? null,
        toolIds: [...editing.tool_ids],
        skillIds: [...editing.skill_ids],
        avatarBg: editing.avatar_bg || DEFAULT_AVATAR_BG,
        avatarText: editing.avatar_text ?? "",
        isStarred: editing.is_starred,
      },
      system: promptModeFor(editing.system_prompt, prompts, true),
      user: promptModeFor(editing.user_prompt, prompts, false),
    };
  }
  const identity = randomIdentity(FEMALE_NAMES, MALE_NAMES);
  const models = useModelStore.getState().models;
  const conversations = useConversationStore.getState();
  return {
    form: {
      name: identity.name,
      role: "",
      description: "",
      groupName: "",
      systemPrompt: "You are a helpful AI assistant.",
      userPrompt: "",
      modelId: initialModelId(models, [
        useAssistantStore.getState().lastCreatedModelId,
        conversations.selectedModel?.id,
        conversations.selectedAssistant?.model_id,
      ]),
      presetId: initialPresetId(usePresetStore.getState().presets),
      toolIds: [],
      skillIds: [],
      avatarBg: identity.colour,
      avatarText: identity.emoji,
      isStarred: false,
    },
    system: { mode: "existing", promptId: null },
    user: { mode: "none", promptId: null },
  };
}

let loadedOnce = false;
/** What the editor needs loaded: models when none are, prompts, skills and presets once, tools always. */
function loadForEditor() {
  if (useModelStore.getState().models.length === 0) void useModelStore.getState().loadAll();
  if (!loadedOnce) {
    loadedOnce = true;
    void usePromptStore.getState().ensureLoaded();
    void useSkillStore.getState().loadSkills();
    void usePresetStore.getState().ensureLoaded();
  }
  void useMcpStore.getState().loadServers();
}

/** The editor as the layout mounts it, following the library view's editing target. */
export function AssistantEditorHost() {
  const editing = useLibraryViewStore((s) => s.assistantEditing);
  return (
    <AssistantEditor
      open={editing !== null}
      assistant={editing === "new" ? null : editing}
      onOpenChange={(o) => !o && useLibraryViewStore.getState().editAssistant(null)}
    />
  );
}

export function AssistantEditor({
  open,
  assistant,
  onOpenChange,
}: {
  open: boolean;
  assistant: Assistant | null;
  onOpenChange(open: boolean): void;
}) {
  const { t } = useTranslation();
  const prompts = usePromptStore((s) => s.prompts);
  const [page, setPage] = useState<Page>("general");
  const [state, setState] = useState(() => fillForm(assistant, prompts));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  // Every opening refills the working copy and starts on the first page.
  const [filledFor, setFilledFor] = useState<string | null>(null);
  const key = open ? (assistant?.id ?? "new") : null;
  if (key !== filledFor) {
    setFilledFor(key);
    if (key) {
      setState(fillForm(assistant, prompts));
      setPage("general");
      setError(null);
    }
  }
  useEffect(() => {
    if (open) loadForEditor();
  }, [open]);
  // Prompts that arrive after the opening decide the prompt modes of an assistant being edited.
  const [promptsSeen, setPromptsSeen] = useState(prompts);
  if (promptsSeen !== prompts) {
    setPromptsSeen(prompts);
    if (open && assistant) {
      setState((s) => ({
        ...s,
        system: s.system.mode === "custom" ? promptModeFor(assistant.system_prompt, prompts, true) : s.system,
        user: s.user.mode === "custom" ? promptModeFor(assistant.user_prompt, prompts, false) : s.user,
      }));
    }
  }

  const form = state.form;
  // Stable, so the pages' memoised lists are not drawn again while a field is typed in.
  const setForm = useCallback(
    (changes: Partial<AssistantForm>) => setState((s) => ({ ...s, form: { ...s.form, ...changes } })),
    [],
  );
  const setChoice = useCallback(
    (which: "system" | "user", c: PromptChoice) => setState((s) => ({ ...s, [which]: c })),
    [],
  );

  const save = async () => {
    if (!form.name.trim()) return setError(t("assistants:nameIsRequired"));
    if (!form.modelId) return setError(t("assistants:selectModelRequired"));
    setSaving(true);
    setError(null);
    try {
      const req = formRequest(form, assistant);
      if (assistant) await useAssistantStore.getState().updateAssistant(assistant.id, req);
      else await useAssistantStore.getState().createAssistant(req);
      onOpenChange(false);
    } catch (e) {
      logger.error("Failed to save assistant:", errorMessage(e));
      setError(errorMessage(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <D.Root open={open} onOpenChange={onOpenChange}>
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-50 bg-overlay" />
        <D.Content
          className="fixed top-1/2 left-1/2 z-50 flex h-[85vh] w-[min(960px,95vw)] -translate-x-1/2 -translate-y-1/2 overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-lg"
          data-testid="assistant-editor"
        >
          <nav className="flex w-44 shrink-0 flex-col gap-0.5 border-r bg-sidebar p-2">
            {PAGES.map((p) => (
              <button
                key={p}
                type="button"
                data-editor-page={p}
                aria-current={p === page ? "page" : undefined}
                onClick={() => setPage(p)}
                className={cn(
                  "rounded-md px-3 py-1.5 text-left text-sm hover:bg-sidebar-accent",
                  p === page && "bg-sidebar-accent font-medium",
                )}
              >
                {t(PAGE_LABEL[p])}
              </button>
            ))}
          </nav>
          <div className="flex min-w-0 flex-1 flex-col">
            <header className="flex shrink-0 flex-col gap-1 border-b px-5 py-3">
              <div className="flex items-center gap-1 text-sm">
                <D.Title className="text-muted-foreground">
                  {t(assistant ? "assistants:editAssistant" : "assistants:createAssistant")}
                </D.Title>
                <ChevronRight className="size-4 text-muted-foreground" />
                <span className="font-medium">{t(PAGE_LABEL[page])}</span>
                <D.Close className="ml-auto rounded-sm opacity-70 hover:opacity-100" aria-label={t("common:close")}>
                  <X className="size-4" />
                </D.Close>
              </div>
              <D.Description className="text-xs text-muted-foreground">
                {t(assistant ? "assistants:editDescription" : "assistants:createDescription")}
              </D.Description>
            </header>
            <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-5">
              {error && (
                <p className="rounded-md bg-destructive/10 px-3 py-2 text-sm text-destructive" role="alert">
                  {error}
                </p>
              )}
              {page === "general" && <GeneralPage form={form} setForm={setForm} />}
              {page === "prompts" && (
                <PromptsPage
                  form={form}
                  setForm={setForm}
                  system={state.system}
                  user={state.user}
                  setChoice={setChoice}
                />
              )}
              {page === "model" && <ModelPage form={form} setForm={setForm} />}
              {page === "tools" && <ToolsPage form={form} setForm={setForm} />}
              {page === "skills" && <SkillsPage form={form} setForm={setForm} />}
            </div>
            <footer className="flex justify-end gap-2 border-t px-5 py-3">
              <Button variant="outline" disabled={saving} onClick={() => onOpenChange(false)}>
                {t("assistants:cancel")}
              </Button>
              <Button disabled={saving} onClick={() => void save()} data-testid="assistant-save">
                {saving ? t("assistants:saving") : t(assistant ? "common:saveChanges" : "assistants:createAssistant")}
              </Button>
            </footer>
          </div>
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}

interface PageProps {
  form: AssistantForm;
  setForm(changes: Partial<AssistantForm>): void;
}

function Field({ label, note, children }: { label: string; note?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-sm font-medium">{label}</span>
      {children}
      {note && <span className="text-xs text-muted-foreground">{note}</span>}
    </div>
  );
}

function GeneralPage({ form, setForm }: PageProps) {
  const { t } = useTranslation();
  const assistants = useAssistantStore((s) => s.assistants);
  return (
    <>
      <Field label={`${t("assistants:assistantName")} *`}>
        <input
          className={inputClass}
          data-field="name"
          value={form.name}
          placeholder="e.g., Sam"
          onChange={(e) => setForm({ name: e.target.value })}
        />
      </Field>
      <Field label={t("assistants:role")}>
        <input
          className={inputClass}
          data-field="role"
          value={form.role}
          placeholder="e.g., Coding Expert"
          onChange={(e) => setForm({ role: e.target.value })}
        />
      </Field>
      <Field label={t("assistants:group")}>
        <NameComboBox
          name="assistant-group"
          value={form.groupName}
          options={assistants.map((a) => a.group_name ?? "").filter(Boolean)}
          onChange={(groupName) => setForm({ groupName })}
          emptyLabel={t("assistants:selectOrCreateGroup")}
          searchPlaceholder={t("assistants:searchOrTypeNewGroup")}
          createLabel={(name) => t("assistants:createNewGroup", { name })}
          typeHint={t("assistants:typeToCreateGroup")}
        />
      </Field>
      <Field label={t("assistants:assistantDescription")}>
        <input
          className={inputClass}
          value={form.description}
          placeholder={t("assistants:assistantDescriptionPlaceholder")}
          onChange={(e) => setForm({ description: e.target.value })}
        />
      </Field>
      <Field label={t("assistants:avatarEmoji")}>
        <input
          className={cn(inputClass, "w-40")}
          maxLength={10}
          value={form.avatarText}
          placeholder="🧑‍💼"
          onChange={(e) => setForm({ avatarText: e.target.value })}
        />
      </Field>
      <Field label={t("assistants:avatarBackground")}>
        <div className="flex items-center gap-2">
          <input
            type="color"
            aria-label={t("assistants:avatarBackground")}
            value={/^#[0-9a-fA-F]{6}$/.test(form.avatarBg) ? form.avatarBg : DEFAULT_AVATAR_BG}
            onChange={(e) => setForm({ avatarBg: e.target.value })}
            className="h-9 w-12 rounded-md border"
          />
          <input
            className={cn(inputClass, "w-40")}
            value={form.avatarBg}
            placeholder={DEFAULT_AVATAR_BG}
            onChange={(e) => setForm({ avatarBg: e.target.value })}
          />
        </div>
      </Field>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={form.isStarred} onChange={(e) => setForm({ isStarred: e.target.checked })} />
        {t("assistants:addToFavorites")}
      </label>
    </>
  );
}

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

function PromptsPage({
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

function ModelPage({ form, setForm }: PageProps) {
  const { t } = useTranslation();
  const models = useModelStore((s) => s.models);
  const providers = useModelStore((s) => s.providers);
  const presets = usePresetStore((s) => s.presets);
  const [query, setQuery] = useState("");
  const groups = groupModels(models, providers, query, t("assistants:unknownProvider"));
  const presetMissing = form.presetId !== null && !presets.some((p) => p.id === form.presetId);
  return (
    <>
      <Field label={t("assistants:model")} note={t("assistants:selectAiModel")}>
        <div className="flex flex-col gap-1 rounded-md border p-1">
          <input
            value={query}
            placeholder={t("assistants:searchModels")}
            onChange={(e) => setQuery(e.target.value)}
            className="h-8 rounded-sm border-b bg-transparent px-2 text-sm outline-none"
          />
          <div className="max-h-64 overflow-y-auto">
            {groups.length === 0 ? (
              <p className="px-2 py-1.5 text-xs text-muted-foreground">{t("assistants:noModelsFound")}</p>
            ) : (
              groups.map((g) => (
                <div key={g.provider}>
                  <p className="px-2 py-1 text-xs font-semibold text-muted-foreground">{g.provider}</p>
                  {g.models.map((m) => (
                    <button
                      key={m.id}
                      type="button"
                      data-pick-model={m.id}
                      aria-pressed={form.modelId === m.id}
                      onClick={() => setForm({ modelId: m.id })}
                      className="flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left text-sm hover:bg-accent"
                    >
                      <Check className={cn("size-4 shrink-0", form.modelId !== m.id && "invisible")} />
                      <span className="truncate">{m.name}</span>
                    </button>
                  ))}
                </div>
              ))
            )}
          </div>
        </div>
      </Field>
      <Field label={t("assistants:parameterPreset")} note={t("assistants:parameterPresetDescription")}>
        <select
          className={inputClass}
          data-field="preset"
          value={presetMissing ? "__missing" : (form.presetId ?? "")}
          onChange={(e) => setForm({ presetId: e.target.value || null })}
        >
          {presetMissing && (
            <option value="__missing" disabled>
              {t("assistants:presetUnavailable")}
            </option>
          )}
          {presets.map((p) => (
            <option key={p.id} value={p.id}>
              {p.is_default ? t("assistants:defaultPresetLabel", { name: p.name }) : p.name}
              {presetSummary(p) ? ` · ${presetSummary(p)}` : ""}
            </option>
          ))}
          <option value="">{t("assistants:noPreset")}</option>
        </select>
      </Field>
    </>
  );
}

function SelectionButtons({
  enabledIds,
  selected,
  onChange,
  enableLabel,
  disableLabel,
  everyEnabled,
}: {
  enabledIds: string[];
  selected: string[];
  onChange(ids: string[]): void;
  enableLabel: string;
  disableLabel: string;
  /** The globally enabled set, for "Reset to Global". */
  everyEnabled: string[];
}) {
  const { t } = useTranslation();
  const chosen = new Set(selected);
  const allOn = enabledIds.every((id) => chosen.has(id));
  const noneOn = !enabledIds.some((id) => chosen.has(id));
  return (
    <div className="flex flex-wrap gap-2">
      <Button
        size="sm"
        variant="outline"
        disabled={allOn}
        onClick={() => onChange([...new Set([...selected, ...enabledIds])])}
      >
        {enableLabel}
      </Button>
      <Button
        size="sm"
        variant="outline"
        disabled={noneOn}
        onClick={() => onChange(selected.filter((id) => !enabledIds.includes(id)))}
      >
        {disableLabel}
      </Button>
      {!sameSet(selected, everyEnabled) && (
        <Button size="sm" variant="ghost" onClick={() => onChange([...everyEnabled])}>
          {t("assistants:resetToGlobal")}
        </Button>
      )}
    </div>
  );
}

function ToggleRow({
  id,
  icon,
  name,
  description,
  extra,
  enabled,
  checked,
  onToggle,
  disabledTip,
}: {
  id: string;
  icon?: ReactNode;
  name: string;
  description?: string | null;
  extra?: string | null;
  enabled: boolean;
  checked: boolean;
  onToggle(on: boolean): void;
  disabledTip: string;
}) {
  const { t } = useTranslation();
  const toggle = (
    <input
      type="checkbox"
      role="switch"
      data-toggle={id}
      checked={enabled && checked}
      disabled={!enabled}
      onChange={(e) => onToggle(e.target.checked)}
      className="size-4 accent-primary"
    />
  );
  return (
    <div className="flex items-start gap-3 rounded-md border p-3">
      {icon}
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="text-sm font-medium">{name}</span>
        {description && <span className="text-xs text-muted-foreground">{description}</span>}
        {extra && <span className="truncate font-mono text-xs text-muted-foreground">{extra}</span>}
        {!enabled && <span className="text-xs text-amber-600">{t("assistants:disabledInSettings")}</span>}
      </div>
      {enabled ? toggle : <Tooltip content={disabledTip}>{<span>{toggle}</span>}</Tooltip>}
    </div>
  );
}

function ToolsPage({ form, setForm }: PageProps) {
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

const SKILL_HEADINGS: Record<
  string,
  "assistants:builtinSkills" | "assistants:userSkills" | "assistants:claudeSkills" | "assistants:agentSkills"
> = {
  builtin: "assistants:builtinSkills",
  user: "assistants:userSkills",
  claude: "assistants:claudeSkills",
  agents: "assistants:agentSkills",
};

function SkillsPage({ form, setForm }: PageProps) {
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

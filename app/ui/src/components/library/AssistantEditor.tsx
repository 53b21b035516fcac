// The assistant editor: a new assistant with a random identity, or the changes to one, over five
// pages (general, prompts, model, tools, skills).
import { useCallback, useEffect, useState } from "react";
import { ChevronRight } from "lucide-react";
import { Dialog as D } from "radix-ui";
import { X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { FEMALE_NAMES, MALE_NAMES } from "@/lib/assistantNames";
import { errorMessage } from "@/lib/errors";
import {
  DEFAULT_AVATAR_BG,
  formRequest,
  initialModelId,
  initialPresetId,
  promptModeFor,
  randomIdentity,
  type AssistantForm,
} from "@/lib/library";
import { logger } from "@/lib/logger";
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
import type { PromptChoice } from "./assistantEditorParts";
import { GeneralPage } from "./AssistantGeneralPage";
import { PromptsPage } from "./AssistantPromptsPage";
import { ModelPage } from "./AssistantModelPage";
import { ToolsPage } from "./AssistantToolsPage";
import { SkillsPage } from "./AssistantSkillsPage";

const PAGES = ["general", "prompts", "model", "tools", "skills"] as const;
type Page = (typeof PAGES)[number];
const PAGE_LABEL = {
  general: "common:general",
  prompts: "common:prompts",
  model: "common:model",
  tools: "common:tools",
  skills: "common:skills",
} as const;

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

// The composer's choice of model or assistant: a button with the current choice and a list of the
// live models by provider and the assistants.

import { Popover } from "radix-ui";
import { AlertTriangle, ChevronDown, Star } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AssistantHoverCard, Avatar, assistantAvatar, modelAvatar } from "@/components/ui/avatar";
import { toggleAssistantStar, toggleModelStar } from "@/lib/contactActions";
import { persona } from "@/lib/contacts";
import { cn } from "@/lib/utils";
import { useAssistantStore } from "@/stores/assistantStore";
import type { Assistant, Model, Provider } from "@/lib/types";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { getProviderReadiness, useModelStore, type ProviderReadiness } from "@/stores/modelStore";
import { useProviderSettingsStore } from "@/stores/providerSettingsStore";

/**
 * A model replacing an assistant takes the conversation back to the global tools and skills and
 * drops the preset the assistant brought.
 */
function chooseModel(model: Model) {
  const conversations = useConversationStore.getState();
  const previous = conversations.selectedAssistant;
  conversations.setSelectedModel(model);
  const id = conversations.currentConversation?.id;
  if (!previous || !id) return;
  const settings = useConversationSettingsStore.getState();
  void settings.resetToolsAndSkillsToGlobal(id).then(() => settings.clearInheritedPreset(id, previous));
}

/** An assistant brings its tools, skills and preset to the open conversation. */
function chooseAssistant(assistant: Assistant) {
  const conversations = useConversationStore.getState();
  conversations.setSelectedAssistant(assistant);
  const id = conversations.currentConversation?.id;
  if (id) void useConversationSettingsStore.getState().initSettingsFromAssistant(id, assistant);
}

/** Models grouped under their provider's name ("Unknown" for a provider that is gone). */
export function modelGroups(models: Model[], providers: Provider[], unknown: string): [string, Model[]][] {
  const groups = new Map<string, Model[]>();
  for (const m of models) {
    if (m.is_deleted) continue;
    const name = providers.find((p) => p.id === m.provider_id)?.name ?? unknown;
    groups.set(name, [...(groups.get(name) ?? []), m]);
  }
  return [...groups];
}

/** Assistants grouped under their group's name, those without one under `fallback`. */
export function assistantsByGroup(assistants: Assistant[], fallback: string): [string, Assistant[]][] {
  const groups = new Map<string, Assistant[]>();
  for (const a of assistants) {
    const name = a.group_name?.trim() || fallback;
    groups.set(name, [...(groups.get(name) ?? []), a]);
  }
  return [...groups];
}

/** What the selector offers when setup is incomplete: the way to a provider, or to its models. */
export function setupLabel(readiness: ProviderReadiness, t: (key: string, o?: object) => string): string | null {
  if (readiness.kind === "needsProvider") return t("chat:setupProvider");
  if (readiness.kind === "needsModels") return t("chat:addModelsFor", { provider: readiness.providerName });
  return null;
}

function StarToggle({ starred, onToggle }: { starred: boolean; onToggle: () => void }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      aria-label={starred ? t("sidebar:unstar") : t("sidebar:star")}
      aria-pressed={starred}
      className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
      onClick={onToggle}
      data-star-toggle
    >
      <Star className={cn("size-3.5", starred && "fill-current text-amber-500")} />
    </button>
  );
}

export function ModelSelector() {
  const { t } = useTranslation();
  const tr = t as (key: string, o?: object) => string;
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<"models" | "assistants">("models");
  const selectedModel = useConversationStore((s) => s.selectedModel);
  const selectedAssistant = useConversationStore((s) => s.selectedAssistant);
  const models = useModelStore((s) => s.models);
  const providers = useModelStore((s) => s.providers);
  const assistants = useAssistantStore((s) => s.assistants);
  const providerOf = (id: string) => providers.find((p) => p.id === id);
  const modelOf = (id: string) => models.find((m) => m.id === id);
  const readiness = getProviderReadiness(providers, models);
  const setup = setupLabel(readiness, tr);
  const openSetup = () => {
    setOpen(false);
    useProviderSettingsStore
      .getState()
      .openProviderSettings(readiness.kind === "needsModels" ? readiness.providerId : undefined);
  };

  let label: string;
  let avatar: ReactNode = null;
  let warn = false;
  if (selectedAssistant) {
    label = selectedAssistant.role ? `${selectedAssistant.name} - ${selectedAssistant.role}` : selectedAssistant.name;
    avatar = (
      <AssistantHoverCard assistant={selectedAssistant} model={modelOf(selectedAssistant.model_id)}>
        <Avatar {...assistantAvatar(selectedAssistant)} size={4} />
      </AssistantHoverCard>
    );
  } else if (selectedModel) {
    const p = providerOf(selectedModel.provider_id);
    label = p ? `${selectedModel.name} - ${p.name}` : selectedModel.name;
    avatar = <Avatar {...modelAvatar(selectedModel)} size={4} />;
  } else if (setup) {
    warn = true;
    label = setup;
  } else {
    label = t("chat:selectModelOrAssistant");
  }

  const groups = modelGroups(models, providers, t("chat:unknown"));

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <div className="inline-flex max-w-64 items-center gap-1">
        {avatar}
        <Popover.Trigger asChild>
          <button
            type="button"
            className="inline-flex min-w-0 items-center gap-1 rounded-md px-2 py-1 text-xs hover:bg-muted"
            data-model-selector
          >
            {warn && <AlertTriangle className="size-3.5 text-amber-600" />}
            <span className="truncate">{label}</span>
            <ChevronDown className="size-3" />
          </button>
        </Popover.Trigger>
      </div>
      <Popover.Portal>
        <Popover.Content
          side="top"
          align="start"
          className="z-50 w-80 rounded-md border bg-popover p-2 text-sm shadow-md"
        >
          <div className="mb-2 flex gap-1">
            {(["models", "assistants"] as const).map((k) => (
              <button
                key={k}
                type="button"
                className={cn("flex-1 rounded px-2 py-1 text-xs", tab === k ? "bg-muted font-medium" : "")}
                onClick={() => setTab(k)}
              >
                {t(`chat:${k}`)}
              </button>
            ))}
          </div>
          <div className="max-h-80 overflow-y-auto">
            {tab === "models" ? (
              groups.length === 0 ? (
                <div className="p-2 text-xs" data-selector-empty="models">
                  <p className="text-muted-foreground">{t("chat:noModelsAvailable")}</p>
                  {setup && (
                    <button
                      type="button"
                      className="mt-1 inline-flex items-center gap-1 underline"
                      onClick={openSetup}
                      data-selector-setup
                    >
                      <AlertTriangle className="size-3.5 text-amber-600" />
                      {setup}
                    </button>
                  )}
                </div>
              ) : (
                groups.map(([provider, list]) => (
                  <div key={provider} className="mb-1">
                    <p className="px-2 py-1 text-xs text-muted-foreground">{provider}</p>
                    {list.map((m) => (
                      <div key={m.id} className="flex items-center gap-1 rounded pr-1 hover:bg-muted">
                        <button
                          type="button"
                          role="option"
                          aria-selected={!selectedAssistant && selectedModel?.id === m.id}
                          data-model-option={m.model_id}
                          className="flex min-w-0 flex-1 items-center gap-2 px-2 py-1 text-left"
                          onClick={() => {
                            chooseModel(m);
                            setOpen(false);
                          }}
                        >
                          <Avatar {...modelAvatar(m)} size={5} />
                          <span className="truncate">{m.name}</span>
                        </button>
                        <StarToggle starred={m.is_starred} onToggle={() => void toggleModelStar(m)} />
                      </div>
                    ))}
                  </div>
                ))
              )
            ) : assistants.length === 0 ? (
              <p className="p-2 text-xs text-muted-foreground" data-selector-empty="assistants">
                {t("chat:noAssistantsAvailable")}
              </p>
            ) : (
              assistantsByGroup(assistants, t("chat:default")).map(([group, list]) => (
                <div key={group} className="mb-1">
                  <p className="px-2 py-1 text-xs text-muted-foreground">{group}</p>
                  {list.map((a) => {
                    const model = modelOf(a.model_id);
                    const role = persona(a);
                    return (
                      <div
                        key={a.id}
                        className="flex items-start gap-1 rounded pr-1 hover:bg-muted"
                        data-assistant-option={a.id}
                      >
                        <button
                          type="button"
                          className="flex min-w-0 flex-1 items-start gap-2 px-2 py-1 text-left"
                          onClick={() => {
                            chooseAssistant(a);
                            setOpen(false);
                          }}
                        >
                          <Avatar {...assistantAvatar(a)} size={6} />
                          <span className="min-w-0 flex-1">
                            <span className="block truncate">{a.name}</span>
                            {role && <span className="block truncate text-xs text-muted-foreground">{role}</span>}
                            {a.description && a.description !== role && (
                              <span className="block truncate text-xs text-muted-foreground">{a.description}</span>
                            )}
                            {model && (
                              <span className="flex items-center gap-1 text-xs text-muted-foreground">
                                <Avatar {...modelAvatar(model)} size={3} />
                                <span className="truncate">{model.name}</span>
                              </span>
                            )}
                          </span>
                        </button>
                        <StarToggle starred={a.is_starred} onToggle={() => void toggleAssistantStar(a)} />
                      </div>
                    );
                  })}
                </div>
              ))
            )}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

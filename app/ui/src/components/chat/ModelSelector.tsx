// The composer's choice of model or assistant: a button with the current choice and a list of the
// live models by provider and the assistants.

import { Popover } from "radix-ui";
import { AlertTriangle, ChevronDown } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";
import { useAssistantStore } from "@/stores/assistantStore";
import type { Assistant, Model } from "@/lib/types";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useModelStore } from "@/stores/modelStore";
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

export function ModelSelector() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<"models" | "assistants">("models");
  const selectedModel = useConversationStore((s) => s.selectedModel);
  const selectedAssistant = useConversationStore((s) => s.selectedAssistant);
  const models = useModelStore((s) => s.models);
  const providers = useModelStore((s) => s.providers);
  const assistants = useAssistantStore((s) => s.assistants);
  const live = models.filter((m) => !m.is_deleted && providers.some((p) => p.id === m.provider_id && p.is_enabled));
  const providerOf = (id: string) => providers.find((p) => p.id === id);

  const firstEnabled = providers
    .filter((p) => p.is_enabled)
    .sort((a, b) => a.created_at.localeCompare(b.created_at))[0];
  let label: string;
  let warn = false;
  if (selectedAssistant) {
    label = selectedAssistant.role ? `${selectedAssistant.name} - ${selectedAssistant.role}` : selectedAssistant.name;
  } else if (selectedModel) {
    const p = providerOf(selectedModel.provider_id);
    label = p ? `${selectedModel.name} - ${p.name}` : selectedModel.name;
  } else if (live.length === 0) {
    warn = true;
    label = firstEnabled ? t("chat:addModelsFor", { provider: firstEnabled.name }) : t("chat:setupProvider");
  } else {
    label = t("chat:selectModelOrAssistant");
  }

  const groups = new Map<string, typeof live>();
  for (const m of live) {
    const name = providerOf(m.provider_id)?.name ?? t("chat:unknown");
    groups.set(name, [...(groups.get(name) ?? []), m]);
  }

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button
          type="button"
          className="inline-flex max-w-64 items-center gap-1 rounded-md px-2 py-1 text-xs hover:bg-muted"
          data-model-selector
        >
          {warn && <AlertTriangle className="size-3.5 text-amber-600" />}
          <span className="truncate">{label}</span>
          <ChevronDown className="size-3" />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          side="top"
          align="start"
          className="z-50 w-72 rounded-md border bg-popover p-2 text-sm shadow-md"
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
          <div className="max-h-72 overflow-y-auto">
            {tab === "models" ? (
              live.length === 0 ? (
                <div className="p-2 text-xs">
                  <p className="text-muted-foreground">{t("chat:noModelsAvailable")}</p>
                  <button
                    type="button"
                    className="mt-1 underline"
                    onClick={() => {
                      setOpen(false);
                      useProviderSettingsStore.getState().openProviderSettings(firstEnabled?.id);
                    }}
                  >
                    {label}
                  </button>
                </div>
              ) : (
                [...groups].map(([provider, list]) => (
                  <div key={provider} className="mb-1">
                    <p className="px-2 py-1 text-xs text-muted-foreground">{provider}</p>
                    {list.map((m) => (
                      <button
                        key={m.id}
                        type="button"
                        role="option"
                        aria-selected={selectedModel?.id === m.id}
                        data-model-option={m.model_id}
                        className="block w-full rounded px-2 py-1 text-left hover:bg-muted"
                        onClick={() => {
                          chooseModel(m);
                          setOpen(false);
                        }}
                      >
                        {m.name}
                      </button>
                    ))}
                  </div>
                ))
              )
            ) : assistants.length === 0 ? (
              <p className="p-2 text-xs text-muted-foreground">{t("chat:noAssistantsAvailable")}</p>
            ) : (
              assistants.map((a) => (
                <button
                  key={a.id}
                  type="button"
                  className="block w-full rounded px-2 py-1 text-left hover:bg-muted"
                  onClick={() => {
                    chooseAssistant(a);
                    setOpen(false);
                  }}
                >
                  {a.name}
                  {a.role ? <span className="text-xs text-muted-foreground"> · {a.role}</span> : null}
                </button>
              ))
            )}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

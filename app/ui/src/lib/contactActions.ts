// What the contacts section does with a model or an assistant: start a chat with it, star it,
// remove it, duplicate it, move assistants between groups. The data changes go through the stores
// and commands that own them; this adds the toasts and the selection.

import i18n from "@/i18n";
import { invoke } from "./bridge";
import { assistantsToRename, renamedGroup } from "./contacts";
import { errorMessage, toastError } from "./errors";
import { logger } from "./logger";
import type { Assistant, Model } from "./types";
import { dispatchShowSection } from "./windowEvents";
import { useAssistantStore } from "@/stores/assistantStore";
import { useContactsStore } from "@/stores/contactsStore";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useModelStore } from "@/stores/modelStore";

/** The editable fields of an assistant, as its update takes them. */
export function assistantRequest(a: Assistant) {
  return {
    name: a.name,
    role: a.role ?? null,
    description: a.description ?? null,
    system_prompt: a.system_prompt,
    user_prompt: a.user_prompt ?? null,
    model_id: a.model_id,
    model_parameter_preset_id: a.model_parameter_preset_id ?? null,
    avatar_type: a.avatar_type,
    avatar_bg: a.avatar_bg ?? null,
    avatar_text: a.avatar_text ?? null,
    avatar_image_path: a.avatar_image_path ?? null,
    avatar_image_url: a.avatar_image_url ?? null,
    group_name: a.group_name ?? null,
    is_starred: a.is_starred,
  };
}

export async function startChatWithModel(modelId: string): Promise<void> {
  const model = useModelStore.getState().getModelById(modelId);
  if (!model) {
    logger.warn("Model not found:", modelId);
    return;
  }
  const conversations = useConversationStore.getState();
  const previousAssistant = conversations.selectedAssistant;
  try {
    const draft = await conversations.openDraftConversation();
    useConversationStore.getState().setSelectedModel(model);
    if (previousAssistant) {
      // The draft no longer speaks for the assistant: back to the global tools and no inherited preset.
      const settings = useConversationSettingsStore.getState();
      await settings.resetToolsAndSkillsToGlobal(draft.id);
      await settings.clearInheritedPreset(draft.id, previousAssistant);
    }
    dispatchShowSection("conversations");
  } catch (e) {
    toastError(i18n.t("messages:failedToSelectModel"), e);
  }
}

export async function startChatWithAssistant(assistantId: string): Promise<void> {
  const assistant = useAssistantStore.getState().assistants.find((a) => a.id === assistantId);
  if (!assistant) {
    logger.warn("Assistant not found:", assistantId);
    return;
  }
  try {
    const draft = await useConversationStore.getState().openDraftConversation();
    useConversationStore.getState().setSelectedAssistant(assistant);
    await useConversationSettingsStore.getState().initSettingsFromAssistant(draft.id, assistant);
    dispatchShowSection("conversations");
  } catch (e) {
    toastError(i18n.t("messages:failedToSelectAssistant"), e);
  }
}

export async function toggleModelStar(m: Model): Promise<void> {
  try {
    await useModelStore.getState().updateModel(m.id, {
      name: m.name,
      provider_id: m.provider_id,
      model_id: m.model_id,
      description: m.description ?? null,
      is_starred: !m.is_starred,
    });
  } catch (e) {
    logger.error("Failed to toggle star:", errorMessage(e));
  }
}

export async function toggleAssistantStar(a: Assistant): Promise<void> {
  try {
    await invoke("update_assistant", { id: a.id, req: { ...assistantRequest(a), is_starred: !a.is_starred } });
    await useAssistantStore.getState().loadAssistants();
  } catch (e) {
    logger.error("Failed to toggle star:", errorMessage(e));
  }
}

export async function removeModel(id: string): Promise<void> {
  const contacts = useContactsStore.getState();
  if (contacts.selected?.kind === "model" && contacts.selected.id === id) contacts.clearContact();
  try {
    await useModelStore.getState().deleteModel(id);
  } catch (e) {
    toastError(i18n.t("messages:failedToDeleteModel"), e);
  }
}

export async function deleteAssistant(id: string): Promise<void> {
  const contacts = useContactsStore.getState();
  if (contacts.selected?.kind === "assistant" && contacts.selected.id === id) contacts.clearContact();
  try {
    await invoke("delete_assistant", { id });
    await useAssistantStore.getState().loadAssistants();
  } catch (e) {
    toastError(i18n.t("messages:failedToDeleteAssistant"), e);
  }
}

/** Moves every assistant of `group` to the new name, one after another; the first failure stops. */
export async function renameAssistantGroup(group: string, input: string): Promise<void> {
  const target = renamedGroup(input);
  const assistants = useAssistantStore.getState().assistants;
  try {
    for (const a of assistantsToRename(assistants, group, target)) {
      await invoke("update_assistant", { id: a.id, req: { ...assistantRequest(a), group_name: target } });
    }
  } catch (e) {
    toastError(i18n.t("messages:failedToRenameAssistantGroup"), e);
  } finally {
    await useAssistantStore.getState().loadAssistants();
  }
}

export async function duplicateAssistant(a: Assistant): Promise<void> {
  try {
    const created = (await invoke("create_assistant", {
      req: {
        ...assistantRequest(a),
        name: i18n.t("sidebar:assistantCopyName", { name: a.name }),
        is_starred: false,
        tool_ids: [...a.tool_ids],
        skill_ids: [...a.skill_ids],
      },
    })) as Assistant;
    await useAssistantStore.getState().loadAssistants();
    useContactsStore.getState().selectContact("assistant", created.id);
  } catch (e) {
    toastError(i18n.t("messages:failedToDuplicateAssistant"), e);
  }
}

// What the contacts section does with a model or an assistant: start a chat with it, star it,
// remove it, duplicate it, move assistants between groups. The data changes go through the stores
// and commands that own them; this adds the toasts and the selection.

import i18n from "@/i18n";
import { toastError } from "./errors";
import { logger } from "./logger";
import type { Assistant } from "./types";
import {
  deleteAssistant as deleteStoredAssistant,
  duplicateAssistant as duplicateStoredAssistant,
} from "./libraryActions";
import { dispatchShowSection } from "./windowEvents";
import { useAssistantStore } from "@/stores/assistantStore";
import { useContactsStore } from "@/stores/contactsStore";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useModelStore } from "@/stores/modelStore";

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

export { toggleModelStar } from "./modelActions";

export async function removeModel(id: string): Promise<void> {
  const contacts = useContactsStore.getState();
  if (contacts.selected?.kind === "model" && contacts.selected.id === id) contacts.clearContact();
  try {
    await useModelStore.getState().deleteModel(id);
  } catch (e) {
    toastError(i18n.t("messages:failedToDeleteModel"), e);
  }
}

export { renameAssistantGroup, toggleAssistantStar } from "./libraryActions";

/** Deletes an assistant, leaving its page first when it is the one shown. */
export async function deleteAssistant(a: Assistant): Promise<void> {
  const contacts = useContactsStore.getState();
  if (contacts.selected?.kind === "assistant" && contacts.selected.id === a.id) contacts.clearContact();
  await deleteStoredAssistant(a);
}

/** Duplicates an assistant under "<name> (copy)" and shows the copy. */
export async function duplicateAssistant(a: Assistant): Promise<void> {
  const created = await duplicateStoredAssistant(a, i18n.t("sidebar:assistantCopyName", { name: a.name }));
  if (created) useContactsStore.getState().selectContact("assistant", created.id);
}

// What the library's buttons and menus do with prompts and assistants; each failure toasts its
// title with the error text unless only a log is named.
import i18n from "@/i18n";
import { useAssistantStore } from "@/stores/assistantStore";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { usePromptStore } from "@/stores/promptStore";
import { errorMessage, toastError } from "./errors";
import { assistantRequest, categoryRenames, groupRenames, promptRequest } from "./library";
import { logger } from "./logger";
import type { Assistant, Prompt } from "./types";

/** A system prompt starts a conversation that uses it; a user prompt fills a new conversation's input. */
export async function startChatWithPrompt(prompt: Prompt): Promise<boolean> {
  try {
    const conversations = useConversationStore.getState();
    if (prompt.is_system) {
      const draft = await conversations.openDraftConversation();
      await useConversationSettingsStore.getState().setSystemPrompt(draft.id, "existing", prompt.id, null);
    } else {
      conversations.setPendingInput(prompt.content);
      await conversations.openDraftConversation();
    }
    return true;
  } catch (e) {
    toastError(i18n.t("messages:failedToUsePrompt"), e);
    return false;
  }
}

/** Puts the prompt's text into the input of the current conversation, or of a new one. */
export async function insertPrompt(prompt: Prompt): Promise<void> {
  const conversations = useConversationStore.getState();
  conversations.setPendingInput(prompt.content);
  if (conversations.currentConversation) return;
  try {
    await conversations.openDraftConversation();
  } catch (e) {
    logger.error("Failed to open draft for prompt insert:", errorMessage(e));
  }
}

export async function duplicatePrompt(prompt: Prompt): Promise<Prompt | null> {
  try {
    return await usePromptStore
      .getState()
      .createPrompt(promptRequest(prompt, { name: i18n.t("sidebar:promptCopyName", { name: prompt.name }) }));
  } catch (e) {
    toastError(i18n.t("messages:failedToDuplicatePrompt"), e);
    return null;
  }
}

export async function deletePrompt(prompt: Prompt): Promise<boolean> {
  try {
    await usePromptStore.getState().deletePrompt(prompt.id);
    return true;
  } catch (e) {
    toastError(i18n.t("messages:failedToDeletePrompt"), e);
    return false;
  }
}

/** Moves every prompt of a category to a new name; an empty name or "Uncategorized" removes it. */
export async function renamePromptCategory(group: string, newName: string): Promise<boolean> {
  const store = usePromptStore.getState();
  try {
    for (const [p, category] of categoryRenames(store.prompts, group, newName)) {
      await store.updatePrompt(p.id, promptRequest(p, { category }));
    }
    return true;
  } catch (e) {
    toastError(i18n.t("messages:failedToRenamePromptCategory"), e);
    return false;
  }
}

/** Stars or unstars an assistant; the tool and skill links are left as they are. */
export async function toggleAssistantStar(assistant: Assistant): Promise<void> {
  try {
    await useAssistantStore
      .getState()
      .updateAssistant(assistant.id, assistantRequest(assistant, { is_starred: !assistant.is_starred }));
  } catch (e) {
    logger.error("Failed to toggle star:", errorMessage(e));
  }
}

export async function deleteAssistant(assistant: Assistant): Promise<boolean> {
  try {
    await useAssistantStore.getState().deleteAssistant(assistant.id);
    return true;
  } catch (e) {
    toastError(i18n.t("messages:failedToDeleteAssistant"), e);
    return false;
  }
}

/** A copy with every field, its tools and skills, under the given name and never starred. */
export async function duplicateAssistant(assistant: Assistant, name: string): Promise<Assistant | null> {
  try {
    return await useAssistantStore
      .getState()
      .createAssistant(assistantRequest(assistant, { name, is_starred: false }, true));
  } catch (e) {
    toastError(i18n.t("messages:failedToDuplicateAssistant"), e);
    return null;
  }
}

/** Moves every assistant of a group to a new name; an empty name or "Ungrouped" removes it. */
export async function renameAssistantGroup(group: string, newName: string): Promise<boolean> {
  const store = useAssistantStore.getState();
  try {
    for (const [a, group_name] of groupRenames(store.assistants, group, newName)) {
      await store.updateAssistant(a.id, assistantRequest(a, { group_name }));
    }
    return true;
  } catch (e) {
    toastError(i18n.t("messages:failedToRenameAssistantGroup"), e);
    return false;
  }
}

/** Opens a new conversation with the assistant, its settings taken from the assistant. */
export async function selectAssistantForChat(assistant: Assistant): Promise<boolean> {
  try {
    const conversations = useConversationStore.getState();
    const draft = await conversations.openDraftConversation();
    conversations.setSelectedAssistant(assistant);
    await useConversationSettingsStore.getState().initSettingsFromAssistant(draft.id, assistant);
    return true;
  } catch (e) {
    toastError(i18n.t("messages:failedToSelectAssistant"), e);
    return false;
  }
}

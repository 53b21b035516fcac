import i18n from "@/i18n";
import { toastError } from "./errors";
import { logger } from "./logger";
import { dispatchComposerFocus } from "./windowEvents";
import { useConversationStore } from "@/stores/conversationStore";
import { useSkillStore } from "@/stores/skillStore";

/** The new-conversation action of the sidebar, the header and the keyboard shortcut. */
export async function startNewConversation(): Promise<void> {
  try {
    await useSkillStore.getState().scanSkills();
    await useConversationStore.getState().openDraftConversation();
    dispatchComposerFocus();
  } catch (e) {
    logger.error("Failed to create new conversation:", e instanceof Error ? e.message : String(e));
    toastError(i18n.t("messages:failedToCreateConversation"), e);
  }
}

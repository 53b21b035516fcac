import { subscribe } from "./bridge";
import { errorMessage } from "./errors";
import { logger } from "./logger";
import { useBlobStore } from "@/stores/blobStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useMcpStore } from "@/stores/mcpStore";
import { useMessageStore } from "@/stores/messageStore";
import { usePresetStore } from "@/stores/presetStore";
import { usePromptStore } from "@/stores/promptStore";
import { useSkillStore } from "@/stores/skillStore";
import { useUserStore } from "@/stores/userStore";

/** How long after a finished turn the list asks again, so the core has stored the turn's side rows. */
export const SUMMARY_REFRESH_DELAY_MS = 100;

/** A finished turn may have changed a conversation's participants, its title and its place. */
export function onChatComplete(payload: unknown): void {
  const id = (payload as { conversation_id?: unknown } | null)?.conversation_id;
  if (typeof id !== "string" || !id) return;
  setTimeout(() => {
    const userId = useUserStore.getState().selfUser?.id;
    if (userId) {
      useConversationStore
        .getState()
        .refreshParticipantSummaries(userId, [id])
        .catch((e) => logger.error("Failed to refresh participants:", errorMessage(e)));
    }
    reload(useConversationStore.getState().loadConversations(), "Failed to reload conversations:");
  }, SUMMARY_REFRESH_DELAY_MS);
}

function reload(what: Promise<unknown>, failure: string): void {
  what.catch((e) => logger.error(failure, errorMessage(e)));
}

/** Everything a merge of remote rows may have changed is reloaded, each on its own. */
export function onSyncMerged(): void {
  logger.info("Sync merged remote rows, reloading conversation list");
  reload(useConversationStore.getState().loadConversations(), "Failed to reload conversations after sync:");
  reload(usePromptStore.getState().loadPrompts(), "Failed to reload prompts after sync:");
  void usePresetStore.getState().loadPresets();
  reload(useSkillStore.getState().loadSkills(), "Failed to reload skills after sync:");
  reload(useMcpStore.getState().recheckNeedsAuth(), "Failed to recheck MCP sign-in after sync:");
  // Merged rows may name attachment files of the open conversation that are not here yet.
  void useBlobStore
    .getState()
    .refreshAfterMerge()
    .then((fetched) => {
      const id = useBlobStore.getState().conversationId;
      if (fetched && id) useMessageStore.getState().incrementAttachmentRefreshKey(id);
    });
}

export function onSkillsChanged(): void {
  reload(useSkillStore.getState().loadSkills(), "Failed to reload skills:");
}

/** Installs the application-wide listeners that are not tied to a chat turn; returns the teardown. */
export function installAppListeners(): () => void {
  const stopMerged = subscribe("sync-merged", onSyncMerged, (e) =>
    logger.error("Failed to subscribe to sync-merged events:", errorMessage(e)),
  );
  const stopSkills = subscribe("skills-changed", onSkillsChanged, (e) =>
    logger.error("Failed to subscribe to skills-changed events:", errorMessage(e)),
  );
  const stopComplete = subscribe(
    "chat-complete",
    (e) => onChatComplete(e.payload),
    (e) => logger.error("Failed to subscribe to chat-complete events:", errorMessage(e)),
  );
  return () => {
    stopMerged();
    stopSkills();
    stopComplete();
  };
}

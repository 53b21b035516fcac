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
import { registerReset } from "@/stores/resetRegistry";
import { useUserStore } from "@/stores/userStore";

/** How long after a finished turn the list asks again, so the core has stored the turn's side rows. */
export const SUMMARY_REFRESH_DELAY_MS = 100;

// Conversations whose turns ended since the last refresh was asked for. One refresh answers them
// all: the listing carries every conversation's preview, and a burst of finished turns (parallel
// turns, a plugin's batch) asking for it once per turn moved the whole list through the page that
// many times, and the page's process kept much of that memory long after.
let finished = new Set<string>();
// A refresh is waiting for its delay or running; turns ending meanwhile wait for the next one.
let refreshing = false;
// Bumped by a store reset, so a refresh of the old page's turns does not go on into the new one.
let generation = 0;
registerReset(() => {
  finished = new Set();
  refreshing = false;
  generation++;
});

/** A finished turn may have changed a conversation's participants, its title and its place. */
export function onChatComplete(payload: unknown): void {
  const id = (payload as { conversation_id?: unknown } | null)?.conversation_id;
  if (typeof id !== "string" || !id) return;
  finished.add(id);
  if (!refreshing) scheduleRefresh();
}

function scheduleRefresh(): void {
  refreshing = true;
  const mine = generation;
  setTimeout(() => {
    if (mine !== generation) return;
    const ids = [...finished];
    finished.clear();
    const userId = useUserStore.getState().selfUser?.id;
    const summaries = userId
      ? useConversationStore
          .getState()
          .refreshParticipantSummaries(userId, ids)
          .catch((e) => logger.error("Failed to refresh participants:", errorMessage(e)))
      : Promise.resolve();
    const list = useConversationStore
      .getState()
      .loadConversations()
      .catch((e) => logger.error("Failed to reload conversations:", errorMessage(e)));
    // Turns that ended while this ran may not be in its answers: they get a refresh of their own.
    void Promise.all([summaries, list]).then(() => {
      if (mine !== generation) return;
      if (finished.size > 0) scheduleRefresh();
      else refreshing = false;
    });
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

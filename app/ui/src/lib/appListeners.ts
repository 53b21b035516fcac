import { subscribe } from "./bridge";
import { errorMessage } from "./errors";
import { logger } from "./logger";
import { useConversationStore } from "@/stores/conversationStore";
import { useMcpStore } from "@/stores/mcpStore";
import { usePresetStore } from "@/stores/presetStore";
import { usePromptStore } from "@/stores/promptStore";
import { useSkillStore } from "@/stores/skillStore";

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
  return () => {
    stopMerged();
    stopSkills();
  };
}

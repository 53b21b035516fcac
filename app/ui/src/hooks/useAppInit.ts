import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { installAppListeners } from "@/lib/appListeners";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Model } from "@/lib/types";
import { assistantStore } from "@/stores/assistantStore";
import { useConversationStore } from "@/stores/conversationStore";
import { mcpStore } from "@/stores/mcpStore";
import { useMessageStore } from "@/stores/messageStore";
import { modelStore } from "@/stores/modelStore";
import { onboardingStore } from "@/stores/onboardingStore";
import { presetStore } from "@/stores/presetStore";
import { promptStore } from "@/stores/promptStore";
import { settingsStore } from "@/stores/settingsStore";
import { userStore } from "@/stores/userStore";

const TAG = "[useAppInit]";

export interface AppInitResult {
  error: string | null;
  keychainAvailable: boolean;
}

/**
 * The start-up sequence: every step awaited in order. The load actions record their own failures
 * in their stores, so as a rule only a failure outside them ends the sequence with an error.
 */
export async function initializeApp(): Promise<AppInitResult> {
  let keychainAvailable = true;
  try {
    logger.info("Initializing app...");
    logger.info("Loading settings...");
    await settingsStore.getState().loadSettings();
    logger.info("Loading self user...");
    await userStore.getState().loadSelfUser();
    logger.info("Loading models and providers...");
    await modelStore.getState().loadAll();
    logger.info("Loading assistants...");
    await assistantStore.getState().loadAssistants();
    logger.info("Loading prompts...");
    await promptStore.getState().loadPrompts();
    await presetStore.getState().loadPresets();
    logger.info("Loading conversations...");
    await useConversationStore.getState().loadConversations();
    logger.info("Loading MCP servers...");
    void mcpStore.getState().loadServers();

    try {
      keychainAvailable = (await invoke<boolean>("is_keychain_available")) !== false;
      if (!keychainAvailable) logger.warn("Keychain access denied, API keys will not persist across restarts");
    } catch (e) {
      logger.warn("Failed to check keychain availability:", errorMessage(e));
      keychainAvailable = true;
    }

    const onboardingComplete = await settingsStore.getState().getSetting("onboarding_complete");
    if (onboardingComplete !== "true") {
      logger.info(`${TAG} Triggering onboarding flow...`);
      onboardingStore.getState().markFlowOwnsSyncOffer();
      onboardingStore.getState().setDialogOpen(true);
    }
    logger.info("App initialization complete");
    return { error: null, keychainAvailable };
  } catch (e) {
    logger.error("Failed to initialize app:", errorMessage(e));
    return { error: errorMessage(e), keychainAvailable };
  }
}

/** The default model after a catalogue change: the last starred live model, else the last live one. */
export function pickDefaultModel(models: Model[]): Model | null {
  const live = models.filter((m) => !m.is_deleted);
  const starred = live.filter((m) => m.is_starred);
  return starred.at(-1) ?? live.at(-1) ?? null;
}

export function useAppInit() {
  const [isInitialized, setInitialized] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [keychainAvailable, setKeychainAvailable] = useState(true);

  // The sequence runs once per mount; a remount during development must not start a second one.
  useEffect(() => {
    let active = true;
    initializeApp().then((result) => {
      if (!active) return;
      setError(result.error);
      setKeychainAvailable(result.keychainAvailable);
      setInitialized(true);
    });
    return () => {
      active = false;
    };
  }, []);

  // E1: app-wide listeners.
  useEffect(() => installAppListeners(), []);

  // E2: a send that created a conversation selects it and makes sure the list shows it.
  useEffect(() => {
    useMessageStore.getState().setNewConversationCallback((id) => {
      logger.info(`${TAG} New conversation created via callback:`, id);
      const store = useConversationStore.getState();
      void store.selectConversation(id);
      if (!store.conversations.some((c) => c.id === id)) void store.loadConversations();
    });
    return () => useMessageStore.getState().setNewConversationCallback(null);
  }, []);

  // E3: there is always a conversation to type into.
  const currentConversation = useConversationStore((s) => s.currentConversation);
  useEffect(() => {
    if (!isInitialized || error || currentConversation) return;
    useConversationStore
      .getState()
      .openDraftConversation()
      .catch((e) => logger.error(`${TAG} Failed to open a draft conversation:`, errorMessage(e)));
  }, [isInitialized, error, currentConversation]);

  // E4: a conversation without a model or assistant gets the default model when the catalogue changes.
  const models = modelStore((s) => s.models);
  useEffect(() => {
    const { currentConversation: current, selectedModel, selectedAssistant } = useConversationStore.getState();
    if (!current || selectedModel || selectedAssistant) return;
    const model = pickDefaultModel(models);
    if (!model) return;
    logger.info(`${TAG} Auto-selected default model after catalog change:`, model.name);
    useConversationStore.getState().setSelectedModel(model);
  }, [models, currentConversation]);

  return { isInitialized, error, keychainAvailable };
}

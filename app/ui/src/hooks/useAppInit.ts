import { useEffect, useSyncExternalStore } from "react";
import { invoke, subscribe } from "@/lib/bridge";
import { installAppListeners } from "@/lib/appListeners";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Conversation, Model } from "@/lib/types";
import { useAssistantStore } from "@/stores/assistantStore";
import { CONVERSATION_HEAD_ROWS, useConversationStore } from "@/stores/conversationStore";
import { useMcpStore } from "@/stores/mcpStore";
import { useMessageStore } from "@/stores/messageStore";
import { useModelStore } from "@/stores/modelStore";
import { useOnboardingStore } from "@/stores/onboardingStore";
import { usePresetStore } from "@/stores/presetStore";
import { usePromptStore } from "@/stores/promptStore";
import { registerReset } from "@/stores/resetRegistry";
import { useSettingsStore } from "@/stores/settingsStore";
import { useUserStore } from "@/stores/userStore";

const TAG = "[useAppInit]";

export interface AppInitResult {
  error: string | null;
  keychainAvailable: boolean;
}

declare global {
  interface Window {
    /** The boot script's `list_conversations` call for the list's head (the built page only). */
    __LUMADRIFT_EARLY_LISTING__?: Promise<unknown>;
  }
}

/** The boot script's `list_conversations` call, once: a later sequence (tests) asks again. */
function takeEarlyListing(): Promise<Conversation[]> | undefined {
  const early = window.__LUMADRIFT_EARLY_LISTING__;
  delete window.__LUMADRIFT_EARLY_LISTING__;
  return early as Promise<Conversation[]> | undefined;
}

/**
 * The start's reads, all sent at once: the core answers them while the page is still busy with the
 * interface code and the steps before them, and each step takes its own answer where it stands in
 * the sequence. A rejection is handled there; until then it must not count as unhandled.
 */
function askStartReads() {
  const asked = <T>(call: Promise<T>): Promise<T> => {
    call.catch(() => {});
    return call;
  };
  return {
    // The conversation list's head was asked for by the boot script, before the main script loaded,
    // where there is one; the rest is read once the ready layout is on the screen.
    conversations: asked(takeEarlyListing() ?? invoke("list_conversations", { limit: CONVERSATION_HEAD_ROWS })),
    settings: asked(invoke("get_all_settings")),
    selfUser: asked(invoke("get_self_user")),
    models: asked(invoke("list_all_models")),
    providers: asked(invoke("list_providers")),
    assistants: asked(invoke("list_assistants")),
    prompts: asked(invoke("list_prompts")),
    presets: asked(invoke("list_model_parameter_presets")),
    keychain: asked(invoke("is_keychain_available")),
  };
}

/**
 * The start-up sequence: every step awaited in order. No step changes what a later step reads, so
 * their reads are sent together beforehand (`askStartReads`); the stores still take the answers one
 * step after another. The load actions record their own failures in their stores, so as a rule
 * only a failure outside them ends the sequence with an error.
 */
export async function initializeApp(): Promise<AppInitResult> {
  let keychainAvailable = true;
  const asked = askStartReads();
  try {
    logger.info("Initializing app...");
    logger.info("Loading settings...");
    await useSettingsStore.getState().loadSettings(asked.settings);
    logger.info("Loading self user...");
    await useUserStore.getState().loadSelfUser(asked.selfUser);
    logger.info("Loading models and providers...");
    await useModelStore.getState().loadAll({ models: asked.models, providers: asked.providers });
    logger.info("Loading assistants...");
    await useAssistantStore.getState().loadAssistants(asked.assistants);
    logger.info("Loading prompts...");
    await usePromptStore.getState().loadPrompts(asked.prompts);
    await usePresetStore.getState().loadPresets(asked.presets);
    logger.info("Loading conversations...");
    await useConversationStore.getState().loadConversations(asked.conversations, CONVERSATION_HEAD_ROWS);
    logger.info("Loading MCP servers...");
    void useMcpStore.getState().loadServers();

    try {
      keychainAvailable = (await asked.keychain) !== false;
      // A keychain still being asked (its own unlock prompt may be open) has refused nothing yet:
      // its answer comes as "keychain-changed".
      if (!keychainAvailable) keychainAvailable = (await keychainState()) !== "unavailable";
      if (!keychainAvailable) logger.warn("Keychain access denied, API keys will not persist across restarts");
    } catch (e) {
      logger.warn("Failed to check keychain availability:", errorMessage(e));
      keychainAvailable = true;
    }

    const onboardingComplete = await useSettingsStore.getState().getSetting("onboarding_complete");
    if (onboardingComplete !== "true") {
      logger.info(`${TAG} Triggering onboarding flow...`);
      useOnboardingStore.getState().markFlowOwnsSyncOffer();
      useOnboardingStore.getState().setDialogOpen(true);
    }
    logger.info("App initialization complete");
    return { error: null, keychainAvailable };
  } catch (e) {
    logger.error("Failed to initialize app:", errorMessage(e));
    return { error: errorMessage(e), keychainAvailable };
  }
}

function keychainState(): Promise<string> {
  return invoke("get_keychain_state").then(
    (state) => (typeof state === "string" ? state : "unavailable"),
    () => "unavailable",
  );
}

export interface AppInitState extends AppInitResult {
  /** False until the sequence has ended, successfully or not. */
  isInitialized: boolean;
}

const PENDING: AppInitState = { isInitialized: false, error: null, keychainAvailable: true };

// One run of the sequence for the whole page, shared by whoever asks first and every root that
// mounts later (StrictMode's second mount in development included).
let run: Promise<AppInitResult> | null = null;
let snapshot: AppInitState = PENDING;
const watchers = new Set<() => void>();

/**
 * Starts the start-up sequence unless it has already started, and resolves with its outcome. The
 * page calls it as the first thing its main script does, so the commands are answered while the
 * rest of the interface code is evaluated.
 */
export function startAppInit(): Promise<AppInitResult> {
  if (run) return run;
  const current = initializeApp().then((result) => {
    // A reset in between (tests) discards the outcome of the run it left behind.
    if (run === current) {
      snapshot = { isInitialized: true, ...result, keychainAvailable: lateKeychain ?? result.keychainAvailable };
      for (const w of [...watchers]) w();
    }
    return result;
  });
  run = current;
  return current;
}

/** The sequence's state as the root shows it; a new object only when the sequence has ended. */
export function appInitSnapshot(): AppInitState {
  return snapshot;
}

function subscribeAppInit(onChange: () => void): () => void {
  watchers.add(onChange);
  return () => watchers.delete(onChange);
}

/**
 * Calls `callback` once: when the sequence has ended, or after `waitMs` if it is still running by
 * then. Starts the sequence if nothing has yet.
 */
export function whenAppInitEndsOrAfter(waitMs: number, callback: () => void): void {
  let called = false;
  const once = () => {
    if (called) return;
    called = true;
    window.clearTimeout(timer);
    callback();
  };
  const timer = window.setTimeout(once, waitMs);
  void startAppInit().then(once);
}

// The keychain's state told by the core after the sequence asked for it, which is newer.
let lateKeychain: boolean | null = null;

/** The keychain's late answer ("keychain-changed"): the banner follows it. */
export function applyKeychainState(state: unknown): void {
  if (state !== "available" && state !== "unavailable" && state !== "waiting") return;
  const available = state !== "unavailable";
  lateKeychain = available;
  logger.info(`${TAG} Keychain ${state}`);
  if (!snapshot.isInitialized || snapshot.keychainAvailable === available) return;
  snapshot = { ...snapshot, keychainAvailable: available };
  for (const w of [...watchers]) w();
}

// Tests start each case from a fresh page: the next root runs a fresh sequence.
registerReset(() => {
  run = null;
  snapshot = PENDING;
  lateKeychain = null;
});

/** The default model after a catalogue change: the last starred live model, else the last live one. */
export function pickDefaultModel(models: Model[]): Model | null {
  const live = models.filter((m) => !m.is_deleted);
  const starred = live.filter((m) => m.is_starred);
  return starred.at(-1) ?? live.at(-1) ?? null;
}

export function useAppInit() {
  const { isInitialized, error, keychainAvailable } = useSyncExternalStore(subscribeAppInit, appInitSnapshot);

  // Normally the page started the sequence before the root rendered; otherwise the first mount does.
  useEffect(() => {
    void startAppInit();
  }, []);

  // App-wide listeners first, on mount, so no event the core sends while the rest starts is missed.
  useEffect(() => installAppListeners(), []);
  useEffect(
    () =>
      subscribe(
        "keychain-changed",
        (e) => applyKeychainState(e.payload),
        (e) => logger.warn(`${TAG} Failed to listen to keychain-changed:`, errorMessage(e)),
      ),
    [],
  );

  // Before any send can create a conversation: such a send selects it and makes sure the list shows it.
  useEffect(() => {
    useMessageStore.getState().setNewConversationCallback((id) => {
      logger.info(`${TAG} New conversation created via callback:`, id);
      const store = useConversationStore.getState();
      void store.selectConversation(id);
      if (!store.conversations.some((c) => c.id === id)) void store.loadConversations();
    });
    return () => useMessageStore.getState().setNewConversationCallback(null);
  }, []);

  // Once start-up has finished without error (the stores it fills are needed), there is always a
  // conversation to type into.
  const currentConversation = useConversationStore((s) => s.currentConversation);
  useEffect(() => {
    if (!isInitialized || error || currentConversation) return;
    useConversationStore
      .getState()
      .openDraftConversation()
      .catch((e) => logger.error(`${TAG} Failed to open a draft conversation:`, errorMessage(e)));
  }, [isInitialized, error, currentConversation]);

  // After the draft exists and whenever the catalogue changes: a conversation without a model or
  // assistant gets the default model.
  const models = useModelStore((s) => s.models);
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

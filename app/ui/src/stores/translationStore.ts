// The translator. It has no engine of its own: each translation is an ordinary chat turn of the core
// on a throw-away conversation, with a fixed system prompt and no history, tools or web search; the
// reply is read from the chat events of that conversation.

import { create } from "zustand";
import i18n from "@/i18n";
import { invoke, listen, type UnlistenFn } from "@/lib/bridge";
import { TRANSLATION_SCRATCH_TITLE } from "@/lib/contract.gen";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Model } from "@/lib/types";
import {
  AUTO,
  continuationSystemPrompt,
  continuationTitle,
  escapeSpecialTokens,
  isSupported,
  systemDefaultLanguages,
  translationSystemPrompt,
  visibleOutput,
} from "@/lib/translation";
import { useConversationSettingsStore } from "./conversationSettingsStore";
import { useConversationStore } from "./conversationStore";
import { useModelStore } from "./modelStore";
import { registerReset, registerStore } from "./resetRegistry";
import { useSettingsStore } from "./settingsStore";
import { useTranslationHistoryStore } from "./translationHistoryStore";

const TAG = "[translationStore]";
export const SCRATCH_TITLE = TRANSLATION_SCRATCH_TITLE;
export const MODEL_STORAGE_KEY = "translation_selected_model_id";
export const CACHE_LIMIT = 50;
const RECENT_LIMIT = 5;
const SUGGEST_AFTER = 3;

export const KEYS = {
  primary: "translation_primary_language",
  secondary: "translation_secondary_language",
  recent: "translation_recent_languages",
  lastTarget: "translation_last_target",
  setByUser: "translation_languages_set_by_user",
  hintDismissed: "translation_defaults_hint_dismissed",
  dismissedSuggestions: "translation_dismissed_primary_suggestions",
} as const;

export type Slot = "primary" | "secondary" | "other";

export interface TranslationContext {
  source: string;
  target: string;
  input: string;
  output: string;
  model: Model;
}

export interface TranslationState {
  sourceLanguage: string;
  primaryLanguage: string;
  secondaryLanguage: string | null;
  recentLanguages: string[];
  otherLanguage: string | null;
  lastTarget: Slot;
  languagesSetByUser: boolean;
  languagesLoaded: boolean;
  defaultsHintDismissed: boolean;
  inputText: string;
  outputText: string;
  isTranslating: boolean;
  activeTargetLanguage: string | null;
  lastAttempt: { source: string; target: string } | null;
  error: string | null;
  conversationId: string | null;
  selectedModel: Model | null;
  canContinue: boolean;
  lastTranslationContext: TranslationContext | null;
  resultCache: Record<string, string>;
  detection: { text: string; result: { language: string; reliable: boolean } } | null;
  primarySuggestion: string | null;
  suggestionStreak: { language: string; count: number } | null;
  dismissedPrimarySuggestions: string[];

  setSourceLanguage(code: string): void;
  setInputText(text: string): void;
  setSelectedModel(model: Model | null): void;
  setPrimaryLanguage(code: string): void;
  setSecondaryLanguage(code: string): void;
  swapPrimaryAndSecondary(): void;
  dismissDefaultsHint(): void;
  translate(target: string, options?: { bypassCache?: boolean }): Promise<void>;
  translateToSlot(slot: Slot): Promise<void>;
  translateToOther(code: string): Promise<void>;
  closeOtherLanguage(): void;
  retranslate(): Promise<void>;
  moveOutputToInput(): void;
  stopTranslation(): Promise<void>;
  restoreFromHistory(entry: {
    source_text: string;
    translated_text: string;
    source_language: string;
    target_language: string;
  }): void;
  clear(): void;
  detectInputLanguage(): Promise<void>;
  acceptPrimarySuggestion(): void;
  dismissPrimarySuggestion(): void;
  continueInConversation(): Promise<void>;
  loadLanguages(): Promise<void>;
  restoreModel(): Promise<void>;
}

function preferredLanguages(): string[] {
  if (typeof navigator === "undefined") return [];
  return navigator.languages?.length ? [...navigator.languages] : navigator.language ? [navigator.language] : [];
}

const initialDefaults = systemDefaultLanguages(preferredLanguages(), i18n.language ?? "en");

// The listeners of the running translation; one translation runs at a time.
let unlisteners: UnlistenFn[] = [];
// Counts runs; a run whose number is no longer current was ended (stopped, failed or completed).
let activeRun = 0;
function unsubscribe() {
  const fns = unlisteners;
  unlisteners = [];
  for (const fn of fns) fn();
}
registerReset(unsubscribe);

function deleteScratch(id: string | null) {
  if (!id) return;
  invoke("delete_conversation", { id }).catch(() => {});
}

function saveSetting(key: string, value: string) {
  useSettingsStore
    .getState()
    .saveSetting(key, value)
    .catch((e) => logger.error(`${TAG} Failed to save ${key}:`, errorMessage(e)));
}

function readJsonList(raw: string | null): string[] {
  if (!raw) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

/** A model that exists, is not deleted and whose provider exists and is enabled. */
function usableModel(id: string | null): Model | null {
  if (!id) return null;
  const models = useModelStore.getState();
  const model = models.getModelById(id);
  if (!model || model.is_deleted) return null;
  const provider = models.getProviderById(model.provider_id);
  return provider?.is_enabled ? model : null;
}

function readStoredModelId(): string | null {
  try {
    return localStorage.getItem(MODEL_STORAGE_KEY);
  } catch {
    return null;
  }
}

export type Languages = Pick<
  TranslationState,
  "sourceLanguage" | "primaryLanguage" | "secondaryLanguage" | "recentLanguages" | "detection" | "inputText"
>;

/** The source to reckon with: the chosen one, else a reliable detection of the current input. */
export function effectiveSource(s: Languages): string | null {
  if (s.sourceLanguage !== AUTO) return s.sourceLanguage;
  const d = s.detection;
  if (!d || d.text !== s.inputText || !d.result.reliable) return null;
  const found = d.result.language;
  if (found === "pt") {
    const known = [s.primaryLanguage, s.secondaryLanguage, ...s.recentLanguages];
    return known.find((c) => c?.startsWith("pt-")) ?? "pt-BR";
  }
  return isSupported(found) ? found : null;
}

/** The slot Enter translates to. */
export function mainSlot(s: TranslationState): Slot {
  const source = effectiveSource(s);
  if (source && source !== s.primaryLanguage) return "primary";
  if (source && source === s.primaryLanguage && s.secondaryLanguage) return "secondary";
  if (s.lastTarget === "secondary" && s.secondaryLanguage) return "secondary";
  if (s.lastTarget === "other" && s.otherLanguage) return "other";
  return "primary";
}

/** The slot Alt+Enter translates to, or null. */
export function alternateSlot(s: TranslationState): Slot | null {
  if (mainSlot(s) !== "primary") return "primary";
  return s.secondaryLanguage ? "secondary" : null;
}

export function slotLanguage(s: TranslationState, slot: Slot): string | null {
  if (slot === "primary") return s.primaryLanguage;
  if (slot === "secondary") return s.secondaryLanguage;
  return s.otherLanguage;
}

const cacheKey = (input: string, source: string, target: string, modelId: string) =>
  JSON.stringify([input, source, target, modelId]);

let languagesLoad: Promise<void> | null = null;
let modelRestore: Promise<void> | null = null;
registerReset(() => {
  languagesLoad = null;
  modelRestore = null;
});

export const useTranslationStore = create<TranslationState>()((set, get) => {
  /** Stores the two main languages after a change the user made. */
  const storeLanguages = () => {
    const s = get();
    saveSetting(KEYS.primary, s.primaryLanguage);
    saveSetting(KEYS.secondary, s.secondaryLanguage ?? "");
    saveSetting(KEYS.setByUser, "true");
    saveSetting(KEYS.hintDismissed, "true");
  };

  const updateStreak = (target: string) => {
    const s = get();
    const source = effectiveSource(s);
    if (target === s.primaryLanguage || !source || source === s.primaryLanguage || source === target) {
      set({ suggestionStreak: null, primarySuggestion: null });
      return;
    }
    const count = s.suggestionStreak?.language === target ? s.suggestionStreak.count + 1 : 1;
    const suggest = count >= SUGGEST_AFTER && !s.dismissedPrimarySuggestions.includes(target);
    set({ suggestionStreak: { language: target, count }, primarySuggestion: suggest ? target : s.primarySuggestion });
  };

  const endRun = () => {
    activeRun++;
    unsubscribe();
    const id = get().conversationId;
    set({ isTranslating: false, activeTargetLanguage: null, conversationId: null });
    deleteScratch(id);
  };

  return {
    sourceLanguage: AUTO,
    primaryLanguage: initialDefaults.primary,
    secondaryLanguage: initialDefaults.secondary,
    recentLanguages: [],
    otherLanguage: null,
    lastTarget: "primary",
    languagesSetByUser: false,
    languagesLoaded: false,
    defaultsHintDismissed: false,
    inputText: "",
    outputText: "",
    isTranslating: false,
    activeTargetLanguage: null,
    lastAttempt: null,
    error: null,
    conversationId: null,
    selectedModel: null,
    canContinue: false,
    lastTranslationContext: null,
    resultCache: {},
    detection: null,
    primarySuggestion: null,
    suggestionStreak: null,
    dismissedPrimarySuggestions: [],

    setSourceLanguage: (code) => set({ sourceLanguage: code === AUTO || isSupported(code) ? code : AUTO }),

    setInputText: (text) => set(text === "" ? { inputText: text, sourceLanguage: AUTO } : { inputText: text }),

    setSelectedModel(model) {
      set({ selectedModel: model });
      try {
        if (model) localStorage.setItem(MODEL_STORAGE_KEY, model.id);
        else localStorage.removeItem(MODEL_STORAGE_KEY);
      } catch {
        // Storage may be unavailable; the choice then lasts for this run only.
      }
    },

    setPrimaryLanguage(code) {
      if (!isSupported(code)) return;
      const s = get();
      const secondary = code === s.secondaryLanguage ? s.primaryLanguage : s.secondaryLanguage;
      set({
        primaryLanguage: code,
        secondaryLanguage: secondary,
        languagesSetByUser: true,
        defaultsHintDismissed: true,
      });
      storeLanguages();
    },

    setSecondaryLanguage(code) {
      if (!isSupported(code)) return;
      const s = get();
      if (code === s.primaryLanguage) {
        if (!s.secondaryLanguage) return;
        set({ primaryLanguage: s.secondaryLanguage, secondaryLanguage: code });
      } else {
        set({ secondaryLanguage: code });
      }
      set({ languagesSetByUser: true, defaultsHintDismissed: true });
      storeLanguages();
    },

    swapPrimaryAndSecondary() {
      const s = get();
      if (!s.secondaryLanguage) return;
      set({
        primaryLanguage: s.secondaryLanguage,
        secondaryLanguage: s.primaryLanguage,
        languagesSetByUser: true,
        defaultsHintDismissed: true,
      });
      storeLanguages();
    },

    dismissDefaultsHint() {
      if (get().defaultsHintDismissed) return;
      set({ defaultsHintDismissed: true });
      saveSetting(KEYS.hintDismissed, "true");
    },

    async translateToSlot(slot) {
      const s = get();
      const target = slotLanguage(s, slot);
      if (!target || s.isTranslating) return;
      set({ lastTarget: slot });
      if (slot !== "other") saveSetting(KEYS.lastTarget, slot);
      updateStreak(target);
      await get().translate(target);
    },

    async translateToOther(code) {
      if (!isSupported(code)) return;
      const s = get();
      if (code === s.primaryLanguage) return get().translateToSlot("primary");
      if (code === s.secondaryLanguage) return get().translateToSlot("secondary");
      const recent = [code, ...s.recentLanguages.filter((c) => c !== code)].slice(0, RECENT_LIMIT);
      set({ otherLanguage: code, recentLanguages: recent });
      saveSetting(KEYS.recent, JSON.stringify(recent));
      await get().translateToSlot("other");
    },

    closeOtherLanguage: () =>
      set((s) => ({ otherLanguage: null, lastTarget: s.lastTarget === "other" ? "primary" : s.lastTarget })),

    async translate(target, options = {}) {
      const s = get();
      if (s.isTranslating || s.inputText.trim() === "") return;
      const source = effectiveSource(s) ?? AUTO;
      set({ lastAttempt: { source, target } });
      const model = s.selectedModel;
      if (!model) {
        set({ error: i18n.t("sidebar:selectModelError") });
        return;
      }
      const provider = useModelStore.getState().getProviderById(model.provider_id);
      if (!provider) {
        set({ error: i18n.t("sidebar:providerNotFound") });
        return;
      }
      get().dismissDefaultsHint();

      const input = s.inputText;
      const key = cacheKey(input, source, target, model.id);
      const cached = s.resultCache[key];
      if (cached !== undefined && !options.bypassCache) {
        set({
          outputText: cached,
          error: null,
          canContinue: true,
          lastTranslationContext: { source, target, input, output: cached, model },
        });
        return;
      }

      set({
        isTranslating: true,
        activeTargetLanguage: target,
        error: null,
        outputText: "",
        canContinue: false,
        lastTranslationContext: null,
      });

      const run = ++activeRun;
      let scratchId: string | null = null;
      try {
        const scratch = await invoke("create_conversation", { req: { title: SCRATCH_TITLE } });
        scratchId = scratch.id;
        if (run !== activeRun) {
          deleteScratch(scratchId);
          return;
        }
        set({ conversationId: scratchId });
        const mine = (payload: unknown) => (payload as { conversation_id?: string })?.conversation_id === scratchId;
        let accumulated = "";

        unlisteners.push(
          await listen("chat-stream", (e) => {
            if (!mine(e.payload)) return;
            accumulated += String((e.payload as { content?: string }).content ?? "");
            set({ outputText: visibleOutput(accumulated, true) });
          }),
        );
        unlisteners.push(
          await listen("chat-complete", (e) => {
            if (!mine(e.payload)) return;
            const output = visibleOutput(accumulated);
            // A reply that ended in an error after some output is a failed translation: the part
            // shown stays, with the error, and is neither cached, recorded nor offered to continue.
            const failure = (e.payload as { error?: unknown }).error;
            if (typeof failure === "string" && failure) {
              set({ outputText: output, error: failure, canContinue: false });
              endRun();
              return;
            }
            const cache = { ...get().resultCache };
            delete cache[key];
            cache[key] = output;
            const keys = Object.keys(cache);
            for (const old of keys.slice(0, Math.max(0, keys.length - CACHE_LIMIT))) delete cache[old];
            set({
              outputText: output,
              canContinue: true,
              lastTranslationContext: { source, target, input, output, model },
              resultCache: cache,
            });
            endRun();
            void useTranslationHistoryStore.getState().record({
              source_text: input,
              translated_text: output,
              source_language: source,
              target_language: target,
              model_id: model.id,
            });
          }),
        );
        unlisteners.push(
          await listen("chat-error", (e) => {
            if (!mine(e.payload)) return;
            set({ error: String((e.payload as { error?: unknown }).error ?? "") });
            endRun();
          }),
        );
        // A stop during the set-up above has already ended this run.
        if (run !== activeRun) {
          unsubscribe();
          deleteScratch(scratchId);
          return;
        }

        await invoke("send_message", {
          conversationId: scratchId,
          content: escapeSpecialTokens(input),
          provider: provider.provider_type,
          model: model.model_id,
          ...(provider.api_key ? { apiKey: provider.api_key } : {}),
          ...(provider.base_url ? { baseUrl: provider.base_url } : {}),
          ...(provider.api_style ? { apiStyle: provider.api_style } : {}),
          includeHistory: false,
          systemPrompt: translationSystemPrompt(source, target),
          modelDbId: model.id,
          searchEnabled: false,
          useProviderDefaults: true,
          disableTools: true,
        });
      } catch (e) {
        logger.error(`${TAG} Translation failed:`, errorMessage(e));
        // A run already ended through its events or a stop keeps what it showed.
        if (run === activeRun) {
          activeRun++;
          unsubscribe();
          set({ isTranslating: false, activeTargetLanguage: null, conversationId: null, error: errorMessage(e) });
        }
        deleteScratch(scratchId);
      }
    },

    async retranslate() {
      const attempt = get().lastAttempt;
      if (attempt) await get().translate(attempt.target, { bypassCache: true });
    },

    moveOutputToInput() {
      const s = get();
      if (!s.outputText || s.isTranslating) return;
      set({
        inputText: s.outputText,
        outputText: "",
        error: null,
        lastTranslationContext: null,
        canContinue: false,
        lastAttempt: null,
        sourceLanguage: AUTO,
      });
    },

    async stopTranslation() {
      const id = get().conversationId;
      if (id) invoke("stop_generation", { conversationId: id }).catch(() => {});
      endRun();
    },

    restoreFromHistory(entry) {
      const s = get();
      if (s.isTranslating) return;
      const source = isSupported(entry.source_language) ? entry.source_language : AUTO;
      const model = s.selectedModel;
      set({
        inputText: entry.source_text,
        outputText: entry.translated_text,
        sourceLanguage: AUTO,
        detection: null,
        error: null,
        lastAttempt: { source, target: entry.target_language },
        canContinue: model !== null,
        lastTranslationContext: model
          ? { source, target: entry.target_language, input: entry.source_text, output: entry.translated_text, model }
          : null,
      });
    },

    clear: () =>
      set({
        sourceLanguage: AUTO,
        detection: null,
        inputText: "",
        outputText: "",
        error: null,
        lastTranslationContext: null,
        canContinue: false,
        lastAttempt: null,
      }),

    async detectInputLanguage() {
      const text = get().inputText;
      if (text.trim() === "") {
        set({ detection: null });
        return;
      }
      try {
        const result = (await invoke("detect_language", { text })) as { language: string; reliable: boolean };
        if (get().inputText === text) set({ detection: { text, result } });
      } catch (e) {
        logger.warn(`${TAG} Language detection failed:`, errorMessage(e));
        set({ detection: null });
      }
    },

    acceptPrimarySuggestion() {
      const code = get().primarySuggestion;
      set({ primarySuggestion: null, suggestionStreak: null });
      if (code) get().setPrimaryLanguage(code);
    },

    dismissPrimarySuggestion() {
      const code = get().primarySuggestion;
      if (!code) return;
      const dismissed = [...get().dismissedPrimarySuggestions.filter((c) => c !== code), code];
      set({ primarySuggestion: null, suggestionStreak: null, dismissedPrimarySuggestions: dismissed });
      saveSetting(KEYS.dismissedSuggestions, JSON.stringify(dismissed));
    },

    async continueInConversation() {
      const context = get().lastTranslationContext;
      if (!context) return;
      set({ canContinue: false });
      try {
        const { source, target, input, output, model } = context;
        const conversation = await invoke("create_conversation", {
          req: { title: continuationTitle(source, target, input) },
        });
        const id = conversation.id;
        await useConversationSettingsStore
          .getState()
          .setSystemPrompt(id, "custom", null, continuationSystemPrompt(source, target));
        await invoke("add_conversation_participant", {
          req: { conversation_id: id, participant_type: "model", participant_id: model.id, display_name: model.name },
        });
        await invoke("create_message", { req: { conversation_id: id, sender_type: "user", content: input } });
        await invoke("create_message", {
          req: { conversation_id: id, sender_type: "model", sender_id: model.id, content: output },
        });
        const conversations = useConversationStore.getState();
        await conversations.loadConversations();
        await conversations.selectConversation(id);
        set({ inputText: "", outputText: "", error: null, lastTranslationContext: null, lastAttempt: null });
      } catch (e) {
        logger.error(`${TAG} Failed to continue in conversation:`, errorMessage(e));
      }
    },

    loadLanguages() {
      if (!languagesLoad) {
        languagesLoad = (async () => {
          const settings = useSettingsStore.getState();
          const [primary, secondary, recent, lastTarget, setByUser, hint, dismissed] = await Promise.all(
            [
              KEYS.primary,
              KEYS.secondary,
              KEYS.recent,
              KEYS.lastTarget,
              KEYS.setByUser,
              KEYS.hintDismissed,
              KEYS.dismissedSuggestions,
            ].map((k) => settings.getSetting(k)),
          );
          let languages: { primary: string; secondary: string | null };
          let byUser = false;
          if (setByUser === "true" && isSupported(primary)) {
            byUser = true;
            languages = {
              primary,
              secondary: isSupported(secondary) && secondary !== primary ? secondary : null,
            };
          } else {
            let locales: string[] = [];
            try {
              locales = (await invoke("get_system_locales")) ?? [];
            } catch (e) {
              logger.warn(`${TAG} Failed to read system locales:`, errorMessage(e));
            }
            languages = systemDefaultLanguages(locales, i18n.language ?? "en");
          }
          const s = get();
          const keepRunChoice = s.languagesSetByUser;
          const secondaryNow = keepRunChoice ? s.secondaryLanguage : languages.secondary;
          set({
            ...(keepRunChoice
              ? {}
              : {
                  primaryLanguage: languages.primary,
                  secondaryLanguage: languages.secondary,
                  languagesSetByUser: byUser,
                }),
            recentLanguages: readJsonList(recent).filter(isSupported).slice(0, RECENT_LIMIT),
            dismissedPrimarySuggestions: readJsonList(dismissed),
            lastTarget: lastTarget === "secondary" && secondaryNow ? "secondary" : "primary",
            defaultsHintDismissed: s.defaultsHintDismissed || hint === "true",
            languagesLoaded: true,
          });
        })();
      }
      return languagesLoad;
    },

    restoreModel() {
      if (!modelRestore) {
        modelRestore = (async () => {
          if (get().selectedModel) return;
          const storedId = readStoredModelId();
          const stored = usableModel(storedId);
          if (stored) {
            set({ selectedModel: stored });
            return;
          }
          const auxId = await useSettingsStore.getState().getSetting("aux_tiny_model_id");
          const s = get();
          if (s.selectedModel || s.isTranslating || readStoredModelId() !== storedId) return;
          const aux = usableModel(auxId);
          if (aux) set({ selectedModel: aux });
        })();
      }
      return modelRestore;
    },
  };
});
registerStore(useTranslationStore);

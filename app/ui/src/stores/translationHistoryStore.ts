import { create } from "zustand";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { registerReset, registerStore } from "./resetRegistry";
import { useSettingsStore } from "./settingsStore";

const TAG = "[translationHistoryStore]";
export const HISTORY_ENABLED_KEY = "translation_history_enabled";
/** The core keeps the newest 200 entries too. */
export const HISTORY_LIMIT = 200;

export type { TranslationHistoryEntry } from "@/lib/contract.gen";
import type { TranslationHistoryEntry } from "@/lib/contract.gen";

export interface TranslationHistoryRequest {
  source_text: string;
  translated_text: string;
  source_language: string;
  target_language: string;
  model_id: string | null;
}

export interface TranslationHistoryState {
  entries: TranslationHistoryEntry[];
  enabled: boolean;
  isLoaded: boolean;
  ensureLoaded(): Promise<void>;
  record(req: TranslationHistoryRequest): Promise<void>;
  remove(id: string): Promise<void>;
  clearAll(): Promise<void>;
  setEnabled(enabled: boolean): Promise<void>;
}

// Callers that arrive while the list loads share the one load.
let loading: Promise<void> | null = null;
registerReset(() => {
  loading = null;
});

export const useTranslationHistoryStore = create<TranslationHistoryState>()((set, get) => ({
  entries: [],
  enabled: true,
  isLoaded: false,

  ensureLoaded() {
    if (get().isLoaded) return Promise.resolve();
    if (!loading) {
      loading = (async () => {
        try {
          const [entries, enabled] = await Promise.all([
            invoke("list_translation_history"),
            invoke("get_setting", { key: HISTORY_ENABLED_KEY }),
          ]);
          set({ entries: (entries ?? []).slice(0, HISTORY_LIMIT), enabled: enabled !== "false", isLoaded: true });
        } catch (e) {
          logger.error(`${TAG} Failed to load history:`, errorMessage(e));
        } finally {
          loading = null;
        }
      })();
    }
    return loading;
  },

  async record(req) {
    await get().ensureLoaded();
    if (!get().enabled) return;
    try {
      const stored = await invoke("add_translation_history_entry", { req });
      if (!stored) return;
      set((s) => ({
        entries: [stored, ...s.entries.filter((e) => e.id !== stored.id)].slice(0, HISTORY_LIMIT),
      }));
    } catch (e) {
      // A history write never stands in the way of translating.
      logger.error(`${TAG} Failed to record translation:`, errorMessage(e));
    }
  },

  async remove(id) {
    const before = get().entries;
    set({ entries: before.filter((e) => e.id !== id) });
    try {
      await invoke("delete_translation_history_entry", { id });
    } catch (e) {
      logger.error(`${TAG} Failed to delete history entry:`, errorMessage(e));
      set({ entries: before });
      throw e;
    }
  },

  async clearAll() {
    const before = get().entries;
    set({ entries: [] });
    try {
      await invoke("clear_translation_history");
    } catch (e) {
      logger.error(`${TAG} Failed to clear history:`, errorMessage(e));
      set({ entries: before });
      throw e;
    }
  },

  async setEnabled(enabled) {
    set({ enabled });
    try {
      await useSettingsStore.getState().saveSetting(HISTORY_ENABLED_KEY, enabled ? "true" : "false");
    } catch (e) {
      logger.error(`${TAG} Failed to save history switch:`, errorMessage(e));
    }
  },
}));
registerStore(useTranslationHistoryStore);

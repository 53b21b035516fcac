// Earlier prompts, newest first, for the composer's arrow-key history.

import { create } from "zustand";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { registerStore } from "./resetRegistry";

export interface PromptHistoryState {
  history: string[];
  isLoaded: boolean;
  ensureLoaded(): Promise<void>;
  addEntry(text: string): void;
}

let loading: Promise<void> | null = null;

export const usePromptHistoryStore = create<PromptHistoryState>()((set, get) => ({
  history: [],
  isLoaded: false,
  ensureLoaded() {
    if (get().isLoaded) return Promise.resolve();
    loading ??= invoke("get_prompt_history")
      .then((history) => set({ history, isLoaded: true }))
      .catch((e) => logger.error("Failed to load prompt history:", errorMessage(e)))
      .finally(() => {
        loading = null;
      });
    return loading;
  },
  addEntry(text) {
    const entry = text.trim();
    if (!entry) return;
    set((s) => ({ history: [entry, ...s.history.filter((h) => h !== entry)] }));
    invoke("add_prompt_history_entry", { content: entry }).catch((e) =>
      logger.error("Failed to persist prompt history entry:", errorMessage(e)),
    );
  },
}));
registerStore(usePromptHistoryStore);

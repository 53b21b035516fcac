import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Prompt } from "@/lib/types";
import { registerStore } from "./resetRegistry";

export interface PromptState {
  prompts: Prompt[];
  isLoading: boolean;
  error: string | null;
  loadPrompts(): Promise<void>;
}

export const usePromptStore = create<PromptState>()(
  immer((set) => ({
    prompts: [],
    isLoading: false,
    error: null,
    async loadPrompts() {
      set((s) => {
        s.isLoading = true;
        s.error = null;
      });
      try {
        const prompts = await invoke("list_prompts");
        logger.info("[promptStore] Loaded prompts:", prompts.length);
        set((s) => {
          s.prompts = prompts;
          s.isLoading = false;
        });
      } catch (e) {
        logger.error("[promptStore] Failed to load prompts:", errorMessage(e));
        set((s) => {
          s.error = errorMessage(e);
          s.isLoading = false;
        });
      }
    },
  })),
);
registerStore(usePromptStore);

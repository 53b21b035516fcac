import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Assistant } from "@/lib/types";
import { registerStore } from "./resetRegistry";

export interface AssistantState {
  assistants: Assistant[];
  isLoading: boolean;
  error: string | null;
  loadAssistants(): Promise<void>;
}

export const useAssistantStore = create<AssistantState>()(
  immer((set) => ({
    assistants: [],
    isLoading: false,
    error: null,
    async loadAssistants() {
      set((s) => {
        s.isLoading = true;
        s.error = null;
      });
      try {
        const assistants = await invoke("list_assistants");
        set((s) => {
          s.assistants = assistants;
          s.isLoading = false;
        });
      } catch (e) {
        logger.error("Failed to load assistants:", errorMessage(e));
        set((s) => {
          s.error = errorMessage(e);
          s.isLoading = false;
        });
      }
    },
  })),
);
registerStore(useAssistantStore);

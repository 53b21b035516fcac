import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Assistant, CreateAssistantRequest } from "@/lib/types";
import { registerStore } from "./resetRegistry";

export interface AssistantState {
  assistants: Assistant[];
  currentAssistant: Assistant | null;
  /** The model of the last assistant created in this run, the first guess for the next one. */
  lastCreatedModelId: string | null;
  isLoading: boolean;
  error: string | null;
  /** `asked` is a `list_assistants` call already sent, whose answer is taken instead. */
  loadAssistants(asked?: Promise<Assistant[]>): Promise<void>;
  createAssistant(req: CreateAssistantRequest): Promise<Assistant>;
  updateAssistant(id: string, req: CreateAssistantRequest): Promise<Assistant>;
  deleteAssistant(id: string): Promise<void>;
  getAssistant(id: string): Promise<Assistant | null>;
  setCurrentAssistant(assistant: Assistant | null): void;
  getAssistantById(id: string): Assistant | undefined;
}

export const useAssistantStore = create<AssistantState>()(
  immer((set, get) => {
    /** Runs a change, keeping its failure's text in `error` before rethrowing it. */
    const change = async <T>(run: () => Promise<T>): Promise<T> => {
      try {
        return await run();
      } catch (e) {
        set((s) => {
          s.error = errorMessage(e);
        });
        throw e;
      }
    };

    return {
      assistants: [],
      currentAssistant: null,
      lastCreatedModelId: null,
      isLoading: false,
      error: null,

      async loadAssistants(asked) {
        set((s) => {
          s.isLoading = true;
          s.error = null;
        });
        try {
          const assistants = await (asked ?? invoke("list_assistants"));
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

      createAssistant: (req) =>
        change(async () => {
          const created = await invoke("create_assistant", { req });
          set((s) => {
            s.assistants.push(created);
            s.lastCreatedModelId = created.model_id;
          });
          return created;
        }),

      updateAssistant: (id, req) =>
        change(async () => {
          const updated = await invoke("update_assistant", { id, req });
          set((s) => {
            const i = s.assistants.findIndex((a) => a.id === id);
            if (i >= 0) s.assistants[i] = updated;
            if (s.currentAssistant?.id === id) s.currentAssistant = updated;
          });
          return updated;
        }),

      deleteAssistant: (id) =>
        change(async () => {
          await invoke("delete_assistant", { id });
          set((s) => {
            s.assistants = s.assistants.filter((a) => a.id !== id);
            if (s.currentAssistant?.id === id) s.currentAssistant = null;
          });
        }),

      async getAssistant(id) {
        try {
          return await invoke("get_assistant", { id });
        } catch (e) {
          logger.error("Failed to get assistant:", errorMessage(e));
          return null;
        }
      },

      setCurrentAssistant(assistant) {
        set((s) => {
          s.currentAssistant = assistant;
        });
      },

      getAssistantById: (id) => get().assistants.find((a) => a.id === id),
    };
  }),
);
registerStore(useAssistantStore);

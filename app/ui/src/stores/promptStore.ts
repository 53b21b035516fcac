import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { CreatePromptRequest, Prompt } from "@/lib/types";
import { registerStore } from "./resetRegistry";

export interface PromptState {
  prompts: Prompt[];
  isLoading: boolean;
  error: string | null;
  /** `asked` is a `list_prompts` call already sent, whose answer is taken instead. */
  loadPrompts(asked?: Promise<Prompt[]>): Promise<void>;
  ensureLoaded(): Promise<void>;
  loadPromptsByCategory(category: string): Promise<void>;
  createPrompt(req: CreatePromptRequest): Promise<Prompt>;
  updatePrompt(id: string, req: CreatePromptRequest): Promise<Prompt>;
  deletePrompt(id: string): Promise<void>;
  togglePromptStar(id: string): Promise<Prompt>;
  getPromptById(id: string): Prompt | undefined;
}

export const usePromptStore = create<PromptState>()(
  immer((set, get) => {
    const load = async (fetch: () => Promise<Prompt[]>, failure: string, count: boolean) => {
      set((s) => {
        s.isLoading = true;
        s.error = null;
      });
      try {
        const prompts = await fetch();
        if (count) logger.info("[promptStore] Loaded prompts:", prompts.length);
        set((s) => {
          s.prompts = prompts;
          s.isLoading = false;
        });
      } catch (e) {
        logger.error(failure, errorMessage(e));
        set((s) => {
          s.error = errorMessage(e);
          s.isLoading = false;
        });
      }
    };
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
    const replace = (prompt: Prompt) =>
      set((s) => {
        const i = s.prompts.findIndex((p) => p.id === prompt.id);
        if (i >= 0) s.prompts[i] = prompt;
      });

    return {
      prompts: [],
      isLoading: false,
      error: null,

      loadPrompts: (asked) =>
        load(() => asked ?? invoke("list_prompts"), "[promptStore] Failed to load prompts:", true),

      async ensureLoaded() {
        if (get().prompts.length === 0 && !get().isLoading) await get().loadPrompts();
      },

      loadPromptsByCategory: (category) =>
        load(
          () => invoke("list_prompts_by_category", { category }),
          "[promptStore] Failed to load prompts by category:",
          false,
        ),

      createPrompt: (req) =>
        change(async () => {
          const created = await invoke("create_prompt", { req });
          set((s) => {
            s.prompts.push(created);
          });
          return created;
        }),

      updatePrompt: (id, req) =>
        change(async () => {
          const updated = await invoke("update_prompt", { id, req });
          replace(updated);
          return updated;
        }),

      deletePrompt: (id) =>
        change(async () => {
          await invoke("delete_prompt", { id });
          set((s) => {
            s.prompts = s.prompts.filter((p) => p.id !== id);
          });
        }),

      togglePromptStar: (id) =>
        change(async () => {
          const updated = await invoke("toggle_prompt_star", { id });
          replace(updated);
          return updated;
        }),

      getPromptById: (id) => get().prompts.find((p) => p.id === id),
    };
  }),
);
registerStore(usePromptStore);

import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Model, Provider } from "@/lib/types";
import { registerStore } from "./resetRegistry";

export interface ModelState {
  models: Model[];
  providers: Provider[];
  isLoading: boolean;
  error: string | null;
  loadModels(): Promise<void>;
  loadProviders(): Promise<void>;
  loadAll(): Promise<void>;
  getModelById(id: string): Model | undefined;
  getProviderById(id: string): Provider | undefined;
}

export const useModelStore = create<ModelState>()(
  immer((set, get) => ({
    models: [],
    providers: [],
    isLoading: false,
    error: null,

    async loadModels() {
      try {
        const models = await invoke("list_all_models");
        logger.info("[modelStore] Loaded models:", models.length);
        set((s) => {
          s.models = models;
        });
      } catch (e) {
        logger.error("[modelStore] Failed to load models:", errorMessage(e));
        set((s) => {
          s.error = errorMessage(e);
        });
      }
    },

    async loadProviders() {
      try {
        const providers = await invoke("list_providers");
        set((s) => {
          s.providers = providers;
        });
      } catch (e) {
        logger.error("[modelStore] Failed to load providers:", errorMessage(e));
        set((s) => {
          s.error = errorMessage(e);
        });
      }
    },

    async loadAll() {
      set((s) => {
        s.isLoading = true;
        s.error = null;
      });
      try {
        const [models, providers] = await Promise.all([invoke("list_all_models"), invoke("list_providers")]);
        logger.info("[modelStore] Loaded models:", models.length);
        set((s) => {
          s.models = models;
          s.providers = providers;
          s.isLoading = false;
        });
      } catch (e) {
        logger.error("[modelStore] Failed to load models and providers:", errorMessage(e));
        set((s) => {
          s.error = errorMessage(e);
          s.isLoading = false;
        });
      }
    },

    getModelById: (id) => get().models.find((m) => m.id === id),
    getProviderById: (id) => get().providers.find((p) => p.id === id),
  })),
);
registerStore(useModelStore);

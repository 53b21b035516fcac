import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { CreateModelRequest } from "@/lib/contract.gen";
import type { Model, Provider } from "@/lib/types";
import { registerReset, registerStore } from "./resetRegistry";

export type ProviderReadiness =
  { kind: "ready" } | { kind: "needsProvider" } | { kind: "needsModels"; providerId: string; providerName: string };

/** Whether the user can chat yet, and if not, what is missing. */
export function getProviderReadiness(providers: Provider[], models: Model[]): ProviderReadiness {
  const enabled = providers.filter((p) => p.is_enabled);
  const enabledIds = new Set(enabled.map((p) => p.id));
  if (models.some((m) => !m.is_deleted && enabledIds.has(m.provider_id))) return { kind: "ready" };
  if (enabled.length === 0) return { kind: "needsProvider" };
  const oldest = [...enabled].sort((a, b) => Date.parse(a.created_at) - Date.parse(b.created_at))[0];
  return { kind: "needsModels", providerId: oldest.id, providerName: oldest.name };
}

export interface ModelCapabilities {
  supports_vision: boolean | null;
  supports_function_calling?: boolean | null;
  [key: string]: unknown;
}

const NO_CAPABILITIES: ModelCapabilities = { supports_vision: null, supports_function_calling: null };
let capabilityCache = new Map<string, Promise<ModelCapabilities>>();
registerReset(() => {
  capabilityCache = new Map();
});

/** What a model can do, asked once per provider type and model id. */
export function getModelCapabilities(providerType: string, modelId: string): Promise<ModelCapabilities> {
  const key = `${providerType}::${modelId}`;
  let answer = capabilityCache.get(key);
  if (!answer) {
    answer = invoke("get_model_capabilities", { providerType, modelId }).then(
      (c) => (c && typeof c === "object" ? (c as ModelCapabilities) : NO_CAPABILITIES),
      (e) => {
        logger.error("Failed to get model capabilities:", errorMessage(e));
        capabilityCache.delete(key);
        return NO_CAPABILITIES;
      },
    );
    capabilityCache.set(key, answer);
  }
  return answer;
}

/** Forgets every capability answer (after the core refreshed its own cache). */
export function clearCapabilitiesCache(): void {
  capabilityCache = new Map();
}

export interface ModelState {
  models: Model[];
  providers: Provider[];
  isLoading: boolean;
  error: string | null;
  loadModels(): Promise<void>;
  loadProviders(): Promise<void>;
  /** Loads models and providers; `asked` holds their calls already sent, whose answers are taken instead. */
  loadAll(asked?: { models: Promise<Model[]>; providers: Promise<Provider[]> }): Promise<void>;
  updateModel(id: string, req: CreateModelRequest): Promise<void>;
  deleteModel(id: string): Promise<void>;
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

    async loadAll(asked) {
      set((s) => {
        s.isLoading = true;
        s.error = null;
      });
      try {
        const [models, providers] = await Promise.all([
          asked?.models ?? invoke("list_all_models"),
          asked?.providers ?? invoke("list_providers"),
        ]);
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

    async updateModel(id, req) {
      try {
        const updated = await invoke("update_model", { id, req });
        set((s) => {
          const i = s.models.findIndex((m) => m.id === id);
          if (i >= 0) s.models[i] = updated;
        });
      } catch (e) {
        set((s) => {
          s.error = errorMessage(e);
        });
        throw e;
      }
    },

    async deleteModel(id) {
      await invoke("delete_model", { id });
      set((s) => {
        const m = s.models.find((x) => x.id === id);
        if (m) m.is_deleted = true;
      });
    },

    getModelById: (id) => get().models.find((m) => m.id === id),
    getProviderById: (id) => get().providers.find((p) => p.id === id),
  })),
);
registerStore(useModelStore);

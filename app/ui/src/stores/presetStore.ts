import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { CreateModelParameterPresetRequest, UpdateModelParameterPresetRequest } from "@/lib/contract.gen";
import type { ParameterPreset } from "@/lib/types";
import { registerStore } from "./resetRegistry";

export interface PresetState {
  presets: ParameterPreset[];
  isLoaded: boolean;
  isLoading: boolean;
  error: string | null;
  /** `asked` is a `list_model_parameter_presets` call already sent, whose answer is taken instead. */
  loadPresets(asked?: Promise<ParameterPreset[]>): Promise<void>;
  ensureLoaded(): Promise<void>;
  createPreset(req: CreateModelParameterPresetRequest): Promise<ParameterPreset>;
  updatePreset(id: string, req: UpdateModelParameterPresetRequest): Promise<ParameterPreset>;
  setDefaultPreset(id: string): Promise<void>;
  deletePreset(id: string): Promise<void>;
}

export const usePresetStore = create<PresetState>()(
  immer((set, get) => ({
    presets: [],
    isLoaded: false,
    isLoading: false,
    error: null,
    async loadPresets(asked) {
      set((s) => {
        s.isLoading = true;
        s.error = null;
      });
      try {
        const presets = await (asked ?? invoke("list_model_parameter_presets"));
        set((s) => {
          s.presets = presets;
          s.isLoaded = true;
          s.isLoading = false;
        });
      } catch (e) {
        logger.error("[presetStore] Failed to load presets:", errorMessage(e));
        set((s) => {
          s.error = errorMessage(e);
          s.isLoading = false;
        });
      }
    },
    async ensureLoaded() {
      if (!get().isLoaded && !get().isLoading) await get().loadPresets();
    },
    async createPreset(req) {
      const created = await invoke("create_model_parameter_preset", { req });
      // A new default takes the flag from the former one: only a reload shows both changes.
      if (created.is_default) await get().loadPresets();
      else
        set((s) => {
          s.presets.push(created);
        });
      return created;
    },
    async updatePreset(id, req) {
      const updated = await invoke("update_model_parameter_preset", { id, req });
      if (req.is_default) await get().loadPresets();
      else
        set((s) => {
          const i = s.presets.findIndex((p) => p.id === id);
          if (i >= 0) s.presets[i] = updated;
        });
      return updated;
    },
    async setDefaultPreset(id) {
      await invoke("set_default_model_parameter_preset", { id });
      await get().loadPresets();
    },
    async deletePreset(id) {
      await invoke("delete_model_parameter_preset", { id });
      set((s) => {
        s.presets = s.presets.filter((p) => p.id !== id);
      });
    },
  })),
);
registerStore(usePresetStore);

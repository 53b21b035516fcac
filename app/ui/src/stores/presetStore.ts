import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { ParameterPreset } from "@/lib/types";
import { registerStore } from "./resetRegistry";

export interface PresetState {
  presets: ParameterPreset[];
  isLoaded: boolean;
  isLoading: boolean;
  error: string | null;
  loadPresets(): Promise<void>;
  ensureLoaded(): Promise<void>;
}

export const usePresetStore = create<PresetState>()(
  immer((set, get) => ({
    presets: [],
    isLoaded: false,
    isLoading: false,
    error: null,
    async loadPresets() {
      set((s) => {
        s.isLoading = true;
        s.error = null;
      });
      try {
        const presets = await invoke("list_model_parameter_presets");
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
  })),
);
registerStore(usePresetStore);

import { create } from "zustand";
import type { Assistant, ParameterPreset, Prompt } from "@/lib/types";
import { registerStore } from "./resetRegistry";

/** What the library shows: the selected prompt or preset, and which editor is open on what. */
export interface LibraryViewState {
  selectedPromptId: string | null;
  selectedPresetId: string | null;
  /** The prompt editor: null when closed, "new" for an empty one, or the prompt being edited. */
  promptEditing: Prompt | "new" | null;
  /** The assistant editor, the same way. */
  assistantEditing: Assistant | "new" | null;
  /** The preset editor, the same way. */
  presetEditing: ParameterPreset | "new" | null;
  selectPrompt(id: string | null): void;
  selectPreset(id: string | null): void;
  editPrompt(target: Prompt | "new" | null): void;
  editAssistant(target: Assistant | "new" | null): void;
  editPreset(target: ParameterPreset | "new" | null): void;
}

export const useLibraryViewStore = create<LibraryViewState>()((set) => ({
  selectedPromptId: null,
  selectedPresetId: null,
  promptEditing: null,
  assistantEditing: null,
  presetEditing: null,
  selectPrompt: (id) => set({ selectedPromptId: id }),
  selectPreset: (id) => set({ selectedPresetId: id }),
  editPrompt: (target) => set({ promptEditing: target }),
  editAssistant: (target) => set({ assistantEditing: target }),
  editPreset: (target) => set({ presetEditing: target }),
}));
registerStore(useLibraryViewStore);

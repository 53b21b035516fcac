import { create } from "zustand";
import type { Assistant, Prompt } from "@/lib/types";
import { registerStore } from "./resetRegistry";

/** What the library shows: the selected prompt, and which editor is open on what. */
export interface LibraryViewState {
  selectedPromptId: string | null;
  /** The prompt editor: null when closed, "new" for an empty one, or the prompt being edited. */
  promptEditing: Prompt | "new" | null;
  /** The assistant editor, the same way. */
  assistantEditing: Assistant | "new" | null;
  selectPrompt(id: string | null): void;
  editPrompt(target: Prompt | "new" | null): void;
  editAssistant(target: Assistant | "new" | null): void;
}

export const useLibraryViewStore = create<LibraryViewState>()((set) => ({
  selectedPromptId: null,
  promptEditing: null,
  assistantEditing: null,
  selectPrompt: (id) => set({ selectedPromptId: id }),
  editPrompt: (target) => set({ promptEditing: target }),
  editAssistant: (target) => set({ assistantEditing: target }),
}));
registerStore(useLibraryViewStore);

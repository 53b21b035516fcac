import { create } from "zustand";

export interface HistorySearchState {
  isOpen: boolean;
  setOpen(open: boolean): void;
  toggle(): void;
}

export const useHistorySearchStore = create<HistorySearchState>()((set) => ({
  isOpen: false,
  setOpen: (open) => set({ isOpen: open }),
  toggle: () => set((s) => ({ isOpen: !s.isOpen })),
}));

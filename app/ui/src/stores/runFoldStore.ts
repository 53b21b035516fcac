// Which run folds the user opened or closed by hand. A fold without an entry is open exactly while
// its turn is live; the live turn's choice moves to the stored reply when the turn completes.

import { create } from "zustand";
import { registerStore } from "./resetRegistry";

export const liveFoldKey = (conversationId: string) => `live:${conversationId}`;

export interface RunFoldState {
  overrides: Record<string, boolean>;
  setExpanded(key: string, expanded: boolean): void;
  adoptLiveOverride(conversationId: string, messageId: string): void;
  clearLiveOverride(conversationId: string): void;
}

export const useRunFoldStore = create<RunFoldState>()((set) => ({
  overrides: {},
  setExpanded: (key, expanded) => set((s) => ({ overrides: { ...s.overrides, [key]: expanded } })),
  adoptLiveOverride: (conversationId, messageId) =>
    set((s) => {
      const live = liveFoldKey(conversationId);
      if (!(live in s.overrides)) return {};
      const { [live]: value, ...rest } = s.overrides;
      return { overrides: { ...rest, [messageId]: value } };
    }),
  clearLiveOverride: (conversationId) =>
    set((s) => {
      const live = liveFoldKey(conversationId);
      if (!(live in s.overrides)) return {};
      const { [live]: _dropped, ...rest } = s.overrides;
      return { overrides: rest };
    }),
}));
registerStore(useRunFoldStore);

import { create } from "zustand";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { useConversationStore } from "./conversationStore";
import { registerReset, registerStore } from "./resetRegistry";

export interface ConversationSearchResult {
  id: string;
  title: string;
  updated_at: string;
}

export interface MessageSearchResult {
  message_id: string;
  conversation_id: string;
  conversation_title: string;
  /** The message text around the hits; each hit is wrapped in <mark> and </mark>. */
  content_snippet: string;
  created_at: string;
}

export interface SearchResults {
  conversations: ConversationSearchResult[];
  messages: MessageSearchResult[];
  total_message_count: number;
  search_time_ms: number;
  /** The search index was still being built: messages it has not reached yet are missing. */
  partial?: boolean;
}

/** The pause after the last keystroke before the search runs. */
export const SEARCH_DEBOUNCE_MS = 300;
const SEARCH_LIMIT = 20;

export interface HistorySearchState {
  isOpen: boolean;
  query: string;
  results: SearchResults | null;
  isSearching: boolean;
  /** A message the transcript must scroll to and highlight, or null. */
  targetMessageId: string | null;
  setOpen(open: boolean): void;
  toggle(): void;
  setQuery(query: string): void;
  search(query: string): void;
  clearSearch(): void;
  navigateToMessage(messageId: string, conversationId: string): Promise<void>;
  clearTarget(): void;
}

let timer: ReturnType<typeof setTimeout> | null = null;
const cancelPending = () => {
  if (timer !== null) clearTimeout(timer);
  timer = null;
};
registerReset(cancelPending);

export const useHistorySearchStore = create<HistorySearchState>()((set) => ({
  isOpen: false,
  query: "",
  results: null,
  isSearching: false,
  targetMessageId: null,
  setOpen: (open) => set({ isOpen: open }),
  toggle: () => set((s) => ({ isOpen: !s.isOpen })),
  setQuery: (query) => set({ query }),

  search(query) {
    cancelPending();
    const trimmed = query.trim();
    if (!trimmed) {
      set({ results: null, isSearching: false });
      return;
    }
    set({ isSearching: true });
    timer = setTimeout(() => {
      timer = null;
      invoke("search_chat_history", { query: trimmed, limit: SEARCH_LIMIT, offset: 0 }).then(
        (results) => set({ results: results as SearchResults, isSearching: false }),
        (e) => {
          logger.error("[historySearchStore] Search failed:", errorMessage(e));
          set({ results: null, isSearching: false });
        },
      );
    }, SEARCH_DEBOUNCE_MS);
  },

  clearSearch() {
    cancelPending();
    set({ query: "", results: null, isSearching: false });
  },

  async navigateToMessage(messageId, conversationId) {
    await useConversationStore.getState().selectConversation(conversationId);
    set({ isOpen: false, targetMessageId: messageId });
  },

  clearTarget: () => set({ targetMessageId: null }),
}));
registerStore(useHistorySearchStore);

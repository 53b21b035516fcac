import { create } from "zustand";
import { registerStore } from "./resetRegistry";

export interface MessageState {
  /** Ids of conversations whose reply is streaming. */
  streaming: Record<string, boolean>;
  /** Called when a send created a conversation, with its id. */
  onNewConversation: ((conversationId: string) => void) | null;
  setNewConversationCallback(callback: ((conversationId: string) => void) | null): void;
}

export const useMessageStore = create<MessageState>()((set) => ({
  streaming: {},
  onNewConversation: null,
  setNewConversationCallback: (callback) => set({ onNewConversation: callback }),
}));
registerStore(useMessageStore);

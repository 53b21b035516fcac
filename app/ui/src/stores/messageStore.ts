// The chat view's messages, per conversation: the loaded window of the active branch, the sibling
// groups for switching versions, the live state of a running turn, the outcome of the last turn and
// the queue of messages typed while a turn runs. Commands start things; what happens afterwards
// arrives through the chat events (hooks/useChatEvents.ts). One store, made of three parts: the
// stored messages (storedMessages.ts), the live turn (liveTurn.ts) and the send queue
// (sendQueue.ts), over the per-conversation state of messageState.ts.

import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import type { Conversation } from "@/lib/types";
import { onConversationDeleted } from "./conversationStore";
import { dropBuffers, dropHeldAnswer, liveTurn, type LiveTurnActions } from "./liveTurn";
import { createDefaultConversationState, DEFAULT_STATE, type ConversationMessageState } from "./messageState";
import { registerReset, registerStore } from "./resetRegistry";
import { sendQueue, type SendQueueActions } from "./sendQueue";
import { storedMessages, type StoredMessagesActions } from "./storedMessages";

export type {
  ConversationMessageState,
  FailedTurn,
  LocalAttachment,
  Message,
  PendingMessage,
  RegenerateRequest,
  RunOutcome,
  SendRequest,
  StoredAttachment,
  StreamingToolCall,
} from "./messageState";
export { createDefaultConversationState } from "./messageState";
export { CHUNK_FLUSH_MS } from "./liveTurn";
export { PAGE_SIZE, base64Size, buildLocalAttachments, isUnconfirmedMessage } from "./storedMessages";

export interface MessageStoreBase {
  conversationStates: Record<string, ConversationMessageState>;
  /** Called when a send had to create the conversation, with its record. */
  onNewConversationCreated: ((conversation: Conversation) => void) | null;
  setNewConversationCallback(callback: ((conversationId: string) => void) | null): void;

  getConversationState(id: string): ConversationMessageState;

  removeConversationState(id: string): void;
}

export type MessageState = MessageStoreBase & StoredMessagesActions & LiveTurnActions & SendQueueActions;

export const useMessageStore = create<MessageState>()(
  immer((set, get) => {
    const context = {
      get,
      update: (id: string, fn: (c: ConversationMessageState) => void) =>
        set((s) => {
          s.conversationStates[id] ??= createDefaultConversationState();
          fn(s.conversationStates[id]);
        }),
      state: (id: string) => get().conversationStates[id] ?? DEFAULT_STATE,
    };

    return {
      conversationStates: {},
      onNewConversationCreated: null,
      setNewConversationCallback(callback) {
        set((s) => {
          s.onNewConversationCreated = callback ? (conversation: Conversation) => callback(conversation.id) : null;
        });
      },

      getConversationState(id) {
        const existing = get().conversationStates[id];
        if (existing) return existing;
        context.update(id, () => {});
        return get().conversationStates[id];
      },

      removeConversationState(id) {
        dropBuffers(id);
        dropHeldAnswer(id);
        set((s) => {
          delete s.conversationStates[id];
        });
      },

      ...storedMessages(context),
      ...liveTurn(context),
      ...sendQueue(context),
    };
  }),
);
registerStore(useMessageStore);

// A deleted conversation's messages, live turn and queue are forgotten with it.
const forgetDeleted = (id: string) => useMessageStore.getState().removeConversationState(id);
onConversationDeleted(forgetDeleted);
// The conversation store's reset drops its deletion listeners; this module was evaluated after it,
// so this runs after that reset and puts the page's own listener back.
registerReset(() => onConversationDeleted(forgetDeleted));

/** The state of a conversation for reading in components; the shared default when it has none yet. */
export function useConversationMessages<T>(id: string | null | undefined, pick: (c: ConversationMessageState) => T): T {
  return useMessageStore((s) => pick((id && s.conversationStates[id]) || DEFAULT_STATE));
}

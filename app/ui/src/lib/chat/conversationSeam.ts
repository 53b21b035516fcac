// What the message store needs of the conversation list: saving a draft before its first send and
// moving a conversation to the top after a stored message. When the conversation store offers these
// itself they are used; until then the minimal forms here do the same through its state.

import { invoke } from "@/lib/bridge";
import type { Conversation } from "@/lib/types";
import { useConversationStore } from "@/stores/conversationStore";

interface ListActions {
  saveDraftConversation?: (id: string) => Promise<void>;
  bumpConversation?: (id: string, lastMessage?: string) => void;
}

let savingDraft: { id: string; promise: Promise<void> } | null = null;

/** Stores the draft conversation in the core before its first message; at most one create per draft. */
export async function saveDraftConversation(id: string): Promise<void> {
  const state = useConversationStore.getState() as unknown as ListActions;
  if (typeof state.saveDraftConversation === "function") return state.saveDraftConversation(id);
  const draft = useConversationStore.getState().draftConversation;
  if (!draft || draft.id !== id) return;
  if (savingDraft?.id === id) return savingDraft.promise;
  const promise = (async () => {
    const saved = (await invoke("create_conversation", { req: { id, title: draft.title } })) as Conversation;
    useConversationStore.setState((s) => ({
      draftConversation: s.draftConversation?.id === id ? null : s.draftConversation,
      conversations: [saved, ...s.conversations.filter((c) => c.id !== saved.id)],
      currentConversation: s.currentConversation?.id === id ? saved : s.currentConversation,
    }));
  })();
  savingDraft = { id, promise };
  try {
    await promise;
  } finally {
    if (savingDraft?.promise === promise) savingDraft = null;
  }
}

/** Moves a listed conversation to the top of the list, as the most recently active. */
export function bumpConversation(id: string, lastMessage?: string): void {
  const state = useConversationStore.getState() as unknown as ListActions;
  if (typeof state.bumpConversation === "function") return state.bumpConversation(id, lastMessage);
  useConversationStore.setState((s) => {
    const found = s.conversations.find((c) => c.id === id);
    if (!found) return {};
    const bumped = { ...found, updated_at: new Date().toISOString() } as Conversation & { last_message?: string };
    if (lastMessage !== undefined) bumped.last_message = lastMessage;
    return { conversations: [bumped, ...s.conversations.filter((c) => c.id !== id)] };
  });
}

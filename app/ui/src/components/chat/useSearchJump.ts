// A message chosen in the history search: once its conversation's newest page is loaded, render
// every message, load older pages until the message is there, then centre and highlight it and
// clear the target.

import { useEffect } from "react";
import { useHistorySearchStore } from "@/stores/historySearchStore";
import { useConversationMessages, useMessageStore } from "@/stores/messageStore";
import { scrollBus } from "./scrollBus";

/** The pause that lets the search dialog close and the conversation settle before the jump. */
export const SEARCH_JUMP_DELAY_MS = 300;

export function useSearchJump(conversationId: string, renderAll: () => void) {
  const target = useHistorySearchStore((s) => s.targetMessageId);
  const ready = useConversationMessages(conversationId, (c) => !c.isLoading && c.messages.length > 0);
  useEffect(() => {
    if (!target || !ready) return;
    let cancelled = false;
    const timer = setTimeout(() => {
      renderAll();
      void useMessageStore
        .getState()
        .ensureMessageLoaded(conversationId, target)
        .then(() => {
          if (cancelled) return;
          scrollBus.post({
            conversationId,
            reason: "search",
            messageId: target,
            placement: "center",
            smooth: true,
            highlight: true,
          });
          useHistorySearchStore.getState().clearTarget();
        });
    }, SEARCH_JUMP_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [target, ready, conversationId, renderAll]);
}

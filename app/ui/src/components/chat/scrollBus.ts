// Scroll requests for the transcript, per conversation. Requests posted in the same task are
// delivered together in the next microtask, and the one with the highest priority wins.

export type ScrollReason = "search" | "branch" | "send" | "initial" | "jumpToLatest";
/**
 * "swap" puts the message where `fromMessageId` is now (a switched version takes the place of the
 * old one); on delivery it becomes "offset" with that element's offset, or "top" when it is gone.
 */
export type ScrollPlacement = "top" | "center" | "end" | "offset" | "swap";

export interface ScrollRequest {
  conversationId: string;
  reason: ScrollReason;
  messageId?: string;
  placement: ScrollPlacement;
  smooth?: boolean;
  /** "swap": the message whose place the new one takes. */
  fromMessageId?: string;
  /** "offset": the distance of the message's top from the container's top. */
  offset?: number;
  /** Mark the message ("search-highlight") once it is in place. */
  highlight?: boolean;
}

const PRIORITY: Record<ScrollReason, number> = { search: 5, branch: 4, send: 3, initial: 2, jumpToLatest: 1 };

type Listener = (request: ScrollRequest) => void;

function createBus() {
  const listeners = new Map<string, Set<Listener>>();
  const queued = new Map<string, ScrollRequest>();
  return {
    post(request: ScrollRequest) {
      const held = queued.get(request.conversationId);
      if (held && PRIORITY[held.reason] > PRIORITY[request.reason]) return;
      const first = !held;
      queued.set(request.conversationId, request);
      if (!first) return;
      queueMicrotask(() => {
        const winner = queued.get(request.conversationId);
        queued.delete(request.conversationId);
        if (winner) for (const l of listeners.get(request.conversationId) ?? []) l(winner);
      });
    },
    subscribe(conversationId: string, listener: Listener): () => void {
      let set = listeners.get(conversationId);
      if (!set) listeners.set(conversationId, (set = new Set()));
      set.add(listener);
      return () => set.delete(listener);
    },
  };
}

export const scrollBus = createBus();

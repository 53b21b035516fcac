// The live turn of each conversation: sending and regenerating, the streamed text, reasoning,
// images and tool calls as they arrive, the turn's end or failure, and its fetches and searches.
// The core's turn events (hooks/useChatEvents.ts) are routed to the actions here.

import { invoke } from "@/lib/bridge";
import type { Message } from "@/lib/contract.gen";
import { errorMessage } from "@/lib/errors";
import { uuidv7 } from "@/lib/ids";
import { logger } from "@/lib/logger";
import { useConversationStore } from "./conversationStore";
import type {
  ConversationMessageState,
  FailedTurn,
  RegenerateRequest,
  RunOutcome,
  SendRequest,
  StoreContext,
} from "./messageState";
import { useMcpStore } from "./mcpStore";
import { clearConversationApprovals } from "./requestQueues";
import { registerReset } from "./resetRegistry";
import { useRunFoldStore } from "./runFoldStore";
import { buildLocalAttachments, feedLoads, unconfirmedMessageIds, upsert } from "./storedMessages";

export const CHUNK_FLUSH_MS = 50;

export interface LiveTurnActions {
  /** `onSent` is called with the sent message as soon as it is in the transcript, before the core answers. */
  sendMessage(request: SendRequest, onSent?: (message: Message) => void): Promise<Message>;
  resendMessage(request: SendRequest & { conversationId: string; siblingOfMessageId: string }): Promise<Message>;
  regenerateMessage(id: string, messageId: string, request: RegenerateRequest): Promise<void>;
  stopGeneration(id: string): Promise<void>;

  failTurn(id: string, kind: FailedTurn["kind"], error: string | null): void;
  /** Forgets the stop request and the regeneration target once a turn stored its reply. */
  clearTurnMarkers(id: string): void;
  setRunOutcome(id: string, messageId: string, outcome: RunOutcome): void;
  dismissFailedTurn(id: string): void;
  showPreviousReply(id: string): Promise<void>;

  setStreamingContent(id: string, text: string): void;
  setIsStreaming(id: string, flag: boolean): void;
  appendStreamingChunk(id: string, text: string): void;
  appendStreamingReasoningChunk(id: string, text: string): void;
  appendStreamingImage(id: string, image: string): void;
  setIsWaitingForAI(id: string, flag: boolean): void;
  setIsReasoningActive(id: string, flag: boolean): void;
  addStreamingToolCall(id: string, toolCallId: string, toolName: string, toolInput: string): void;
  updateStreamingToolCall(id: string, toolCallId: string, toolOutput: string): void;
  clearStreamingToolCalls(id: string): void;

  setAttachmentStatus(id: string, status: ConversationMessageState["attachmentStatus"]): void;
  incrementAttachmentRefreshKey(id: string): void;
  setUrlStatuses(id: string, messageId: string, urls: string[]): void;
  markUrlFetched(id: string, messageId: string, url: string): void;
  clearUrlStatuses(id: string, messageId: string): void;
  setPendingSearchDecision(id: string, messageId: string, flag: boolean): void;
  clearPendingSearchDecisions(id: string): void;

  // One action per turn event of the core: the event wiring only routes payloads here.
  /** "chat-complete": the stored reply (or none, when the turn stopped before one), with its error. */
  completeTurn(id: string, message: Message | null, error: string | null): void;
  /** "chat-error": the turn failed before a reply was stored. */
  errorTurn(id: string, error: string): void;
  /** "generation-stopped": the core stopped the turn; its approval dialogs close. */
  markGenerationStopped(id: string): void;
  /** "attachment-processing-started": the core is fetching the message's URLs. */
  startAttachmentProcessing(id: string, messageId: string | null, urls: string[]): void;
  /** "attachment-processing-complete". */
  finishAttachmentProcessing(id: string, messageId: string | null): void;
  /** "attachment-update": a URL was fetched or a search result stored; resources are re-read. */
  receiveAttachmentUpdate(id: string, messageId: string | null, completedUrl: string | null): void;
  /** "tool-call-completed": the call's output; the MCP progress of its tool ends. */
  completeToolCall(id: string, toolCallId: string, toolName: string, toolOutput: string): void;
}

// Outside the store state: the chunk buffers of the streamed text.
interface ChunkBuffer {
  parts: string[];
  /** Cancels the pending flush (its interval, then the frame that applies the text); null when none is. */
  cancel: (() => void) | null;
}
const answerBuffers = new Map<string, ChunkBuffer>();
const reasoningBuffers = new Map<string, ChunkBuffer>();

/**
 * Runs `fn` at the start of the next frame, or after `CHUNK_FLUSH_MS` if no frame comes (a hidden
 * window draws none). A streamed update applied there is laid out and painted in that same frame;
 * applied by a timer between frames, its own time delayed the next frame. Returns a cancel.
 */
function atNextFrame(fn: () => void): () => void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(fallback);
    fn();
  };
  const frame = requestAnimationFrame(run);
  const fallback = setTimeout(run, CHUNK_FLUSH_MS);
  return () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(fallback);
  };
}

function dropBuffer(buffers: Map<string, ChunkBuffer>, id: string) {
  const b = buffers.get(id);
  b?.cancel?.();
  buffers.delete(id);
}

/**
 * Turns whose first text is rendered but not yet painted, with the ends that wait for that paint. A
 * short reply's turn ends just after its first text: applied at once, the stored reply's render
 * and the redraw of the whole reply come before the frame that would show the first words. The
 * end is applied instead at the start of the frame after that one, and drawn there.
 */
const unpaintedFirstTexts = new Map<string, { waiting: Array<() => void>; cancel: () => void }>();

function holdEndsUntilPainted(id: string) {
  if (unpaintedFirstTexts.has(id)) return;
  const hold = {
    waiting: [] as Array<() => void>,
    cancel: atNextFrame(() => {
      hold.cancel = atNextFrame(() => {
        unpaintedFirstTexts.delete(id);
        for (const end of hold.waiting) end();
      });
    }),
  };
  unpaintedFirstTexts.set(id, hold);
}

/** Runs `end` now, or after the paint of the turn's first text when that is still to come. */
function afterFirstTextPainted(id: string, end: () => void) {
  const hold = unpaintedFirstTexts.get(id);
  if (hold) hold.waiting.push(end);
  else end();
}

/**
 * The send's answer (the stored user message in place of the page's own copy, the sidebar's move)
 * of each conversation, until it is applied. The transcript shows the same either way and the
 * sidebar's move is not seen as two frames late, yet its render took 2-4 ms of the page's thread
 * just before the reply's first text, which waited behind it: it is applied two frames later, and
 * after the paint of the first text when that came meanwhile. Whatever comes next for the
 * conversation (the turn's end, failure or stop, another send) applies it first.
 */
const heldAnswers = new Map<string, { apply: () => void; cancel: () => void }>();

function holdAnswer(id: string, apply: () => void) {
  applyHeldAnswer(id);
  const held = {
    apply: () => {
      if (heldAnswers.get(id) !== held) return;
      heldAnswers.delete(id);
      held.cancel();
      apply();
    },
    cancel: atNextFrame(() => {
      held.cancel = atNextFrame(() => afterFirstTextPainted(id, held.apply));
    }),
  };
  heldAnswers.set(id, held);
}

/** Applies the conversation's held answer now, if one waits. */
function applyHeldAnswer(id: string) {
  heldAnswers.get(id)?.apply();
}

/** Forgets the held answer of a conversation that is gone. */
export function dropHeldAnswer(id: string) {
  heldAnswers.get(id)?.cancel();
  heldAnswers.delete(id);
}

export function dropBuffers(id: string) {
  dropBuffer(answerBuffers, id);
  dropBuffer(reasoningBuffers, id);
}

registerReset(() => {
  for (const id of [...answerBuffers.keys(), ...reasoningBuffers.keys()]) dropBuffers(id);
  for (const hold of unpaintedFirstTexts.values()) hold.cancel();
  unpaintedFirstTexts.clear();
  for (const held of heldAnswers.values()) held.cancel();
  heldAnswers.clear();
});

/** Two generated images are the same image only when their data is identical. */
function sameImage(a: string, b: string): boolean {
  return a === b;
}

const TAG = "[messageStore]";

/**
 * The page's own timeline of a turn's start, read by the first-token benchmark: the send leaving
 * for the core ("turn-send"), its answer (the stored user message) taken ("turn-sent") and the
 * turn's first text arriving ("turn-first-text"). Only the latest of each is kept.
 */
function markTurn(name: "turn-send" | "turn-sent" | "turn-first-text") {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  performance.clearMarks(name);
  performance.mark(name);
}

export function liveTurn({ get, update, state }: StoreContext): LiveTurnActions {
  const startTurn = (c: ConversationMessageState) => {
    c.isStreaming = true;
    c.isWaitingForAI = true;
    c.waitingSince = Date.now();
    c.streamingContent = "";
    c.streamingReasoningContent = "";
    c.streamingToolCalls = {};
    c.failedTurn = null;
    c.stopRequested = false;
    c.regenerateTargetId = null;
  };

  const appendChunk = (id: string, text: string, buffers: Map<string, ChunkBuffer>, reasoning: boolean) => {
    if (!state(id).isStreaming) return;
    let b = buffers.get(id);
    if (!b) {
      b = { parts: [], cancel: null };
      buffers.set(id, b);
    }
    b.parts.push(text);
    if (b.cancel) return;
    const buffer = b;
    const applyNow = () => {
      const joined = buffer.parts.join("");
      buffer.parts = [];
      if (buffers.get(id) !== buffer || !joined) return;
      update(id, (c) => {
        if (reasoning) c.streamingReasoningContent += joined;
        else c.streamingContent += joined;
        c.isWaitingForAI = false;
      });
    };
    // The turn's first text is applied at once: the interval only spares the page work once a
    // reply is flowing, and the first words are what the user waits for. Rendered now, they are
    // ready for the coming frame to paint rather than rendered inside it.
    const shown = reasoning ? state(id).streamingReasoningContent : state(id).streamingContent;
    if (!shown) {
      markTurn("turn-first-text");
      applyNow();
      holdEndsUntilPainted(id);
      return;
    }
    const timer = setTimeout(() => {
      buffer.cancel = atNextFrame(() => {
        buffer.cancel = null;
        applyNow();
      });
    }, CHUNK_FLUSH_MS);
    b.cancel = () => clearTimeout(timer);
  };

  /** The turn's end: its stored reply (or none) in place of the live one. */
  const finishTurn = (id: string, message: Message | null, error: string | null) => {
    applyHeldAnswer(id);
    const { stopRequested } = state(id);
    const folds = useRunFoldStore.getState();
    // A conversation this page holds nothing of (its turn was started elsewhere and it was never
    // opened here) does not keep the reply: it reads its messages when it opens (a load holds the
    // state from its start), and the replies of many such turns would otherwise stay in the page
    // for good.
    const held = id in get().conversationStates;
    if (message) {
      if (held) get().addMessage(id, message);
      if (error) get().setRunOutcome(id, message.id, { kind: "failed", error });
      else if (stopRequested) get().setRunOutcome(id, message.id, { kind: "stopped" });
      folds.adoptLiveOverride(id, message.id);
    } else {
      get().failTurn(id, "stopped", null);
      folds.clearLiveOverride(id);
    }
    get().setIsStreaming(id, false);
    get().setStreamingContent(id, "");
    get().clearStreamingToolCalls(id);
    if (message) get().clearTurnMarkers(id);
    void get().refreshSiblingGroups(id);
    void get().processNextPendingMessage(id);
  };

  return {
    async sendMessage(request, onSent) {
      let conversationId = request.conversationId;
      if (conversationId) {
        applyHeldAnswer(conversationId);
        update(conversationId, (c) => {
          c.isSending = true;
        });
      } else {
        logger.info(`${TAG} No conversation ID provided, creating new conversation...`);
        const created = await invoke("create_conversation", { req: { title: "" } });
        conversationId = created.id;
        update(conversationId, (c) => {
          c.isSending = true;
        });
        get().onNewConversationCreated?.(created);
      }
      const id = conversationId;
      const messageId = uuidv7();
      const optimistic: Message = {
        id: messageId,
        conversation_id: id,
        sender_type: "user",
        content: request.content,
        created_at: new Date().toISOString(),
      };
      unconfirmedMessageIds.add(messageId);
      const previews = buildLocalAttachments(messageId, request);
      update(id, (c) => {
        if (previews.length) c.localAttachments[messageId] = previews;
        if (request.urlsToFetch?.length) {
          c.urlStatuses[messageId] = Object.fromEntries(request.urlsToFetch.map((u) => [u, "fetching" as const]));
        }
        if (request.siblingOfMessageId) {
          const cut = c.messages.findIndex((m) => m.id === request.siblingOfMessageId);
          if (cut >= 0) c.messages = c.messages.slice(0, cut);
        }
        c.messages.push(optimistic);
      });
      onSent?.(optimistic);

      let turnStarted = false;
      try {
        // A stored conversation's request leaves in this same task: awaiting even a settled promise
        // would let the page render the sent message first, and the request would wait for that.
        const conversations = useConversationStore.getState();
        if (conversations.hasUnsavedDraft(id)) await conversations.saveDraftConversation(id);
        update(id, (c) => startTurn(c));
        turnStarted = true;
        const { reuseAttachments: _unused, conversationId: _id, ...args } = request;
        markTurn("turn-send");
        const stored = await invoke("send_message", { ...args, conversationId: id, messageId });
        markTurn("turn-sent");
        unconfirmedMessageIds.delete(messageId);
        feedLoads(id, stored);
        // The next message may go at once.
        update(id, (c) => {
          c.isSending = false;
        });
        holdAnswer(id, () => {
          update(id, (c) => {
            const i = c.messages.findIndex((m) => m.id === messageId);
            if (i >= 0) c.messages[i] = stored;
            else upsert(c.messages, stored);
          });
          useConversationStore.getState().bumpConversation(id, request.content);
        });
        return stored;
      } catch (e) {
        logger.error(`${TAG} Error in sendMessage:`, errorMessage(e));
        unconfirmedMessageIds.delete(messageId);
        update(id, (c) => {
          c.isSending = false;
          if (turnStarted) {
            c.isStreaming = false;
            c.isWaitingForAI = false;
          }
          c.messages = c.messages.filter((m) => m.id !== messageId);
          delete c.localAttachments[messageId];
          delete c.urlStatuses[messageId];
        });
        if (request.siblingOfMessageId) {
          await get()
            .loadMessages(id)
            .catch((err) => logger.error(`${TAG} Failed to reload after failed send:`, errorMessage(err)));
        }
        throw e;
      }
    },

    resendMessage(request) {
      return get().sendMessage(request);
    },

    async regenerateMessage(id, messageId, request) {
      applyHeldAnswer(id);
      update(id, (c) => {
        const i = c.messages.findIndex((m) => m.id === messageId);
        const target = i >= 0 ? c.messages[i] : null;
        if (target?.sender_type === "user") {
          c.messages = c.messages.slice(0, i + 1);
          const previous = c.failedTurn?.previousReplyId ?? null;
          startTurn(c);
          c.regenerateTargetId = previous;
        } else {
          if (i >= 0) c.messages = c.messages.slice(0, i);
          startTurn(c);
          c.regenerateTargetId = messageId;
        }
      });
      try {
        await invoke("regenerate_message", { ...request, conversationId: id, messageId });
      } catch (e) {
        logger.error("Failed to regenerate message:", errorMessage(e));
        update(id, (c) => {
          c.isStreaming = false;
          c.isWaitingForAI = false;
        });
        throw e;
      }
    },

    async stopGeneration(id) {
      logger.info(`${TAG} Stopping generation for conversation:`, id);
      // Marked before asking: the reply may complete while the stop is on its way, and it must
      // still be recorded as stopped.
      const wasRequested = state(id).stopRequested;
      update(id, (c) => {
        c.stopRequested = true;
      });
      try {
        const running = await invoke("stop_generation", { conversationId: id });
        if (running === false) {
          logger.info(`${TAG} No active generation; settling local streaming state`);
          dropBuffers(id);
          update(id, (c) => {
            c.isSending = false;
            c.isStreaming = false;
            c.isWaitingForAI = false;
            c.isReasoningActive = false;
            c.streamingContent = "";
            c.streamingReasoningContent = "";
            c.streamingToolCalls = {};
            c.streamingImages = [];
            c.stopRequested = false;
          });
          await get().loadMessages(id);
          void get().processNextPendingMessage(id);
          return;
        }
        update(id, (c) => {
          c.stopRequested = true;
          c.isSending = false;
        });
      } catch (e) {
        logger.error(`${TAG} Failed to stop generation:`, errorMessage(e));
        update(id, (c) => {
          c.stopRequested = wasRequested;
        });
      }
    },

    failTurn(id, kind, error) {
      const previousReplyId = state(id).regenerateTargetId;
      update(id, (c) => {
        c.failedTurn = { kind, error, previousReplyId };
        c.regenerateTargetId = null;
        c.stopRequested = false;
        c.isStreaming = false;
        c.isWaitingForAI = false;
        c.streamingContent = "";
        c.urlStatuses = {};
      });
      if (previousReplyId) {
        invoke("set_active_message", { conversationId: id, messageId: previousReplyId }).catch((e) =>
          logger.error(`${TAG} Failed to restore the previous reply:`, errorMessage(e)),
        );
      }
    },

    clearTurnMarkers(id) {
      update(id, (c) => {
        c.stopRequested = false;
        c.regenerateTargetId = null;
      });
    },

    setRunOutcome(id, messageId, outcome) {
      update(id, (c) => {
        c.runOutcomes[messageId] = outcome;
      });
    },

    dismissFailedTurn(id) {
      update(id, (c) => {
        c.failedTurn = null;
      });
      void get().processNextPendingMessage(id);
    },

    async showPreviousReply(id) {
      await get().loadMessages(id);
      get().dismissFailedTurn(id);
    },

    setStreamingContent(id, text) {
      if (text === "") dropBuffers(id);
      update(id, (c) => {
        c.streamingContent = text;
        if (text === "") {
          c.streamingReasoningContent = "";
          c.streamingImages = [];
        }
      });
    },

    setIsStreaming(id, flag) {
      if (!flag) dropBuffers(id);
      update(id, (c) => {
        c.isStreaming = flag;
        if (!flag) {
          c.isReasoningActive = false;
          c.streamingReasoningContent = "";
          c.streamingImages = [];
        }
      });
    },

    appendStreamingChunk(id, text) {
      appendChunk(id, text, answerBuffers, false);
    },

    appendStreamingReasoningChunk(id, text) {
      appendChunk(id, text, reasoningBuffers, true);
    },

    appendStreamingImage(id, image) {
      update(id, (c) => {
        if (!c.streamingImages.some((held) => sameImage(held, image))) c.streamingImages.push(image);
        c.isWaitingForAI = false;
      });
    },

    setIsWaitingForAI(id, flag) {
      update(id, (c) => {
        if (flag && !c.isWaitingForAI) c.waitingSince = Date.now();
        c.isWaitingForAI = flag;
      });
    },

    setIsReasoningActive(id, flag) {
      update(id, (c) => {
        c.isReasoningActive = flag;
      });
    },

    addStreamingToolCall(id, toolCallId, toolName, toolInput) {
      // Text still in the chunk buffers belongs before the call.
      flushNow(id);
      update(id, (c) => {
        c.streamingToolCalls[toolCallId] = {
          id: toolCallId,
          tool_name: toolName,
          tool_input: toolInput,
          status: "running",
          order: Object.keys(c.streamingToolCalls).length,
          contentBefore: c.streamingContent,
          reasoningBefore: c.streamingReasoningContent,
        };
        c.isWaitingForAI = false;
      });
    },

    updateStreamingToolCall(id, toolCallId, toolOutput) {
      update(id, (c) => {
        const call = c.streamingToolCalls[toolCallId];
        if (!call) return;
        call.tool_output = toolOutput;
        call.status = "success";
      });
    },

    clearStreamingToolCalls(id) {
      update(id, (c) => {
        c.streamingToolCalls = {};
      });
    },

    setAttachmentStatus(id, status) {
      update(id, (c) => {
        c.attachmentStatus = status;
      });
    },

    incrementAttachmentRefreshKey(id) {
      update(id, (c) => {
        c.attachmentRefreshKey += 1;
      });
    },

    setUrlStatuses(id, messageId, urls) {
      update(id, (c) => {
        const entry = (c.urlStatuses[messageId] ??= {});
        for (const u of urls) entry[u] = "fetching";
      });
    },

    markUrlFetched(id, messageId, url) {
      update(id, (c) => {
        const entry = c.urlStatuses[messageId];
        if (entry && url in entry) entry[url] = "fetched";
      });
    },

    clearUrlStatuses(id, messageId) {
      update(id, (c) => {
        delete c.urlStatuses[messageId];
      });
    },

    setPendingSearchDecision(id, messageId, flag) {
      update(id, (c) => {
        if (flag) c.pendingSearchDecisions[messageId] = true;
        else delete c.pendingSearchDecisions[messageId];
      });
    },

    clearPendingSearchDecisions(id) {
      update(id, (c) => {
        c.pendingSearchDecisions = {};
      });
    },

    completeTurn(id, message, error) {
      afterFirstTextPainted(id, () => finishTurn(id, message, error));
    },

    errorTurn(id, error) {
      afterFirstTextPainted(id, () => {
        applyHeldAnswer(id);
        get().failTurn(id, "failed", error);
        useRunFoldStore.getState().clearLiveOverride(id);
        get().clearStreamingToolCalls(id);
        get().setIsStreaming(id, false);
        void get().processNextPendingMessage(id);
      });
    },

    markGenerationStopped(id) {
      applyHeldAnswer(id);
      // A stopped turn waits on no approval: its dialogs close at once, other conversations' stay.
      clearConversationApprovals(id);
      dropBuffers(id);
      update(id, (c) => {
        c.isStreaming = false;
        c.isWaitingForAI = false;
        c.pendingSearchDecisions = {};
        c.isReasoningActive = false;
        c.streamingReasoningContent = "";
        c.streamingImages = [];
      });
    },

    startAttachmentProcessing(id, messageId, urls) {
      get().setAttachmentStatus(id, "processing");
      if (messageId) get().setUrlStatuses(id, messageId, urls);
    },

    finishAttachmentProcessing(id, messageId) {
      get().setAttachmentStatus(id, "complete");
      if (messageId) get().clearUrlStatuses(id, messageId);
    },

    receiveAttachmentUpdate(id, messageId, completedUrl) {
      if (messageId && completedUrl) get().markUrlFetched(id, messageId, completedUrl);
      get().incrementAttachmentRefreshKey(id);
      if (messageId) get().setPendingSearchDecision(id, messageId, false);
    },

    completeToolCall(id, toolCallId, toolName, toolOutput) {
      useMcpStore.getState().clearToolProgress(id, toolName);
      get().updateStreamingToolCall(id, toolCallId, toolOutput);
    },
  };

  /** Flushes both chunk buffers at once (before a tool call records the text that preceded it). */
  function flushNow(id: string) {
    for (const [buffers, reasoning] of [
      [answerBuffers, false],
      [reasoningBuffers, true],
    ] as const) {
      const b = buffers.get(id);
      if (!b || b.parts.length === 0) continue;
      const joined = b.parts.join("");
      b.parts = [];
      b.cancel?.();
      b.cancel = null;
      update(id, (c) => {
        if (reasoning) c.streamingReasoningContent += joined;
        else c.streamingContent += joined;
      });
    }
  }
}

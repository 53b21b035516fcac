// The chat view's messages, per conversation: the loaded window of the active branch, the sibling
// groups for switching versions, the live state of a running turn, the outcome of the last turn and
// the queue of messages typed while a turn runs. Commands start things; what happens afterwards
// arrives through the chat events (hooks/useChatEvents.ts).

import { toast } from "sonner";
import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import type { FileAttachmentInput, ImageAttachmentInput, Message, ParameterOverrides } from "@/lib/contract.gen";
import { errorMessage } from "@/lib/errors";
import { uuidv7 } from "@/lib/ids";
import { logger } from "@/lib/logger";
import type { Conversation } from "@/lib/types";
import i18n from "@/i18n";
import { onConversationDeleted, useConversationStore } from "./conversationStore";
import { useMcpStore } from "./mcpStore";
import { clearConversationApprovals } from "./requestQueues";
import { useRunFoldStore } from "./runFoldStore";
import { registerReset, registerStore } from "./resetRegistry";

export type { Message };

export const PAGE_SIZE = 100;
export const CHUNK_FLUSH_MS = 50;

export interface StreamingToolCall {
  id: string;
  tool_name: string;
  tool_input: string;
  status: "running" | "success" | "pending" | "error";
  tool_output?: string;
  order: number;
  contentBefore: string;
  reasoningBefore: string;
}

export interface StoredAttachment {
  id: string;
  type?: string;
  mime_type?: string | null;
  storage_path?: string | null;
  file_name?: string | null;
  file_size?: number | null;
  [key: string]: unknown;
}

export interface LocalAttachment {
  id: string;
  name: string;
  mimeType: string;
  size: number;
  stored?: StoredAttachment;
  content?: string;
  base64?: string;
  dataUrl?: string;
}

export interface FailedTurn {
  kind: "failed" | "stopped";
  error: string | null;
  previousReplyId: string | null;
}

export type RunOutcome = { kind: "failed"; error: string } | { kind: "stopped" };

/** What a send asks the core for; the queue keeps these. */
export interface SendRequest {
  content: string;
  conversationId: string | null;
  provider: string;
  model: string;
  apiKey?: string | null;
  baseUrl?: string | null;
  apiStyle?: string | null;
  includeHistory?: boolean | null;
  systemPrompt?: string | null;
  userPrompt?: string | null;
  modelDbId?: string | null;
  assistantDbId?: string | null;
  urlsToFetch?: string[] | null;
  images?: ImageAttachmentInput[] | null;
  files?: FileAttachmentInput[] | null;
  searchEnabled?: boolean | null;
  parameterOverrides?: ParameterOverrides | null;
  contextMessageCount?: number | null;
  useProviderDefaults?: boolean | null;
  reuseFetchResultIds?: string[] | null;
  siblingOfMessageId?: string | null;
  reuseAttachmentIds?: string[] | null;
  reuseAttachments?: StoredAttachment[] | null;
}

export type PendingMessage = SendRequest & { conversationId: string; error?: string };

export interface RegenerateRequest {
  provider: string;
  model: string;
  apiKey?: string | null;
  baseUrl?: string | null;
  apiStyle?: string | null;
  systemPrompt?: string | null;
  userPrompt?: string | null;
  modelDbId?: string | null;
  assistantDbId?: string | null;
  parameterOverrides?: ParameterOverrides | null;
  contextMessageCount?: number | null;
  useProviderDefaults?: boolean | null;
  disableTools?: boolean | null;
}

export interface ConversationMessageState {
  messages: Message[];
  siblingGroups: Record<string, string[]>;
  hasOlderMessages: boolean;
  isLoadingOlder: boolean;
  isLoading: boolean;
  isSending: boolean;
  isStreaming: boolean;
  isWaitingForAI: boolean;
  waitingSince: number | null;
  streamingContent: string;
  streamingReasoningContent: string;
  isReasoningActive: boolean;
  streamingToolCalls: Record<string, StreamingToolCall>;
  streamingImages: string[];
  attachmentStatus: "idle" | "processing" | "complete";
  attachmentRefreshKey: number;
  urlStatuses: Record<string, Record<string, "fetching" | "fetched">>;
  pendingSearchDecisions: Record<string, boolean>;
  failedTurn: FailedTurn | null;
  runOutcomes: Record<string, RunOutcome>;
  stopRequested: boolean;
  regenerateTargetId: string | null;
  pendingMessages: PendingMessage[];
  localAttachments: Record<string, LocalAttachment[]>;
}

export function createDefaultConversationState(): ConversationMessageState {
  return {
    messages: [],
    siblingGroups: {},
    hasOlderMessages: false,
    isLoadingOlder: false,
    isLoading: false,
    isSending: false,
    isStreaming: false,
    isWaitingForAI: false,
    waitingSince: null,
    streamingContent: "",
    streamingReasoningContent: "",
    isReasoningActive: false,
    streamingToolCalls: {},
    streamingImages: [],
    attachmentStatus: "idle",
    attachmentRefreshKey: 0,
    urlStatuses: {},
    pendingSearchDecisions: {},
    failedTurn: null,
    runOutcomes: {},
    stopRequested: false,
    regenerateTargetId: null,
    pendingMessages: [],
    localAttachments: {},
  };
}

const DEFAULT_STATE = createDefaultConversationState();

export interface MessageState {
  conversationStates: Record<string, ConversationMessageState>;
  /** Called when a send had to create the conversation, with its record. */
  onNewConversationCreated: ((conversation: Conversation) => void) | null;
  setNewConversationCallback(callback: ((conversationId: string) => void) | null): void;

  getConversationState(id: string): ConversationMessageState;
  loadMessages(id: string): Promise<void>;
  loadOlderMessages(id: string): Promise<boolean>;
  loadAllMessages(id: string): Promise<void>;
  ensureMessageLoaded(id: string, messageId: string): Promise<void>;
  refreshSiblingGroups(id: string): Promise<void>;

  /** `onSent` is called with the sent message as soon as it is in the transcript, before the core answers. */
  sendMessage(request: SendRequest, onSent?: (message: Message) => void): Promise<Message>;
  resendMessage(request: SendRequest & { conversationId: string; siblingOfMessageId: string }): Promise<Message>;
  regenerateMessage(id: string, messageId: string, request: RegenerateRequest): Promise<void>;
  stopGeneration(id: string): Promise<void>;

  setActiveBranch(id: string, messageId: string): Promise<void>;
  deleteMessagesFrom(id: string, messageId: string): Promise<void>;
  addMessage(id: string, message: Message): void;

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
  reconcileLocalAttachments(id: string, messageId: string, storedCount: number): void;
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
  /** The composer's send: queued while the conversation's turn runs (null then), else sent (`onSent` as for sendMessage). */
  submitMessage(request: SendRequest, onSent?: (message: Message) => void): Promise<Message | null>;

  enqueueMessage(id: string, request: SendRequest): void;
  removePendingMessage(id: string, index: number): void;
  processNextPendingMessage(id: string): Promise<void>;
  retryPendingMessage(id: string): void;
  sendPendingMessageNow(id: string, index: number): void;

  removeConversationState(id: string): void;
}

// Outside the store state: chunk buffers, optimistic ids and the collectors of running loads.
interface ChunkBuffer {
  parts: string[];
  /** Cancels the pending flush (its interval, then the frame that applies the text); null when none is. */
  cancel: (() => void) | null;
}
const answerBuffers = new Map<string, ChunkBuffer>();
const reasoningBuffers = new Map<string, ChunkBuffer>();
const unconfirmedMessageIds = new Set<string>();
const runningLoads = new Map<string, Set<Map<string, Message>>>();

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

function dropBuffers(id: string) {
  dropBuffer(answerBuffers, id);
  dropBuffer(reasoningBuffers, id);
}

registerReset(() => {
  for (const id of [...answerBuffers.keys(), ...reasoningBuffers.keys()]) dropBuffers(id);
  for (const hold of unpaintedFirstTexts.values()) hold.cancel();
  unpaintedFirstTexts.clear();
  unconfirmedMessageIds.clear();
  runningLoads.clear();
});

/** Whether a message is an optimistic one the core has not confirmed yet. */
export function isUnconfirmedMessage(id: string): boolean {
  return unconfirmedMessageIds.has(id);
}

function feedLoads(id: string, message: Message) {
  for (const collector of runningLoads.get(id) ?? []) collector.set(message.id, message);
}

/** Replaces the message with the same id or appends it. */
function upsert(messages: Message[], message: Message) {
  const i = messages.findIndex((m) => m.id === message.id);
  if (i >= 0) messages[i] = message;
  else messages.push(message);
}

/** Size in bytes of base64 data (a data URL or bare base64 text). */
export function base64Size(data: string): number {
  const comma = data.indexOf(",");
  const body = comma >= 0 ? data.slice(comma + 1) : data;
  const padding = body.endsWith("==") ? 2 : body.endsWith("=") ? 1 : 0;
  return Math.max(0, Math.floor((body.length * 3) / 4) - padding);
}

/** Local previews of a message's attachments, shown until the stored ones arrive. */
export function buildLocalAttachments(
  messageId: string,
  request: Pick<SendRequest, "reuseAttachments" | "files" | "images">,
): LocalAttachment[] {
  const out: LocalAttachment[] = [];
  (request.reuseAttachments ?? []).forEach((stored, i) =>
    out.push({
      id: `local-${messageId}-file-${i}`,
      name: stored.file_name ?? "",
      mimeType: stored.mime_type ?? "application/octet-stream",
      size: stored.file_size ?? 0,
      stored,
    }),
  );
  const reused = out.length;
  (request.files ?? []).forEach((f, i) =>
    out.push({
      id: `local-${messageId}-file-${reused + i}`,
      name: f.name,
      mimeType: f.mimeType,
      size: f.base64 ? base64Size(f.base64) : new TextEncoder().encode(f.content ?? "").length,
      content: f.content,
      base64: f.base64 ?? undefined,
    }),
  );
  (request.images ?? []).forEach((img, i) =>
    out.push({
      id: `local-${messageId}-image-${i}`,
      name: img.name,
      mimeType: img.mimeType,
      size: base64Size(img.base64),
      dataUrl: img.base64.startsWith("data:") ? img.base64 : `data:${img.mimeType};base64,${img.base64}`,
    }),
  );
  return out;
}

/** Two generated images are the same image only when their data is identical. */
function sameImage(a: string, b: string): boolean {
  return a === b;
}

const TAG = "[messageStore]";

/**
 * The page's own timeline of a turn's start, read by the first-token benchmark: the send leaving
 * for the core ("turn-send") and the turn's first text arriving ("turn-first-text"). Only the
 * latest of each is kept.
 */
function markTurn(name: "turn-send" | "turn-first-text") {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  performance.clearMarks(name);
  performance.mark(name);
}

export const useMessageStore = create<MessageState>()(
  immer((set, get) => {
    /** Runs `fn` on the conversation's state, creating it first when needed. */
    const update = (id: string, fn: (c: ConversationMessageState) => void) =>
      set((s) => {
        s.conversationStates[id] ??= createDefaultConversationState();
        fn(s.conversationStates[id]);
      });
    const state = (id: string) => get().conversationStates[id] ?? DEFAULT_STATE;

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
        update(id, () => {});
        return get().conversationStates[id];
      },

      async loadMessages(id) {
        const collector = new Map<string, Message>();
        update(id, (c) => {
          c.isLoading = true;
        });
        let loads = runningLoads.get(id);
        if (!loads) runningLoads.set(id, (loads = new Set()));
        loads.add(collector);
        try {
          const [page, groups, stopped] = await Promise.all([
            invoke("list_messages_by_conversation", { conversationId: id, limit: PAGE_SIZE + 1 }),
            invoke("get_sibling_groups", { conversationId: id }).catch(() => [] as SiblingGroup[]),
            // Replies stopped in an earlier run keep their "Stopped" mark.
            invoke("list_stopped_replies", { conversationId: id }).catch(() => [] as string[]),
          ]);
          const hasOlder = page.length > PAGE_SIZE;
          const messages = hasOlder ? page.slice(-PAGE_SIZE) : [...page];
          for (const m of state(id).messages) if (unconfirmedMessageIds.has(m.id)) upsert(messages, m);
          for (const m of collector.values()) upsert(messages, m);
          update(id, (c) => {
            c.messages = messages;
            c.hasOlderMessages = hasOlder;
            c.siblingGroups = groupsToMap(groups);
            for (const messageId of stopped) c.runOutcomes[messageId] ??= { kind: "stopped" };
            c.isLoading = false;
          });
        } catch (e) {
          logger.error("Failed to load messages:", errorMessage(e));
          update(id, (c) => {
            c.isLoading = false;
          });
        } finally {
          loads.delete(collector);
          if (loads.size === 0) runningLoads.delete(id);
        }
      },

      async loadOlderMessages(id) {
        const c = state(id);
        if (!c.hasOlderMessages || c.isLoadingOlder || c.messages.length === 0) return false;
        const oldest = c.messages[0];
        update(id, (c) => {
          c.isLoadingOlder = true;
        });
        try {
          const page = await invoke("list_messages_by_conversation", {
            conversationId: id,
            limit: PAGE_SIZE + 1,
            beforeCreatedAt: oldest.created_at,
            beforeId: oldest.id,
          });
          const hasOlder = page.length > PAGE_SIZE;
          const older = hasOlder ? page.slice(-PAGE_SIZE) : page;
          update(id, (c) => {
            const known = new Set(c.messages.map((m) => m.id));
            c.messages = [...older.filter((m) => !known.has(m.id)), ...c.messages];
            c.hasOlderMessages = hasOlder;
            c.isLoadingOlder = false;
          });
          return older.length > 0;
        } catch (e) {
          logger.error("Failed to load older messages:", errorMessage(e));
          update(id, (c) => {
            c.isLoadingOlder = false;
          });
          return false;
        }
      },

      async loadAllMessages(id) {
        for (;;) {
          const c = state(id);
          if (!c.hasOlderMessages) return;
          if (c.isLoadingOlder) {
            await new Promise((r) => setTimeout(r, 0));
            continue;
          }
          if (!(await get().loadOlderMessages(id)) && !state(id).isLoadingOlder) return;
        }
      },

      async ensureMessageLoaded(id, messageId) {
        for (;;) {
          const c = state(id);
          if (c.messages.some((m) => m.id === messageId) || !c.hasOlderMessages) return;
          if (c.isLoadingOlder) {
            await new Promise((r) => setTimeout(r, 0));
            continue;
          }
          if (!(await get().loadOlderMessages(id)) && !state(id).isLoadingOlder) return;
        }
      },

      async refreshSiblingGroups(id) {
        try {
          const groups = await invoke("get_sibling_groups", { conversationId: id });
          update(id, (c) => {
            c.siblingGroups = groupsToMap(groups);
          });
        } catch (e) {
          logger.error("Failed to refresh sibling groups:", errorMessage(e));
        }
      },

      async sendMessage(request, onSent) {
        let conversationId = request.conversationId;
        if (conversationId) {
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
          unconfirmedMessageIds.delete(messageId);
          feedLoads(id, stored);
          update(id, (c) => {
            const i = c.messages.findIndex((m) => m.id === messageId);
            if (i >= 0) c.messages[i] = stored;
            else upsert(c.messages, stored);
            c.isSending = false;
          });
          useConversationStore.getState().bumpConversation(id, request.content);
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

      async setActiveBranch(id, messageId) {
        try {
          await invoke("set_active_message", { conversationId: id, messageId });
          await get().loadMessages(id);
        } catch (e) {
          logger.error("Failed to switch branch:", errorMessage(e));
          throw e;
        }
      },

      async deleteMessagesFrom(id, messageId) {
        await invoke("delete_messages_from", { conversationId: id, messageId });
        update(id, (c) => {
          const i = c.messages.findIndex((m) => m.id === messageId);
          if (i >= 0) c.messages = c.messages.slice(0, i);
        });
        await get().refreshSiblingGroups(id);
      },

      addMessage(id, message) {
        feedLoads(id, message);
        update(id, (c) => {
          upsert(c.messages, message);
          c.isWaitingForAI = false;
        });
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

      reconcileLocalAttachments(id, messageId, storedCount) {
        const local = state(id).localAttachments[messageId];
        if (!local || storedCount < local.length) return;
        update(id, (c) => {
          delete c.localAttachments[messageId];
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
          get().failTurn(id, "failed", error);
          useRunFoldStore.getState().clearLiveOverride(id);
          get().clearStreamingToolCalls(id);
          get().setIsStreaming(id, false);
          void get().processNextPendingMessage(id);
        });
      },

      markGenerationStopped(id) {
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

      async submitMessage(request, onSent) {
        const id = request.conversationId;
        const c = id ? state(id) : undefined;
        if (id && c && (c.isStreaming || c.isWaitingForAI)) {
          get().enqueueMessage(id, request);
          return null;
        }
        return get().sendMessage(request, onSent);
      },

      enqueueMessage(id, request) {
        update(id, (c) => {
          c.pendingMessages.push({ ...request, conversationId: id });
        });
      },

      removePendingMessage(id, index) {
        const queue = state(id).pendingMessages;
        if (index < 0 || index >= queue.length) return;
        const removed = queue[index];
        update(id, (c) => {
          c.pendingMessages.splice(index, 1);
        });
        const c = state(id);
        if (removed.error && !c.isStreaming && !c.isWaitingForAI) void get().processNextPendingMessage(id);
      },

      async processNextPendingMessage(id) {
        const c = state(id);
        const head = c.pendingMessages[0];
        if (!head || c.failedTurn?.kind === "failed" || head.error) return;
        update(id, (c) => {
          c.pendingMessages.shift();
        });
        logger.info(`${TAG} Processing next pending message for conversation:`, id);
        const { error: _e, ...request } = head;
        try {
          await get().sendMessage({
            ...request,
            siblingOfMessageId: null,
            reuseAttachmentIds: null,
            reuseAttachments: null,
          });
        } catch (e) {
          logger.error(`${TAG} Failed to send queued message:`, errorMessage(e));
          update(id, (c) => {
            c.pendingMessages.unshift({ ...head, error: errorMessage(e) });
          });
          toast.error(i18n.t("chat:queuedSendFailed"), { description: errorMessage(e) });
        }
      },

      retryPendingMessage(id) {
        const head = state(id).pendingMessages[0];
        if (!head?.error) return;
        update(id, (c) => {
          delete c.pendingMessages[0].error;
        });
        const c = state(id);
        if (!c.isStreaming && !c.isWaitingForAI) void get().processNextPendingMessage(id);
      },

      sendPendingMessageNow(id, index) {
        const queue = state(id).pendingMessages;
        if (index < 0 || index >= queue.length) return;
        update(id, (c) => {
          const [entry] = c.pendingMessages.splice(index, 1);
          delete entry.error;
          c.pendingMessages.unshift(entry);
        });
        const c = state(id);
        if (c.isSending || c.isStreaming || c.isWaitingForAI) {
          if (!c.stopRequested) void get().stopGeneration(id);
        } else if (c.failedTurn) {
          get().dismissFailedTurn(id);
        } else {
          void get().processNextPendingMessage(id);
        }
      },

      removeConversationState(id) {
        dropBuffers(id);
        set((s) => {
          delete s.conversationStates[id];
        });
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
  }),
);
registerStore(useMessageStore);

// A deleted conversation's messages, live turn and queue are forgotten with it.
const forgetDeleted = (id: string) => useMessageStore.getState().removeConversationState(id);
onConversationDeleted(forgetDeleted);
// The conversation store's reset drops its deletion listeners; this module was evaluated after it,
// so this runs after that reset and puts the page's own listener back.
registerReset(() => onConversationDeleted(forgetDeleted));

type SiblingGroup = import("@/lib/contract.gen").SiblingGroup;

function groupsToMap(groups: SiblingGroup[]): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const g of groups) out[g.parent_id ?? ""] = g.message_ids;
  return out;
}

/** The state of a conversation for reading in components; the shared default when it has none yet. */
export function useConversationMessages<T>(id: string | null | undefined, pick: (c: ConversationMessageState) => T): T {
  return useMessageStore((s) => pick((id && s.conversationStates[id]) || DEFAULT_STATE));
}

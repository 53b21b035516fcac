// The state the chat view keeps per conversation, and what a send or a regeneration asks the core
// for. The store (messageStore.ts) is made of three parts over this state: the stored messages
// (storedMessages.ts), the live turn (liveTurn.ts) and the send queue (sendQueue.ts).

import type { CommandArgs } from "@/lib/bridge";
import type { Message } from "@/lib/contract.gen";
import type { MessageState } from "./messageStore";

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

/** What a send asks the core for (the command's arguments but the ids the store fills in); the queue keeps these. */
export type SendRequest = Omit<CommandArgs<"send_message">, "conversationId" | "messageId"> & {
  /** Null: the send creates the conversation first. */
  conversationId: string | null;
  /** Stored attachments sent again, for the local previews (their ids go in `reuseAttachmentIds`). */
  reuseAttachments?: StoredAttachment[] | null;
};

export type PendingMessage = SendRequest & { conversationId: string; error?: string };

export type RegenerateRequest = Omit<CommandArgs<"regenerate_message">, "conversationId" | "messageId">;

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

/** The state of a conversation that has none yet; shared, never written. */
export const DEFAULT_STATE = createDefaultConversationState();

/** What each part of the store works with: the whole store, and one conversation's state. */
export interface StoreContext {
  get: () => MessageState;
  /** Runs `fn` on the conversation's state, creating it first when needed. */
  update: (id: string, fn: (c: ConversationMessageState) => void) => void;
  /** The conversation's state; the shared default when it has none yet. */
  state: (id: string) => ConversationMessageState;
}

export type { Message };

// The messages typed while a conversation's turn runs: kept in order, sent one after another as
// turns end, held at the head when a send fails until the user retries, removes or sends it now.

import { toast } from "sonner";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import i18n from "@/i18n";
import type { Message } from "@/lib/contract.gen";
import type { SendRequest, StoreContext } from "./messageState";

const TAG = "[messageStore]";

export interface SendQueueActions {
  /** The composer's send: queued while the conversation's turn runs (null then), else sent (`onSent` as for sendMessage). */
  submitMessage(request: SendRequest, onSent?: (message: Message) => void): Promise<Message | null>;

  enqueueMessage(id: string, request: SendRequest): void;
  removePendingMessage(id: string, index: number): void;
  processNextPendingMessage(id: string): Promise<void>;
  retryPendingMessage(id: string): void;
  sendPendingMessageNow(id: string, index: number): void;
}

export function sendQueue({ get, update, state }: StoreContext): SendQueueActions {
  return {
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
  };
}

// The chat view's subscription to the core's turn events, for every conversation at once: each
// payload names its conversation, so a turn running off screen still updates its own state. Each
// event is one action of the store it concerns; this file only reads payloads and routes them.

import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { TranslationKey } from "@/i18n";
import { toast } from "sonner";
import { subscribe, type EventName, type EventPayload } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { useAutoReviewStore } from "@/stores/autoReviewStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useMcpStore } from "@/stores/mcpStore";
import { useMessageStore } from "@/stores/messageStore";
import {
  useApprovalQueue,
  useElicitationQueue,
  useQuestionQueue,
  type ElicitationRequest,
} from "@/stores/requestQueues";

/** One handler per event the chat view hears, typed by the event's payload in the contract. */
type EventHandlers = { [E in EventName]?: (payload: EventPayload<E>) => void };

/** How long the hint to leave auto mode stays, so there is time to read it. */
export const MODE_SWITCH_TOAST_MS = 12_000;

// The order of the keys is the order of subscription: the requests to the user are heard after
// the turn's own events.
function makeHandlers(t: (key: TranslationKey) => string): EventHandlers {
  const store = () => useMessageStore.getState();
  const mcp = () => useMcpStore.getState();

  return {
    "chat-stream": (p) => store().appendStreamingChunk(p.conversation_id, p.content),
    "chat-stream-reasoning": (p) => store().appendStreamingReasoningChunk(p.conversation_id, p.content),
    "chat-stream-image": (p) => store().appendStreamingImage(p.conversation_id, p.image_url),
    "chat-complete": (p) => store().completeTurn(p.conversation_id, p.message ?? null, p.error || null),
    "chat-error": (p) => store().errorTurn(p.conversation_id, p.error),
    "chat-warning": (p) => {
      if (p.warning === "model_no_vision" && (p.images ?? 0) > 0) {
        toast.info(t("messages:imagesNotDirectlyViewable"), { description: t("messages:imagesInspectViaReadTool") });
      } else if (p.warning === "reply_steps_not_saved") {
        toast.warning(t("messages:replyStepsNotSaved"), { description: t("messages:replyStepsNotSavedDetail") });
      } else {
        logger.warn("[useChatEvents] Chat warning:", p);
      }
    },
    "attachment-processing-started": (p) =>
      store().startAttachmentProcessing(p.conversation_id, p.message_id || null, p.urls ?? []),
    "attachment-processing-complete": (p) =>
      store().finishAttachmentProcessing(p.conversation_id, p.message_id || null),
    "attachment-update": (p) =>
      store().receiveAttachmentUpdate(p.conversation_id, p.message_id || null, p.completed_url || null),
    "search-decision-started": (p) => store().setPendingSearchDecision(p.conversation_id, p.message_id, true),
    "search-decision-complete": (p) => store().incrementAttachmentRefreshKey(p.conversation_id),
    "conversation-updated": ({ conversation_id: id, title }) => {
      useConversationStore.setState((s) => ({
        conversations: s.conversations.map((c) => (c.id === id ? { ...c, title } : c)),
        currentConversation:
          s.currentConversation?.id === id ? { ...s.currentConversation, title } : s.currentConversation,
      }));
    },
    "generation-stopped": (p) => store().markGenerationStopped(p.conversation_id),
    "reasoning-started": (p) => store().setIsReasoningActive(p.conversation_id, true),
    "tool-call-started": (p) =>
      store().addStreamingToolCall(p.conversation_id, p.tool_call_id, p.tool_name, p.tool_input ?? ""),
    "tool-call-completed": (p) =>
      store().completeToolCall(p.conversation_id, p.tool_call_id, p.tool_name, p.tool_output ?? ""),
    "mcp-auth-required": (p) => {
      logger.warn("[useToolCallHandlers] MCP auth required for server:", p.server_id);
      mcp().reportNeedsAuth(p.conversation_id, p.server_id);
      void mcp().probeEndpoint(p.server_id);
    },
    "mcp-servers-connected": (p) => {
      mcp().markServersConnected(p.server_ids ?? [], p.tools_left_out ?? []);
      mcp().markServersNotReady(p.conversation_id, p.not_ready ?? []);
    },
    "mcp-tool-progress": (p) =>
      mcp().setToolProgress(p.conversation_id, p.tool_name, {
        progress: p.progress || 0,
        total: p.total ?? null,
        message: p.message ?? null,
      }),
    "mcp-tools-changed": (p) => void mcp().refreshServerTools(p.server_id),
    "mcp-elicitation-requested": (p) => {
      const common = {
        requestId: p.request_id,
        serverName: p.server_name,
        message: p.message,
        ...(p.field_order?.length ? { fieldOrder: p.field_order } : {}),
        ...(p.conversation_id ? { conversationId: p.conversation_id } : {}),
      };
      const request: ElicitationRequest =
        p.mode === "url"
          ? { ...common, mode: "url", url: p.url ?? "" }
          : { ...common, mode: "form", schema: (p.schema ?? {}) as ElicitationRequest["schema"] };
      useElicitationQueue.getState().show(request);
    },
    "mcp-elicitation-resolved": (p) => useElicitationQueue.getState().remove(p.request_id),
    "ask-user-requested": (p) =>
      useQuestionQueue.getState().show({
        requestId: p.request_id,
        conversationId: p.conversation_id,
        questions: p.questions ?? [],
      }),
    "ask-user-resolved": (p) => useQuestionQueue.getState().remove(p.request_id),
    "permission-requested": (p) =>
      useApprovalQueue.getState().show({
        requestId: p.request_id,
        conversationId: p.conversation_id,
        toolName: p.tool_name,
        subject: p.subject,
        grant: p.grant ?? null,
        warning: p.warning ?? null,
        remember: p.remember ?? null,
        escalation: p.escalation ?? null,
        escape: p.escape ?? null,
        arguments: p.arguments ?? null,
      }),
    "auto-review-decided": (p) => {
      useAutoReviewStore.getState().receive(p);
      if (p.suggest_mode_switch === true) {
        toast.info(t("chat:autoReview.suggestModeSwitch"), { duration: MODE_SWITCH_TOAST_MS });
      }
    },
    "permission-resolved": (p) => useApprovalQueue.getState().remove(p.request_id),
  };
}

/** Subscribes the chat view to the turn events for the whole life of the window. */
export function useChatEvents(): void {
  const { t } = useTranslation();
  const handlers = useRef<EventHandlers>({});
  // Refreshed after every render, so a handler always sees the current translation function.
  useEffect(() => {
    handlers.current = makeHandlers((k) => t(k) as string);
  });

  useEffect(() => {
    logger.info("[useChatEvents] Setting up app-wide chat event listeners");
    const names = Object.keys(makeHandlers((k) => k)) as EventName[];
    const stops = names.map((name) =>
      subscribe(
        name,
        (e) => {
          // The payload is the one the contract declares for `name`; the table pairs them.
          const handle = handlers.current[name] as ((payload: unknown) => void) | undefined;
          try {
            handle?.(e.payload ?? {});
          } catch (err) {
            logger.error(`[useChatEvents] Handler for ${name} failed:`, errorMessage(err));
          }
        },
        (err) => logger.error(`[useChatEvents] Failed to listen to ${name}:`, errorMessage(err)),
      ),
    );
    return () => {
      logger.info("[useChatEvents] Cleaning up app-wide chat event listeners");
      for (const stop of stops) stop();
    };
  }, []);
}

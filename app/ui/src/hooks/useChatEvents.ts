// The chat view's subscription to the core's turn events, for every conversation at once: each
// payload names its conversation, so a turn running off screen still updates its own state. Each
// event is one action of the store it concerns; this file only reads payloads and routes them.

import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { TranslationKey } from "@/i18n";
import { toast } from "sonner";
import { subscribe, type BridgeEvent, type EventName } from "@/lib/bridge";
import type { McpToolsLeftOut, Message } from "@/lib/contract.gen";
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
  type ApprovalRequest,
  type ElicitationRequest,
  type Question,
} from "@/stores/requestQueues";

type Payload = Record<string, unknown>;
type Handler = (p: Payload) => void;

const str = (v: unknown) => (typeof v === "string" ? v : "");
const orNull = <T>(v: unknown) => (v ?? null) as T | null;

/** How long the hint to leave auto mode stays, so there is time to read it. */
export const MODE_SWITCH_TOAST_MS = 12_000;

function makeHandlers(t: (key: TranslationKey) => string): [string, Handler][] {
  const store = () => useMessageStore.getState();
  const mcp = () => useMcpStore.getState();

  const handleMcpAuthRequired: Handler = (p) => {
    const serverId = str(p.server_id);
    logger.warn("[useToolCallHandlers] MCP auth required for server:", serverId);
    mcp().reportNeedsAuth(str(p.conversation_id), serverId);
    void mcp().probeEndpoint(serverId);
  };

  const handleChatWarning: Handler = (p) => {
    if (p.warning === "model_no_vision" && Number(p.images) > 0) {
      toast.info(t("messages:imagesNotDirectlyViewable"), { description: t("messages:imagesInspectViaReadTool") });
    } else if (p.warning === "reply_steps_not_saved") {
      toast.warning(t("messages:replyStepsNotSaved"), { description: t("messages:replyStepsNotSavedDetail") });
    } else {
      logger.warn("[useChatEvents] Chat warning:", p);
    }
  };

  const handleConversationUpdated: Handler = (p) => {
    const id = str(p.conversation_id);
    const title = str(p.title);
    useConversationStore.setState((s) => ({
      conversations: s.conversations.map((c) => (c.id === id ? { ...c, title } : c)),
      currentConversation:
        s.currentConversation?.id === id ? { ...s.currentConversation, title } : s.currentConversation,
    }));
  };

  const handleElicitationRequested: Handler = (p) => {
    const common = { requestId: str(p.request_id), serverName: str(p.server_name), message: str(p.message) };
    const request: ElicitationRequest =
      p.mode === "url"
        ? { ...common, mode: "url", url: str(p.url) }
        : { ...common, mode: "form", schema: (p.schema ?? {}) as ElicitationRequest["schema"] };
    useElicitationQueue.getState().show(request);
  };

  const handlePermissionRequested: Handler = (p) => {
    const request: ApprovalRequest = {
      requestId: str(p.request_id),
      conversationId: str(p.conversation_id),
      toolName: str(p.tool_name),
      subject: str(p.subject),
      grant: orNull<ApprovalRequest["grant"]>(p.grant),
      warning: orNull<ApprovalRequest["warning"]>(p.warning),
      remember: orNull<ApprovalRequest["remember"]>(p.remember),
      escalation: orNull<ApprovalRequest["escalation"]>(p.escalation),
      escape: orNull<ApprovalRequest["escape"]>(p.escape),
    };
    useApprovalQueue.getState().show(request);
  };

  const handleAutoReviewDecided: Handler = (p) => {
    useAutoReviewStore.getState().receive(p);
    if (p.suggest_mode_switch === true) {
      toast.info(t("chat:autoReview.suggestModeSwitch"), { duration: MODE_SWITCH_TOAST_MS });
    }
  };

  return [
    ["chat-stream", (p) => store().appendStreamingChunk(str(p.conversation_id), str(p.content))],
    ["chat-stream-reasoning", (p) => store().appendStreamingReasoningChunk(str(p.conversation_id), str(p.content))],
    ["chat-stream-image", (p) => store().appendStreamingImage(str(p.conversation_id), str(p.image_url))],
    [
      "chat-complete",
      (p) =>
        store().completeTurn(
          str(p.conversation_id),
          (p.message ?? null) as Message | null,
          typeof p.error === "string" && p.error ? p.error : null,
        ),
    ],
    ["chat-error", (p) => store().errorTurn(str(p.conversation_id), str(p.error))],
    ["chat-warning", handleChatWarning],
    [
      "attachment-processing-started",
      (p) =>
        store().startAttachmentProcessing(
          str(p.conversation_id),
          str(p.message_id) || null,
          Array.isArray(p.urls) ? p.urls.map(String) : [],
        ),
    ],
    [
      "attachment-processing-complete",
      (p) => store().finishAttachmentProcessing(str(p.conversation_id), str(p.message_id) || null),
    ],
    [
      "attachment-update",
      (p) =>
        store().receiveAttachmentUpdate(
          str(p.conversation_id),
          str(p.message_id) || null,
          str(p.completed_url) || null,
        ),
    ],
    [
      "search-decision-started",
      (p) => store().setPendingSearchDecision(str(p.conversation_id), str(p.message_id), true),
    ],
    ["search-decision-complete", (p) => store().incrementAttachmentRefreshKey(str(p.conversation_id))],
    ["conversation-updated", handleConversationUpdated],
    ["generation-stopped", (p) => store().markGenerationStopped(str(p.conversation_id))],
    ["reasoning-started", (p) => store().setIsReasoningActive(str(p.conversation_id), true)],
    [
      "tool-call-started",
      (p) =>
        store().addStreamingToolCall(
          str(p.conversation_id),
          str(p.tool_call_id),
          str(p.tool_name),
          typeof p.tool_input === "string" ? p.tool_input : JSON.stringify(p.tool_input ?? ""),
        ),
    ],
    [
      "tool-call-completed",
      (p) =>
        store().completeToolCall(
          str(p.conversation_id),
          str(p.tool_call_id),
          str(p.tool_name),
          typeof p.tool_output === "string" ? p.tool_output : JSON.stringify(p.tool_output ?? ""),
        ),
    ],
    ["mcp-auth-required", handleMcpAuthRequired],
    [
      "mcp-servers-connected",
      (p) =>
        mcp().markServersConnected(
          Array.isArray(p.server_ids) ? p.server_ids.map(String) : [],
          Array.isArray(p.tools_left_out) ? (p.tools_left_out as McpToolsLeftOut[]) : [],
        ),
    ],
    [
      "mcp-tool-progress",
      (p) =>
        mcp().setToolProgress(str(p.conversation_id), str(p.tool_name), {
          progress: Number(p.progress) || 0,
          total: typeof p.total === "number" ? p.total : null,
          message: typeof p.message === "string" ? p.message : null,
        }),
    ],
    ["mcp-tools-changed", (p) => void mcp().refreshServerTools(str(p.server_id))],
    ["mcp-elicitation-requested", handleElicitationRequested],
    ["mcp-elicitation-resolved", (p) => useElicitationQueue.getState().remove(str(p.request_id))],
    [
      "ask-user-requested",
      (p) =>
        useQuestionQueue.getState().show({
          requestId: str(p.request_id),
          conversationId: str(p.conversation_id),
          questions: Array.isArray(p.questions) ? (p.questions as Question[]) : [],
        }),
    ],
    ["ask-user-resolved", (p) => useQuestionQueue.getState().remove(str(p.request_id))],
    ["permission-requested", handlePermissionRequested],
    ["auto-review-decided", handleAutoReviewDecided],
    ["permission-resolved", (p) => useApprovalQueue.getState().remove(str(p.request_id))],
  ];
}

/** Subscribes the chat view to the turn events for the whole life of the window. */
export function useChatEvents(): void {
  const { t } = useTranslation();
  const handlers = useRef(new Map<string, Handler>());
  // Refreshed after every render, so a handler always sees the current translation function.
  useEffect(() => {
    handlers.current = new Map(makeHandlers((k) => t(k) as string));
  });

  useEffect(() => {
    logger.info("[useChatEvents] Setting up app-wide chat event listeners");
    const names = makeHandlers((k) => k).map(([name]) => name);
    const stops = names.map((name) =>
      subscribe(
        name as EventName,
        (e: BridgeEvent<unknown>) => {
          try {
            handlers.current.get(name)?.((e.payload ?? {}) as Payload);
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

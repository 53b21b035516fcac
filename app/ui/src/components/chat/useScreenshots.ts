// The screenshot actions of the transcript: one message, the question-and-answer pair around a
// message, or every message of the conversation, saved as one PNG.

import { useCallback, type RefObject } from "react";
import { toast } from "sonner";
import i18n from "@/i18n";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { captureElements, savePng } from "@/lib/chat/screenshot";
import { useMessageStore } from "@/stores/messageStore";

export type ScreenshotScope = "message" | "pair" | "all";

const ALL_RENDERED_MS = 10_000;

/** The ids a pair capture takes: a user message and the reply after it, or a reply and the question before. */
export function pairIds(messages: { id: string; sender_type: string }[], id: string): string[] {
  const i = messages.findIndex((m) => m.id === id);
  if (i < 0) return [id];
  if (messages[i].sender_type === "user") {
    const reply = messages.slice(i + 1).find((m) => m.sender_type !== "user");
    return reply ? [id, reply.id] : [id];
  }
  for (let j = i - 1; j >= 0; j--) if (messages[j].sender_type === "user") return [messages[j].id, id];
  return [id];
}

const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

async function takeScreenshot(
  conversationId: string,
  transcript: RefObject<HTMLElement | null>,
  messageId: string,
  scope: ScreenshotScope,
) {
  const root = transcript.current;
  const store = useMessageStore.getState();
  const byId = (id: string) => root?.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(id)}"]`) ?? null;
  let elements: (HTMLElement | null)[];
  if (scope === "all") {
    while (useMessageStore.getState().conversationStates[conversationId]?.hasOlderMessages) {
      if (!(await useMessageStore.getState().loadOlderMessages(conversationId))) break;
    }
    const state = useMessageStore.getState().conversationStates[conversationId];
    if (state?.hasOlderMessages) toast.error(i18n.t("messages:failedToExportAllMessages"));
    const count = state?.messages.length ?? 0;
    const until = Date.now() + ALL_RENDERED_MS;
    while (Date.now() < until && (root?.querySelectorAll("[data-message-id]").length ?? 0) < count) await frame();
    const list = root?.querySelector<HTMLElement>("[data-transcript-messages]") ?? null;
    if (!list || count === 0) {
      toast.error(i18n.t("messages:noMessagesToCapture"));
      return;
    }
    elements = [list];
  } else {
    const messages = store.conversationStates[conversationId]?.messages ?? [];
    elements = (scope === "pair" ? pairIds(messages, messageId) : [messageId]).map(byId);
  }
  if (elements.some((e) => !e)) {
    toast.error(i18n.t("messages:couldNotFindMessage"));
    return;
  }
  let bytes: Uint8Array;
  try {
    bytes = await captureElements(elements as HTMLElement[]);
  } catch (e) {
    logger.error(elements.length > 1 ? "Failed to capture elements:" : "Failed to capture element:", errorMessage(e));
    return;
  }
  try {
    if (await savePng(bytes)) toast.success(i18n.t("messages:screenshotSaved"));
  } catch (e) {
    logger.error("Failed to save screenshot:", errorMessage(e));
  }
}

export function useScreenshots(conversationId: string, transcript: RefObject<HTMLElement | null>) {
  return useCallback(
    (messageId: string, scope: ScreenshotScope) => void takeScreenshot(conversationId, transcript, messageId, scope),
    [conversationId, transcript],
  );
}

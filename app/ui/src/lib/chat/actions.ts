// The transcript's message actions: resolve the model as a send does, then call the store.

import { toast } from "sonner";
import i18n, { type TranslationKey } from "@/i18n";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { useConversationStore } from "@/stores/conversationStore";
import { useMessageStore, type StoredAttachment } from "@/stores/messageStore";
import { useModelStore } from "@/stores/modelStore";
import { usePromptStore } from "@/stores/promptStore";
import { resolveModel, resolvePrompts, type ResolvedModel } from "./sendRequest";
import { conversationSendSettings } from "./sendSettings";

const t = (key: TranslationKey): string => i18n.t(key) as string;

/** The selected model resolved for a send, or null after telling the user why not. */
export function resolveSelected(): ResolvedModel | null {
  const { selectedModel, selectedAssistant } = useConversationStore.getState();
  const { models, providers } = useModelStore.getState();
  const r = resolveModel(selectedModel, selectedAssistant, models, providers);
  if (r === "selectFirst") toast.error(t("messages:pleaseSelectModelOrAssistant"));
  else if (r === "assistantModelMissing") toast.error(t("messages:modelConfigNotFound"));
  else if (r === "providerMissing") toast.error(t("messages:providerConfigNotFound"));
  return typeof r === "string" ? null : r;
}

function isBusy(id: string): boolean {
  const c = useMessageStore.getState().conversationStates[id];
  return Boolean(c && (c.isStreaming || c.isWaitingForAI));
}

export async function regenerate(conversationId: string | null, messageId: string): Promise<void> {
  if (!conversationId) return void toast.error(t("messages:noActiveConversation"));
  const store = useMessageStore.getState();
  const c = store.getConversationState(conversationId);
  if (!c.messages.some((m) => m.id === messageId)) return void toast.error(t("messages:cannotRegenerateMessage"));
  if (isBusy(conversationId)) return void toast.error(t("messages:generationInProgress"));
  const resolved = resolveSelected();
  if (!resolved) return;
  const prompts = resolvePrompts(resolved, conversationSendSettings(conversationId), usePromptStore.getState().prompts);
  try {
    await store.regenerateMessage(conversationId, messageId, {
      provider: resolved.provider.provider_type,
      model: resolved.model.model_id,
      ...prompts,
    });
  } catch (e) {
    toast.error(t("messages:failedToRegenerateMessage"), { description: errorMessage(e) });
  }
}

export async function resend(conversationId: string | null, messageId: string): Promise<boolean> {
  if (!conversationId) return (void toast.error(t("messages:noActiveConversation")), false);
  const store = useMessageStore.getState();
  const message = store.getConversationState(conversationId).messages.find((m) => m.id === messageId);
  if (!message || message.sender_type !== "user") return (void toast.error(t("messages:cannotRevertMessage")), false);
  const resolved = resolveSelected();
  if (!resolved) return false;
  if (isBusy(conversationId)) return (void toast.error(t("messages:generationInProgress")), false);
  try {
    const resources = await invoke("get_message_resources", { messageId });
    const files: StoredAttachment[] = resources.attachments.filter((a) => a.type === "file");
    const links = resources.contexts.filter((c) => c.type === "fetch_result" && c.source_type === "user_link");
    const prompts = resolvePrompts(
      resolved,
      conversationSendSettings(conversationId),
      usePromptStore.getState().prompts,
    );
    await store.resendMessage({
      content: message.content,
      conversationId,
      siblingOfMessageId: messageId,
      provider: resolved.provider.provider_type,
      model: resolved.model.model_id,
      ...prompts,
      searchEnabled: false,
      reuseAttachmentIds: files.map((f) => f.id),
      reuseAttachments: files,
      reuseFetchResultIds: links.map((l) => l.id),
    });
    return true;
  } catch (e) {
    toast.error(t("messages:failedToRevertMessage"), { description: errorMessage(e) });
    return false;
  }
}

export async function deleteFrom(conversationId: string, messageId: string): Promise<void> {
  if (isBusy(conversationId)) return void toast.error(t("messages:generationInProgress"));
  try {
    await useMessageStore.getState().deleteMessagesFrom(conversationId, messageId);
  } catch (e) {
    toast.error(t("messages:failedToDeleteFrom"), { description: errorMessage(e) });
  }
}

export async function fork(conversationId: string, messageId: string): Promise<void> {
  try {
    const forked = await invoke("fork_conversation", { conversationId, messageId });
    const conversations = useConversationStore.getState();
    await conversations.loadConversations();
    await conversations.selectConversation(forked.id);
    toast.success(t("messages:conversationForked"));
  } catch (e) {
    logger.error("Failed to fork conversation:", errorMessage(e));
    toast.error(t("messages:failedToForkConversation"), { description: errorMessage(e) });
  }
}

function randomLetters(n: number): string {
  return Array.from({ length: n }, () => String.fromCharCode(97 + Math.floor(Math.random() * 26))).join("");
}

export function exportFileName(ext: string, now = new Date()): string {
  const ymd = `${now.getFullYear()}${String(now.getMonth() + 1).padStart(2, "0")}${String(now.getDate()).padStart(2, "0")}`;
  return `lumadrift-${ymd}-${randomLetters(4)}.${ext}`;
}

export async function downloadMarkdown(content: string): Promise<void> {
  try {
    const path = await invoke("plugin:dialog|save", {
      options: { defaultPath: exportFileName("md"), filters: [{ name: "Markdown", extensions: ["md"] }] },
    });
    if (typeof path !== "string" || !path) return;
    await invoke("plugin:fs|write_text_file", { path, contents: content });
  } catch (e) {
    logger.error("Failed to save markdown file:", errorMessage(e));
  }
}

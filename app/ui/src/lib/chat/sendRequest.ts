// Turning the composer's text, attachments and the conversation's choices into a send request.

import type { Assistant, Model, Prompt, Provider } from "@/lib/types";
import type { ParameterOverrides } from "@/lib/contract.gen";
import type { RegenerateRequest, SendRequest } from "@/stores/messageStore";

/** A composer attachment, kept only in the composer until the send. */
export interface ComposerAttachment {
  id: string;
  type: "file" | "image" | "webpage";
  name: string;
  content?: string;
  base64?: string;
  mimeType?: string;
  size?: number;
}

/** The per-conversation choices a send reads (the conversation settings). */
export interface ConversationSendSettings {
  systemPromptMode?: "none" | "existing" | "custom";
  systemPromptId?: string | null;
  customSystemPrompt?: string | null;
  userPromptMode?: string;
  useProviderDefaults?: boolean;
  useCustomParameters?: boolean;
  parameterOverrides?: ParameterOverrides | null;
  contextMessageCount?: number | null;
  /** The folder "@" mentions list files from. */
  workingDirectory?: string | null;
}

export interface ResolvedModel {
  model: Model;
  provider: Provider;
  assistant: Assistant | null;
}

export type ResolveFailure = "selectFirst" | "assistantModelMissing" | "providerMissing";

/** The model and provider a send or regenerate uses: the assistant's model, else the selected one. */
export function resolveModel(
  selectedModel: Model | null,
  selectedAssistant: Assistant | null,
  models: Model[],
  providers: Provider[],
): ResolvedModel | ResolveFailure {
  if (!selectedModel && !selectedAssistant) return "selectFirst";
  const model = selectedAssistant ? models.find((m) => m.id === selectedAssistant.model_id) : selectedModel;
  if (!model) return "assistantModelMissing";
  const provider = providers.find((p) => p.id === model.provider_id);
  if (!provider) return "providerMissing";
  return { model, provider, assistant: selectedAssistant };
}

/** Prompts and parameters, as every send, resend and regenerate resolves them. */
export function resolvePrompts(
  resolved: ResolvedModel,
  settings: ConversationSendSettings | null,
  prompts: Prompt[],
): Omit<RegenerateRequest, "provider" | "model"> {
  const s = settings ?? {};
  let systemPrompt: string | null = null;
  if (s.systemPromptMode === "existing") {
    systemPrompt = prompts.find((p) => p.id === s.systemPromptId)?.content ?? null;
  } else if (s.systemPromptMode === "custom") {
    systemPrompt = s.customSystemPrompt ?? null;
  } else if (resolved.assistant) {
    systemPrompt = resolved.assistant.system_prompt;
  }
  const userPromptMode = s.userPromptMode ?? "none";
  const userPrompt =
    userPromptMode === "none" && resolved.assistant?.user_prompt ? resolved.assistant.user_prompt : null;
  const overrides = s.parameterOverrides;
  const hasOverrides = overrides && Object.values(overrides).some((v) => v !== null && v !== undefined);
  return {
    apiKey: resolved.provider.api_key ?? null,
    baseUrl: resolved.provider.base_url ?? null,
    apiStyle: resolved.provider.api_style ?? null,
    systemPrompt,
    userPrompt,
    modelDbId: resolved.assistant ? null : resolved.model.id,
    assistantDbId: resolved.assistant?.id ?? null,
    useProviderDefaults: s.useProviderDefaults ?? false,
    parameterOverrides: s.useCustomParameters && hasOverrides ? overrides : null,
    contextMessageCount: s.contextMessageCount ?? null,
  };
}

/** The full send request for a composer send. */
export function buildSendRequest(
  content: string,
  conversationId: string | null,
  resolved: ResolvedModel,
  settings: ConversationSendSettings | null,
  prompts: Prompt[],
  attachments: ComposerAttachment[],
): SendRequest {
  const urls = attachments.filter((a) => a.type === "webpage").map((a) => a.name);
  const images = attachments
    .filter((a) => a.type === "image" && a.base64)
    .map((a) => ({ name: a.name, base64: a.base64 as string, mimeType: a.mimeType || "image/png" }));
  const files = attachments
    .filter((a) => a.type === "file" && (a.content || a.base64))
    .map((a) => ({
      name: a.name,
      content: a.content ?? "",
      base64: a.base64 ?? null,
      mimeType: a.mimeType || "text/plain",
    }));
  return {
    content,
    conversationId,
    provider: resolved.provider.provider_type,
    model: resolved.model.model_id,
    ...resolvePrompts(resolved, settings, prompts),
    ...(urls.length ? { urlsToFetch: urls } : {}),
    images,
    files,
    searchEnabled: false,
  };
}

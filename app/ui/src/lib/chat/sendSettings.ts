// The conversation settings a send reads (system prompt choice, parameters, context size, working
// directory), taken from the conversation settings store's cached copy.

import { useConversationSettingsStore, type ConversationSettings } from "@/stores/conversationSettingsStore";
import type { ConversationSendSettings } from "./sendRequest";

export function toSendSettings(s: ConversationSettings): ConversationSendSettings {
  return {
    systemPromptMode: s.systemPromptMode,
    systemPromptId: s.selectedSystemPromptId,
    customSystemPrompt: s.customSystemPrompt,
    userPromptMode: s.userPromptMode,
    useProviderDefaults: s.useProviderDefaults,
    useCustomParameters: s.useCustomParameters,
    parameterOverrides: s.parameterOverrides,
    contextMessageCount: s.contextMessageCount,
    workingDirectory: s.workingDirectory,
  };
}

/** The send settings of a conversation; null (the defaults) when none is open or none are loaded. */
export function conversationSendSettings(conversationId: string | null): ConversationSendSettings | null {
  const settings = conversationId ? useConversationSettingsStore.getState().settings[conversationId] : undefined;
  return settings ? toSendSettings(settings) : null;
}

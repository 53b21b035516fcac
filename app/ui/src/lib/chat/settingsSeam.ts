// The conversation settings a send reads (system prompt choice, parameters, context size). They
// belong to the conversation settings store; until it offers them, sends use the defaults.

import type { ConversationSendSettings } from "./sendRequest";

type Provider = (conversationId: string) => ConversationSendSettings | null;
let provider: Provider = () => null;

/** Lets the conversation settings store answer for sends. */
export function setConversationSendSettingsProvider(next: Provider | null): void {
  provider = next ?? (() => null);
}

export function conversationSendSettings(conversationId: string | null): ConversationSendSettings | null {
  return conversationId ? provider(conversationId) : null;
}

// The header row of a reply, stored or live: who answered (avatar and name), when, and whatever the
// caller adds (the version switcher).

import type { ReactNode } from "react";
import { AssistantHoverCard, Avatar, assistantAvatar, modelAvatar } from "@/components/ui/avatar";
import { formatMessageDateTime } from "@/lib/chat/time";
import type { Message } from "@/lib/contract.gen";
import type { Assistant, Model } from "@/lib/types";
import { useAssistantStore } from "@/stores/assistantStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useModelStore } from "@/stores/modelStore";

export interface ReplySender {
  assistant?: Assistant;
  model?: Model;
}

/** The sender a stored reply names; unknown ids give neither. */
export function useStoredSender(message: Message): ReplySender {
  const byAssistant = message.sender_type === "assistant";
  const assistant = useAssistantStore((s) =>
    byAssistant && message.sender_id ? s.assistants.find((a) => a.id === message.sender_id) : undefined,
  );
  const model = useModelStore((s) =>
    !byAssistant && message.sender_id ? s.models.find((m) => m.id === message.sender_id) : undefined,
  );
  return { assistant, model };
}

/** The running turn speaks for the selected assistant, else the selected model. */
export function useLiveSender(): ReplySender {
  const assistant = useConversationStore((s) => s.selectedAssistant) ?? undefined;
  const model = useConversationStore((s) => s.selectedModel) ?? undefined;
  return assistant ? { assistant } : { model };
}

export function ReplyHeader({ sender, time, children }: { sender: ReplySender; time?: string; children?: ReactNode }) {
  const { assistant, model } = sender;
  const provider = useModelStore((s) => (model ? s.providers.find((p) => p.id === model.provider_id) : undefined));
  const assistantModel = useModelStore((s) =>
    assistant ? s.models.find((m) => m.id === assistant.model_id) : undefined,
  );
  let name: string;
  let avatar: ReactNode;
  if (assistant) {
    name = assistant.role ? `${assistant.name} · ${assistant.role}` : assistant.name;
    avatar = (
      <AssistantHoverCard assistant={assistant} model={assistantModel}>
        <Avatar {...assistantAvatar(assistant)} size={6} />
      </AssistantHoverCard>
    );
  } else {
    name = model ? (provider ? `${model.name} - ${provider.name}` : model.name) : "AI Assistant";
    avatar = <Avatar name={name.split(" - ")[0]} logo={model ? modelAvatar(model).logo : null} size={6} />;
  }
  return (
    <div className="mb-1 flex items-center gap-2" data-reply-header>
      {avatar}
      <span className="text-sm font-medium">{name}</span>
      {time && <span className="text-xs text-muted-foreground">{formatMessageDateTime(time)}</span>}
      {children}
    </div>
  );
}

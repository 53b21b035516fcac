// Above the message box while the conversation has its own system prompt: its name, or the start
// of the custom text; it opens the system prompt dialog and can clear the choice while the
// conversation is empty.

import { ScrollText, X } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { customPromptBadge } from "@/lib/chat/conversationOptions";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { usePromptStore } from "@/stores/promptStore";
import { SystemPromptDialog } from "./SystemPromptDialog";

export function SystemPromptBadge({ conversationId, hasMessages }: { conversationId: string; hasMessages: boolean }) {
  const { t } = useTranslation();
  const tr = t as unknown as (key: string) => string;
  const [open, setOpen] = useState(false);
  const settings = useConversationSettingsStore((s) => s.settings[conversationId]);
  const prompt = usePromptStore((s) =>
    settings?.systemPromptMode === "existing" ? s.prompts.find((p) => p.id === settings.selectedSystemPromptId) : null,
  );
  if (!settings || settings.systemPromptMode === "none") return null;
  const label =
    settings.systemPromptMode === "custom"
      ? customPromptBadge(settings.customSystemPrompt ?? "", tr)
      : (prompt?.name ?? t("common:selected"));
  return (
    <div className="mb-1 flex" data-system-prompt-badge>
      <span
        className="inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs"
        title={hasMessages ? t("chat:systemPromptDisabledTooltip") : undefined}
      >
        <button
          type="button"
          disabled={hasMessages}
          className="inline-flex items-center gap-1"
          onClick={() => setOpen(true)}
        >
          <ScrollText className="size-3" />
          <span className="max-w-64 truncate">{label}</span>
        </button>
        {!hasMessages && (
          <button
            type="button"
            aria-label={t("chat:clearSystemPrompt")}
            title={t("chat:clearSystemPrompt")}
            onClick={() =>
              void useConversationSettingsStore.getState().setSystemPrompt(conversationId, "none", null, null)
            }
          >
            <X className="size-3" />
          </button>
        )}
      </span>
      {open && <SystemPromptDialog conversationId={conversationId} onClose={() => setOpen(false)} />}
    </div>
  );
}

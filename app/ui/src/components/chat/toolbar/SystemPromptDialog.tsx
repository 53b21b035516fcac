// The system prompt of a conversation: the assistant's default, a library prompt, or a custom text.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { PromptOption } from "./PromptList";
import { PromptPickerDialog, usePromptSearch } from "./PromptPicker";

export function SystemPromptDialog({ conversationId, onClose }: { conversationId: string; onClose(): void }) {
  const { t } = useTranslation();
  const settings = useConversationSettingsStore((s) => s.settings[conversationId]);
  const search = usePromptSearch();
  const [editing, setEditing] = useState(false);
  const [custom, setCustom] = useState(settings?.customSystemPrompt ?? "");
  const mode = settings?.systemPromptMode ?? "none";

  const set = async (m: "none" | "existing" | "custom", id: string | null, text: string | null) => {
    await useConversationSettingsStore.getState().setSystemPrompt(conversationId, m, id, text);
    onClose();
  };

  if (editing) {
    return (
      <Dialog
        open
        onOpenChange={(o) => !o && onClose()}
        title={t("chat:customSystemPrompt")}
        description={t("chat:enterCustomSystemPrompt")}
      >
        <textarea
          autoFocus
          rows={12}
          value={custom}
          placeholder={t("prompts:aiAssistantPlaceholder")}
          onChange={(e) => setCustom(e.target.value)}
          className="w-full rounded border bg-transparent p-2 text-sm"
          data-custom-system-prompt
        />
        <div className="flex justify-end gap-2">
          <Button variant="outline" onClick={() => setEditing(false)}>
            {t("common:cancel")}
          </Button>
          <Button disabled={!custom.trim()} onClick={() => void set("custom", null, custom)}>
            {t("common:apply")}
          </Button>
        </div>
      </Dialog>
    );
  }

  const current = settings?.customSystemPrompt ?? "";
  return (
    <PromptPickerDialog
      title={t("chat:systemPrompt")}
      description={t("chat:overrideSystemPrompt")}
      onClose={onClose}
      search={search}
      system
      selectedId={mode === "existing" ? settings?.selectedSystemPromptId : null}
      onPick={(p) => void set("existing", p.id, null)}
    >
      {!search.query.trim() && (
        <>
          <PromptOption
            label={t("chat:default")}
            detail={t("chat:defaultSystemPrompt")}
            active={mode === "none"}
            onClick={() => void set("none", null, null)}
            data-system-prompt-option="default"
          />
          <PromptOption
            label={t("chat:custom")}
            detail={current ? `${current.slice(0, 60)}...` : t("chat:writeOwnSystemPrompt")}
            active={mode === "custom"}
            onClick={() => setEditing(true)}
            data-system-prompt-option="custom"
          />
        </>
      )}
    </PromptPickerDialog>
  );
}

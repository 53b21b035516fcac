// The system prompt of a conversation: the assistant's default, a library prompt, or a custom text.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { usePromptStore } from "@/stores/promptStore";
import { PromptList } from "./PromptList";

export function SystemPromptDialog({ conversationId, onClose }: { conversationId: string; onClose(): void }) {
  const { t } = useTranslation();
  const settings = useConversationSettingsStore((s) => s.settings[conversationId]);
  const prompts = usePromptStore((s) => s.prompts);
  const [query, setQuery] = useState("");
  const [editing, setEditing] = useState(false);
  const [custom, setCustom] = useState(settings?.customSystemPrompt ?? "");
  const mode = settings?.systemPromptMode ?? "none";

  useEffect(() => {
    void usePromptStore.getState().loadPrompts();
  }, []);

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
  const row = (key: string, title: string, detail: string, active: boolean, pick: () => void) => (
    <button
      type="button"
      onClick={pick}
      className={cn("flex flex-col items-start rounded-md border px-3 py-2 text-left hover:bg-muted", {
        "border-primary bg-muted": active,
      })}
      data-system-prompt-option={key}
    >
      <span className="text-sm font-medium">{title}</span>
      <span className="text-xs text-muted-foreground">{detail}</span>
    </button>
  );
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={t("chat:systemPrompt")}
      description={t("chat:overrideSystemPrompt")}
    >
      <input
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        placeholder={t("prompts:searchPrompts")}
        className="w-full rounded border bg-transparent px-2 py-1 text-sm"
      />
      <div className="flex max-h-96 flex-col gap-2 overflow-y-auto">
        {!query.trim() && (
          <>
            {row(
              "default",
              t("chat:default"),
              t("chat:defaultSystemPrompt"),
              mode === "none",
              () => void set("none", null, null),
            )}
            {row(
              "custom",
              t("chat:custom"),
              current ? `${current.slice(0, 60)}...` : t("chat:writeOwnSystemPrompt"),
              mode === "custom",
              () => setEditing(true),
            )}
          </>
        )}
        <PromptList
          prompts={prompts}
          system
          query={query}
          selectedId={mode === "existing" ? settings?.selectedSystemPromptId : null}
          onPick={(p) => void set("existing", p.id, null)}
        />
      </div>
    </Dialog>
  );
}

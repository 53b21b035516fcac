// How many earlier messages a turn sends as context: unlimited, an offered size, or a custom count.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { CONTEXT_SIZES, parseContextCount } from "@/lib/chat/conversationOptions";
import { cn } from "@/lib/utils";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";

export function ContextDialog({ conversationId, onClose }: { conversationId: string; onClose(): void }) {
  const { t } = useTranslation();
  const tr = t as unknown as (key: string) => string;
  const stored = useConversationSettingsStore((s) => s.settings[conversationId]?.contextMessageCount ?? null);
  const offered = stored === null || CONTEXT_SIZES.includes(stored);
  const [choice, setChoice] = useState<number | null | "custom">(offered ? stored : "custom");
  const [custom, setCustom] = useState(offered ? "" : String(stored));
  const customCount = parseContextCount(custom);
  const canApply = choice !== "custom" || customCount !== null;

  const apply = async () => {
    const count = choice === "custom" ? customCount : choice;
    await useConversationSettingsStore.getState().setContextMessageCount(conversationId, count);
    onClose();
  };

  const option = (value: number | null | "custom", label: string, extra?: string) => (
    <button
      key={String(value)}
      type="button"
      role="radio"
      aria-checked={choice === value}
      onClick={() => setChoice(value)}
      className={cn("flex items-center justify-between rounded-md border px-3 py-2 text-left text-sm hover:bg-muted", {
        "border-primary bg-muted": choice === value,
      })}
      data-context-option={value === null ? "unlimited" : String(value)}
    >
      <span>{label}</span>
      {extra && <span className="text-xs text-muted-foreground">{extra}</span>}
    </button>
  );

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={t("chat:contextMessageCount")}
      description={t("chat:setContextMessages")}
    >
      <div role="radiogroup" className="flex flex-col gap-2" data-context-dialog>
        {option(null, t("chat:unlimited"), t("chat:default"))}
        {CONTEXT_SIZES.map((n) => option(n, tr(`settings:context${n}Messages`)))}
        {option("custom", t("chat:custom"))}
        {choice === "custom" && (
          <label className="flex items-center gap-2 text-sm">
            <span>{t("chat:messagesLabel")}</span>
            <input
              type="number"
              min={1}
              autoFocus
              value={custom}
              placeholder={t("chat:enterNumber")}
              onChange={(e) => setCustom(e.target.value)}
              className="w-32 rounded border bg-transparent px-2 py-1"
              data-context-custom
            />
          </label>
        )}
      </div>
      <div className="flex justify-end gap-2">
        <Button variant="outline" onClick={onClose}>
          {t("common:cancel")}
        </Button>
        <Button disabled={!canApply} onClick={() => void apply()}>
          {t("common:apply")}
        </Button>
      </div>
    </Dialog>
  );
}

import { History, Trash2, X } from "lucide-react";
import { AlertDialog as AD, Popover } from "radix-ui";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { toastError } from "@/lib/errors";
import { formatRelativeTime } from "@/lib/relativeTime";
import { AUTO } from "@/lib/translation";
import { useTranslationHistoryStore, type TranslationHistoryEntry } from "@/stores/translationHistoryStore";
import { useTranslationStore } from "@/stores/translationStore";
import { useLanguageName } from "./pickers";

export function HistoryPopover({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation();
  const name = useLanguageName();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [confirmClear, setConfirmClear] = useState(false);
  const entries = useTranslationHistoryStore((s) => s.entries);
  const enabled = useTranslationHistoryStore((s) => s.enabled);
  const history = useTranslationHistoryStore.getState;

  const q = query.trim().toLowerCase();
  const shown = q
    ? entries.filter((e) => e.source_text.toLowerCase().includes(q) || e.translated_text.toLowerCase().includes(q))
    : entries;
  const failed = (e: unknown) => toastError(t("sidebar:translationHistoryDeleteError"), e);
  const direction = (e: TranslationHistoryEntry) =>
    t("sidebar:translationDirection", {
      source: e.source_language === AUTO ? t("sidebar:autoDetect") : name(e.source_language),
      target: name(e.target_language),
    });

  return (
    <>
      <Popover.Root
        open={open}
        onOpenChange={(o) => {
          setOpen(o);
          if (o) void history().ensureLoaded();
        }}
      >
        <Popover.Trigger asChild>
          <Button
            variant="ghost"
            size="icon"
            disabled={disabled}
            aria-label={t("sidebar:translationHistory")}
            data-translation-history-button
          >
            <History className="size-4" />
          </Button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content
            align="end"
            className="z-50 flex max-h-[70vh] w-96 flex-col gap-2 rounded-md border bg-popover p-3 text-sm text-popover-foreground shadow-md"
            data-translation-history
          >
            <div className="flex items-center justify-between">
              <p className="font-semibold">{t("sidebar:translationHistory")}</p>
              <label className="flex items-center gap-2 text-xs">
                {t("sidebar:translationHistorySave")}
                <input
                  type="checkbox"
                  role="switch"
                  checked={enabled}
                  onChange={(e) => void history().setEnabled(e.target.checked)}
                />
              </label>
            </div>
            {entries.length > 0 && (
              <input
                value={query}
                onChange={(e) => setQuery(e.target.value)}
                placeholder={t("sidebar:translationHistorySearch")}
                aria-label={t("sidebar:translationHistorySearch")}
                className="h-8 rounded-md border border-input bg-background px-2 text-sm outline-none"
              />
            )}
            <div className="min-h-0 flex-1 overflow-y-auto">
              {entries.length === 0 ? (
                <p className="p-4 text-center text-xs text-muted-foreground">
                  {enabled ? t("sidebar:translationHistoryEmpty") : t("sidebar:translationHistoryOff")}
                </p>
              ) : shown.length === 0 ? (
                <p className="p-4 text-center text-xs text-muted-foreground">{t("common:noResults")}</p>
              ) : (
                shown.map((e) => (
                  <div key={e.id} className="group relative rounded-md hover:bg-accent" data-translation-history-entry>
                    <button
                      type="button"
                      className="block w-full p-2 pr-8 text-left"
                      onClick={() => {
                        useTranslationStore.getState().restoreFromHistory(e);
                        setOpen(false);
                      }}
                    >
                      <span className="block text-[11px] text-muted-foreground">
                        {direction(e)} · {formatRelativeTime(t, e.created_at)}
                      </span>
                      <span className="line-clamp-2 block">{e.source_text}</span>
                      <span className="line-clamp-2 block text-muted-foreground">{e.translated_text}</span>
                    </button>
                    <Button
                      variant="ghost"
                      size="icon"
                      aria-label={t("sidebar:translationHistoryDelete")}
                      className="absolute top-1 right-1 size-6 opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
                      onClick={() => history().remove(e.id).catch(failed)}
                    >
                      <X className="size-3.5" />
                    </Button>
                  </div>
                ))
              )}
            </div>
            {entries.length > 0 && (
              <Button variant="ghost" size="sm" className="self-start" onClick={() => setConfirmClear(true)}>
                <Trash2 className="size-4" />
                {t("sidebar:translationHistoryClear")}
              </Button>
            )}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <AD.Root open={confirmClear} onOpenChange={setConfirmClear}>
        <AD.Portal>
          <AD.Overlay className="fixed inset-0 z-50 bg-overlay" />
          <AD.Content className="fixed top-1/2 left-1/2 z-50 grid w-full max-w-md -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg">
            <AD.Title className="text-lg font-semibold">{t("sidebar:translationHistoryClearTitle")}</AD.Title>
            <AD.Description className="text-sm text-muted-foreground">
              {t("sidebar:translationHistoryClearDescription")}
            </AD.Description>
            <div className="flex justify-end gap-2">
              <AD.Cancel asChild>
                <Button variant="outline">{t("common:cancel")}</Button>
              </AD.Cancel>
              <AD.Action asChild>
                <Button variant="destructive" onClick={() => history().clearAll().catch(failed)}>
                  {t("sidebar:translationHistoryClear")}
                </Button>
              </AD.Action>
            </div>
          </AD.Content>
        </AD.Portal>
      </AD.Root>
    </>
  );
}

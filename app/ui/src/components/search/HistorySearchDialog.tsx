import { Command } from "cmdk";
import { useTranslation } from "react-i18next";
import { useHistorySearchStore } from "@/stores/historySearchStore";

/** The chat-history search palette; it does no filtering of its own. */
export function HistorySearchDialog() {
  const { t } = useTranslation();
  const open = useHistorySearchStore((s) => s.isOpen);
  return (
    <Command.Dialog
      open={open}
      onOpenChange={(o) => useHistorySearchStore.getState().setOpen(o)}
      label={t("search:placeholder")}
      shouldFilter={false}
      overlayClassName="fixed inset-0 z-50 bg-overlay"
      contentClassName="fixed top-[20%] left-1/2 z-50 w-full max-w-xl -translate-x-1/2 overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-lg"
    >
      <Command.Input
        placeholder={t("search:placeholder")}
        className="h-11 w-full border-b bg-transparent px-4 text-sm outline-none"
      />
      <Command.List className="max-h-80 overflow-y-auto p-2" />
    </Command.Dialog>
  );
}

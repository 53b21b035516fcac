// Small dialogs and fields the library's screens share.
import { useState } from "react";
import { Check, ChevronsUpDown, Plus } from "lucide-react";
import { Popover as P } from "radix-ui";
import { useTranslation } from "react-i18next";
import { AlertConfirm } from "@/components/ui/alert-confirm";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Conversation } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useConversationStore } from "@/stores/conversationStore";

export const inputClass =
  "h-9 w-full rounded-md border border-input bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring";
export const textareaClass =
  "w-full rounded-md border border-input bg-background px-3 py-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring";

/**
 * A box over existing names with a search field; typed text that is not listed can be taken as a
 * new name.
 */
export function NameComboBox({
  value,
  options,
  onChange,
  emptyLabel,
  searchPlaceholder,
  createLabel,
  typeHint,
  name,
}: {
  value: string;
  options: string[];
  onChange(value: string): void;
  emptyLabel: string;
  searchPlaceholder: string;
  createLabel(name: string): string;
  typeHint: string;
  name: string;
}) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const sorted = [...new Set(options)].sort((a, b) => a.localeCompare(b));
  const q = query.trim().toLowerCase();
  const shown = q ? sorted.filter((o) => o.toLowerCase().includes(q)) : sorted;
  const choose = (v: string) => {
    onChange(v);
    setOpen(false);
    setQuery("");
  };
  return (
    <P.Root open={open} onOpenChange={setOpen}>
      <P.Trigger
        data-combo={name}
        className={cn(inputClass, "flex items-center justify-between text-left", !value && "text-muted-foreground")}
      >
        <span className="truncate">{value || emptyLabel}</span>
        <ChevronsUpDown className="size-4 opacity-50" />
      </P.Trigger>
      <P.Portal>
        <P.Content align="start" className="z-[60] w-72 rounded-md border bg-popover p-1 text-sm shadow-md">
          <input
            autoFocus
            value={query}
            placeholder={searchPlaceholder}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && query.trim()) {
                e.preventDefault();
                choose(query.trim());
              }
            }}
            className="mb-1 h-8 w-full rounded-sm border-b bg-transparent px-2 outline-none"
          />
          <div className="max-h-56 overflow-y-auto">
            {shown.map((o) => (
              <button
                type="button"
                key={o}
                onClick={() => choose(o)}
                className="flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left hover:bg-accent"
              >
                <Check className={cn("size-4", o !== value && "invisible")} />
                {o}
              </button>
            ))}
          </div>
          {query.trim() ? (
            <button
              type="button"
              onClick={() => choose(query.trim())}
              className="flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left hover:bg-accent"
            >
              <Plus className="size-4" />
              {createLabel(query.trim())}
            </button>
          ) : (
            <p className="px-2 py-1.5 text-xs text-muted-foreground">{typeHint}</p>
          )}
        </P.Content>
      </P.Portal>
    </P.Root>
  );
}

/** Asks before deleting; the confirm button runs `onConfirm`. */
export function ConfirmDelete({
  open,
  title,
  description,
  onConfirm,
  onClose,
}: {
  open: boolean;
  title: string;
  description: string;
  onConfirm(): void;
  onClose(): void;
}) {
  const { t } = useTranslation();
  return (
    <AlertConfirm
      open={open}
      title={title}
      description={description}
      confirmLabel={t("common:delete")}
      destructive
      onConfirm={onConfirm}
      onCancel={onClose}
    />
  );
}

/** Asks for a new name; Enter or Save hands over the text when it is not empty and differs. */
export function RenameDialog({
  initial,
  open,
  title,
  description,
  placeholder,
  onRename,
  onClose,
}: {
  initial: string;
  open: boolean;
  title: string;
  description: string;
  placeholder: string;
  onRename(name: string): void;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const [value, setValue] = useState(initial);
  const [shownFor, setShownFor] = useState<string | null>(null);
  if (open && shownFor !== initial) {
    setShownFor(initial);
    setValue(initial);
  }
  const close = () => {
    setShownFor(null);
    onClose();
  };
  const save = () => {
    const name = value.trim();
    if (name && name !== initial) onRename(name);
    close();
  };
  return (
    <Dialog open={open} onOpenChange={(o) => !o && close()} title={title} description={description}>
      <input
        autoFocus
        value={value}
        aria-label={placeholder}
        placeholder={placeholder}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            save();
          }
        }}
        className={inputClass}
      />
      <div className="flex justify-end gap-2">
        <Button variant="outline" onClick={close}>
          {t("common:cancel")}
        </Button>
        <Button onClick={save}>{t("common:save")}</Button>
      </div>
    </Dialog>
  );
}

/** A conversation that uses a library item: a click opens it in the chat view. */
export function RelatedConversationButton({ conversation, onOpen }: { conversation: Conversation; onOpen(): void }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      data-related-conversation={conversation.id}
      className="truncate rounded-md px-2 py-1 text-left text-sm hover:bg-accent"
      onClick={() => {
        useConversationStore
          .getState()
          .selectConversation(conversation.id)
          .then(onOpen)
          .catch((e) => logger.error("Failed to open conversation:", errorMessage(e)));
      }}
    >
      {conversation.title || t("chat:newConversation")}
    </button>
  );
}

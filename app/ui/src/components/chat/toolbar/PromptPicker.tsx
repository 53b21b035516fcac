// The list view both prompt dialogs open on: a search field over a scrolling list that holds the
// dialog's own choices above the library's prompts of one kind.

import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "@/components/ui/dialog";
import type { Prompt } from "@/lib/types";
import { usePromptStore } from "@/stores/promptStore";
import { PromptList } from "./PromptList";

export interface PromptSearch {
  query: string;
  setQuery(query: string): void;
}

/**
 * The search text of a prompt dialog. It lives in the dialog rather than in the list view, so that
 * it survives a detour through one of the dialog's other views; the library is loaded once on opening.
 */
export function usePromptSearch(): PromptSearch {
  const [query, setQuery] = useState("");
  useEffect(() => {
    void usePromptStore.getState().loadPrompts();
  }, []);
  return { query, setQuery };
}

export function PromptPickerDialog({
  title,
  description,
  onClose,
  search,
  system,
  selectedId,
  onPick,
  children,
}: {
  title: string;
  description: string;
  onClose(): void;
  search: PromptSearch;
  system: boolean;
  selectedId?: string | null;
  onPick(p: Prompt): void;
  /** The dialog's own choices, listed above the library's prompts. */
  children?: ReactNode;
}) {
  const { t } = useTranslation();
  const prompts = usePromptStore((s) => s.prompts);
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title={title} description={description}>
      <input
        value={search.query}
        onChange={(e) => search.setQuery(e.target.value)}
        placeholder={t("prompts:searchPrompts")}
        className="w-full rounded border bg-transparent px-2 py-1 text-sm"
      />
      <div className="flex max-h-96 flex-col gap-2 overflow-y-auto">
        {children}
        <PromptList prompts={prompts} system={system} query={search.query} selectedId={selectedId} onPick={onPick} />
      </div>
    </Dialog>
  );
}

// The library's prompts: a starred group first, then one group per category.
import { useState } from "react";
import { ChevronDown, FileText, MessageSquareText, Star } from "lucide-react";
import { Collapsible as C } from "radix-ui";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { MenuItem } from "@/components/ui/menu";
import { RowMenu } from "@/components/ui/row-menu";
import { groupPrompts, UNCATEGORIZED, type PromptGroup, type PromptItem } from "@/lib/library";
import { deletePrompt, renamePromptCategory, startChatWithPrompt } from "@/lib/libraryActions";
import { filterGroups, normalizeQuery } from "@/lib/listFilter";
import { logger } from "@/lib/logger";
import { ONE_LINE_CHARS, previewText } from "@/lib/previewText";
import { errorMessage } from "@/lib/errors";
import type { Prompt } from "@/lib/types";
import { cn } from "@/lib/utils";
import { dispatchShowSection } from "@/lib/windowEvents";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { usePromptStore } from "@/stores/promptStore";
import { ConfirmDelete, RenameDialog } from "./parts";

export async function copyPromptContent(
  prompt: { content: string },
  t: (k: "sidebar:promptCopied" | "sidebar:failedToCopyPrompt") => string,
) {
  try {
    await navigator.clipboard.writeText(prompt.content);
    toast.success(t("sidebar:promptCopied"));
  } catch (e) {
    logger.error("Failed to copy prompt:", errorMessage(e));
    toast.error(t("sidebar:failedToCopyPrompt"));
  }
}

export function PromptTypeIcon({ isSystem, className }: { isSystem: boolean; className?: string }) {
  const Icon = isSystem ? FileText : MessageSquareText;
  return <Icon className={cn("size-4 shrink-0 text-muted-foreground", className)} />;
}

export function PromptList({ filter }: { filter: string }) {
  const { t } = useTranslation();
  const prompts = usePromptStore((s) => s.prompts);
  const selected = useLibraryViewStore((s) => s.selectedPromptId);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<Prompt | null>(null);

  if (prompts.length === 0) {
    return (
      <div className="flex flex-col items-center gap-1 px-4 py-10 text-center">
        <p className="text-sm font-medium">{t("prompts:noPrompts")}</p>
        <p className="text-xs text-muted-foreground">{t("prompts:createFirstPrompt")}</p>
      </div>
    );
  }

  const filtering = normalizeQuery(filter) !== "";
  const groups = filterGroups(groupPrompts(prompts), filter, (i) => [i.name, i.content]);
  const starred = prompts.filter((p) => p.is_starred);
  const showStarred = !filtering && starred.length > 0;
  const byId = new Map(prompts.map((p) => [p.id, p]));

  // Using a prompt opens a conversation and shows it (the draft may have been current already).
  const use = async (id: string) => {
    const p = byId.get(id);
    if (p && (await startChatWithPrompt(p))) dispatchShowSection("conversations");
  };

  const row = (item: PromptItem) => {
    const prompt = byId.get(item.id)!;
    return (
      <div
        key={item.id}
        role="button"
        tabIndex={0}
        data-prompt-id={item.id}
        aria-current={selected === item.id || undefined}
        onClick={() => useLibraryViewStore.getState().selectPrompt(item.id)}
        onDoubleClick={() => void use(item.id)}
        onKeyDown={(e) => {
          if (e.target !== e.currentTarget) return;
          if (e.key === "Enter") void use(item.id);
          if (e.key === " ") {
            e.preventDefault();
            useLibraryViewStore.getState().selectPrompt(item.id);
          }
        }}
        className={cn(
          "group flex cursor-pointer items-start gap-2 rounded-md px-3 py-2 hover:bg-sidebar-accent",
          selected === item.id && "bg-sidebar-accent",
        )}
      >
        <PromptTypeIcon isSystem={item.isSystem} className="mt-0.5" />
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="truncate text-sm font-medium">{item.name}</span>
          <span className="truncate text-xs text-muted-foreground">{previewText(item.content, ONE_LINE_CHARS)}</span>
        </div>
        <Button
          variant="ghost"
          size="icon"
          aria-label={t(item.isStarred ? "sidebar:unstar" : "sidebar:star")}
          className={cn(
            "size-6 opacity-0 group-hover:opacity-100 focus-visible:opacity-100",
            item.isStarred && "opacity-100",
          )}
          onClick={(e) => {
            e.stopPropagation();
            usePromptStore
              .getState()
              .togglePromptStar(item.id)
              .catch((err) => logger.error("Failed to toggle prompt star:", errorMessage(err)));
          }}
        >
          <Star className={cn("size-4", item.isStarred && "fill-current text-yellow-500")} />
        </Button>
        <RowMenu label={t("sidebar:moreActions")}>
          <MenuItem onSelect={() => useLibraryViewStore.getState().editPrompt(prompt)}>
            {t("prompts:editPrompt")}
          </MenuItem>
          <MenuItem onSelect={() => void copyPromptContent(prompt, t)}>{t("prompts:copyContent")}</MenuItem>
          <MenuItem destructive onSelect={() => setDeleting(prompt)}>
            {t("common:delete")}
          </MenuItem>
        </RowMenu>
      </div>
    );
  };

  const group = (g: PromptGroup) => (
    <C.Root
      key={`${g.name}/${filtering}/${showStarred}`}
      defaultOpen={filtering || !showStarred}
      className="flex flex-col"
    >
      <div className="group flex items-center">
        <C.Trigger
          className="group/trigger flex flex-1 items-center gap-1 px-3 py-1 text-left text-xs font-semibold text-muted-foreground"
          data-prompt-group={g.name}
        >
          <ChevronDown className="size-3 transition-transform group-data-[state=closed]/trigger:-rotate-90" />
          {g.name === UNCATEGORIZED ? t("sidebar:uncategorized") : g.name}
        </C.Trigger>
        {g.name !== UNCATEGORIZED && (
          <RowMenu label={t("sidebar:moreActions")} className="mr-2">
            <MenuItem onSelect={() => setRenaming(g.name)}>{t("sidebar:renameCategory")}</MenuItem>
            <MenuItem onSelect={() => void renamePromptCategory(g.name, "")}>
              {t("sidebar:uncategorizePrompts")}
            </MenuItem>
          </RowMenu>
        )}
      </div>
      <C.Content>{g.items.map(row)}</C.Content>
    </C.Root>
  );

  return (
    <div className="flex flex-col gap-2 p-2" data-testid="prompt-list">
      {showStarred && (
        <div className="flex flex-col" data-prompt-group="starred">
          <p className="px-3 py-1 text-xs font-semibold text-muted-foreground">{t("sidebar:starred")}</p>
          {groupPrompts(starred)
            .flatMap((g) => g.items)
            .map(row)}
        </div>
      )}
      {groups.length === 0 ? (
        <p className="px-3 py-6 text-center text-sm text-muted-foreground">{t("sidebar:noMatches")}</p>
      ) : (
        groups.map(group)
      )}
      <RenameDialog
        open={renaming !== null}
        initial={renaming ?? ""}
        title={t("sidebar:renameCategory")}
        description={t("sidebar:renameCategoryDescription")}
        placeholder={t("sidebar:categoryNamePlaceholder")}
        onRename={(name) => renaming && void renamePromptCategory(renaming, name)}
        onClose={() => setRenaming(null)}
      />
      <ConfirmDelete
        open={deleting !== null}
        title={t("prompts:deletePrompt")}
        description={t("prompts:confirmDelete", { name: deleting?.name ? `"${deleting.name}"` : "this prompt" })}
        onConfirm={() => {
          if (!deleting) return;
          if (useLibraryViewStore.getState().selectedPromptId === deleting.id)
            useLibraryViewStore.getState().selectPrompt(null);
          void deletePrompt(deleting);
        }}
        onClose={() => setDeleting(null)}
      />
    </div>
  );
}

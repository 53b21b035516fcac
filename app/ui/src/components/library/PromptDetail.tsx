// The selected prompt's page: its text, its details, the conversations that use it, and actions.
import { useState } from "react";
import { ClipboardCopy, Copy, MoreHorizontal, Pencil, Star, TextCursorInput, Trash2 } from "lucide-react";
import { DropdownMenu as DM } from "radix-ui";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { MenuContent, MenuItem } from "@/components/ui/menu";
import { Tooltip } from "@/components/ui/tooltip";
import { errorMessage } from "@/lib/errors";
import { deletePrompt, duplicatePrompt, insertPrompt, startChatWithPrompt } from "@/lib/libraryActions";
import { logger } from "@/lib/logger";
import { formatRelativeTime } from "@/lib/relativeTime";
import { useRelatedConversations } from "@/lib/relatedConversations";
import type { Prompt } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { usePromptStore } from "@/stores/promptStore";
import { ConfirmDelete, RelatedConversationButton } from "./parts";
import { copyPromptContent, PromptTypeIcon } from "./PromptList";

export function PromptDetail({ prompt, onLeave }: { prompt: Prompt; onLeave(): void }) {
  const { t } = useTranslation();
  const usedIn = useRelatedConversations(
    { command: "list_conversation_ids_by_prompt", args: { promptId: prompt.id } },
    prompt.is_system,
  );
  const [confirming, setConfirming] = useState(false);
  const type = t(prompt.is_system ? "prompts:systemPrompt" : "prompts:userPrompt");
  const category = prompt.category || t("sidebar:uncategorized");

  const detail = (label: string, value: string) => (
    <div className="flex justify-between gap-4 py-1 text-sm">
      <span className="text-muted-foreground">{label}</span>
      <span>{value}</span>
    </div>
  );

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-6 overflow-y-auto p-6" data-testid="prompt-detail">
      <header className="flex items-start gap-3">
        <PromptTypeIcon isSystem={prompt.is_system} className="mt-1 size-6" />
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <h2 className="text-xl font-semibold" data-testid="prompt-detail-name">
            {prompt.name}
          </h2>
          {prompt.description && <p className="text-sm text-muted-foreground">{prompt.description}</p>}
          <div className="flex gap-2">
            <span className="rounded bg-muted px-2 py-0.5 text-xs">{type}</span>
            <span className="rounded bg-muted px-2 py-0.5 text-xs">{category}</span>
          </div>
        </div>
      </header>

      <div className="flex items-center gap-2">
        <Button data-testid="use-prompt" onClick={() => void startChatWithPrompt(prompt).then((ok) => ok && onLeave())}>
          {t("sidebar:useInNewChat")}
        </Button>
        {!prompt.is_system && (
          <Tooltip content={t("sidebar:insertIntoChat")}>
            <Button
              variant="outline"
              size="icon"
              aria-label={t("sidebar:insertIntoChat")}
              onClick={() => void insertPrompt(prompt).then(onLeave)}
            >
              <TextCursorInput className="size-4" />
            </Button>
          </Tooltip>
        )}
        <Tooltip content={t("prompts:copyContent")}>
          <Button
            variant="outline"
            size="icon"
            aria-label={t("prompts:copyContent")}
            onClick={() => void copyPromptContent(prompt, t)}
          >
            <ClipboardCopy className="size-4" />
          </Button>
        </Tooltip>
        <Button
          variant="outline"
          size="icon"
          aria-label={t(prompt.is_starred ? "sidebar:unstar" : "sidebar:star")}
          aria-pressed={prompt.is_starred}
          onClick={() =>
            usePromptStore
              .getState()
              .togglePromptStar(prompt.id)
              .catch((e) => logger.error("Failed to toggle prompt star:", errorMessage(e)))
          }
        >
          <Star className={cn("size-4", prompt.is_starred && "fill-current text-yellow-500")} />
        </Button>
        <DM.Root>
          <DM.Trigger asChild>
            <Button variant="ghost" size="icon" aria-label={t("sidebar:moreActions")} data-testid="prompt-detail-menu">
              <MoreHorizontal className="size-4" />
            </Button>
          </DM.Trigger>
          <MenuContent className="min-w-40">
            <MenuItem onSelect={() => useLibraryViewStore.getState().editPrompt(prompt)} icon={Pencil}>
              {t("common:edit")}
            </MenuItem>
            <MenuItem
              onSelect={() =>
                void duplicatePrompt(prompt).then(
                  (copy) => copy && useLibraryViewStore.getState().selectPrompt(copy.id),
                )
              }
              icon={Copy}
            >
              {t("sidebar:duplicate")}
            </MenuItem>
            <MenuItem destructive onSelect={() => setConfirming(true)} icon={Trash2}>
              {t("common:delete")}
            </MenuItem>
          </MenuContent>
        </DM.Root>
      </div>

      <section className="flex flex-col gap-2">
        <h3 className="text-sm font-medium">{t("sidebar:promptContentTitle")}</h3>
        <pre
          className="rounded-md border bg-muted/30 p-3 text-sm whitespace-pre-wrap"
          data-testid="prompt-detail-content"
        >
          {prompt.content}
        </pre>
      </section>

      <section className="flex flex-col">
        <h3 className="mb-1 text-sm font-medium">{t("sidebar:contactDetails")}</h3>
        {detail(t("sidebar:promptType"), type)}
        {detail(t("prompts:category"), category)}
        {detail(t("sidebar:promptLength"), t("sidebar:characterCount", { count: prompt.content.length }))}
        {detail(t("sidebar:updatedAt"), formatRelativeTime(t, prompt.updated_at))}
      </section>

      {prompt.is_system && (
        <section className="flex flex-col gap-1">
          <h3 className="text-sm font-medium">{t("sidebar:usedInConversations")}</h3>
          {usedIn.length === 0 ? (
            <p className="text-sm text-muted-foreground">{t("sidebar:noPromptConversations")}</p>
          ) : (
            usedIn.map((c) => <RelatedConversationButton key={c.id} conversation={c} onOpen={onLeave} />)
          )}
        </section>
      )}

      <ConfirmDelete
        open={confirming}
        title={t("prompts:deletePrompt")}
        description={t("prompts:confirmDelete", { name: `"${prompt.name}"` })}
        onConfirm={() => {
          useLibraryViewStore.getState().selectPrompt(null);
          void deletePrompt(prompt);
        }}
        onClose={() => setConfirming(false)}
      />
    </div>
  );
}

import { Fragment, useRef } from "react";
import { Command } from "cmdk";
import { useTranslation } from "react-i18next";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { formatRelativeTime } from "@/lib/relativeTime";
import { useConversationStore } from "@/stores/conversationStore";
import { useHistorySearchStore } from "@/stores/historySearchStore";

/** Splits a snippet at its <mark> tags: odd parts are the hits. Nothing of it is read as HTML. */
export function snippetParts(snippet: string): string[] {
  return snippet.split(/<mark>|<\/mark>/);
}

/** The chat-history search palette; it does no filtering of its own. */
export function HistorySearchDialog() {
  const { t } = useTranslation();
  const open = useHistorySearchStore((s) => s.isOpen);
  const query = useHistorySearchStore((s) => s.query);
  const results = useHistorySearchStore((s) => s.results);
  const isSearching = useHistorySearchStore((s) => s.isSearching);
  // A close caused by choosing a result keeps the search for the next opening.
  const keep = useRef(false);

  const onOpenChange = (o: boolean) => {
    const store = useHistorySearchStore.getState();
    store.setOpen(o);
    if (!o && !keep.current) store.clearSearch();
    keep.current = false;
  };

  const chooseConversation = (id: string) => {
    keep.current = true;
    useHistorySearchStore.getState().setOpen(false);
    useConversationStore
      .getState()
      .selectConversation(id)
      .catch((e) => logger.error("Failed to select conversation:", errorMessage(e)));
  };

  const chooseMessage = (messageId: string, conversationId: string) => {
    keep.current = true;
    useHistorySearchStore
      .getState()
      .navigateToMessage(messageId, conversationId)
      .catch((e) => logger.error("Failed to open search result:", errorMessage(e)));
  };

  const hits = (results?.conversations.length ?? 0) + (results?.messages.length ?? 0);

  return (
    <Command.Dialog
      open={open}
      onOpenChange={onOpenChange}
      label={t("search:placeholder")}
      shouldFilter={false}
      overlayClassName="fixed inset-0 z-50 bg-overlay"
      contentClassName="fixed top-[20%] left-1/2 z-50 w-full max-w-xl -translate-x-1/2 overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-lg"
    >
      <Command.Input
        value={query}
        onValueChange={(v) => {
          const store = useHistorySearchStore.getState();
          store.setQuery(v);
          store.search(v);
        }}
        placeholder={t("search:placeholder")}
        className="h-11 w-full border-b bg-transparent px-4 text-sm outline-none"
      />
      <Command.List className="max-h-96 overflow-y-auto p-2" data-testid="history-search-results">
        {!isSearching && query.trim() !== "" && hits === 0 && (
          <p className="py-6 text-center text-sm text-muted-foreground">{t("search:noResults")}</p>
        )}
        {results && results.conversations.length > 0 && (
          <Command.Group heading={t("search:conversations")} className="text-xs text-muted-foreground">
            {results.conversations.map((c) => (
              <Command.Item
                key={`c-${c.id}`}
                value={`c-${c.id}`}
                onSelect={() => chooseConversation(c.id)}
                className="flex cursor-pointer items-center justify-between gap-2 rounded-md px-3 py-2 text-sm text-foreground data-[selected=true]:bg-accent"
              >
                <span className="truncate">{c.title || t("chat:newConversation")}</span>
                <span className="shrink-0 text-xs text-muted-foreground">{formatRelativeTime(t, c.updated_at)}</span>
              </Command.Item>
            ))}
          </Command.Group>
        )}
        {results && results.messages.length > 0 && (
          <Command.Group heading={t("search:messages")} className="text-xs text-muted-foreground">
            {results.messages.map((m) => (
              <Command.Item
                key={`m-${m.message_id}`}
                value={`m-${m.message_id}`}
                onSelect={() => chooseMessage(m.message_id, m.conversation_id)}
                className="flex cursor-pointer flex-col items-start gap-0.5 rounded-md px-3 py-2 text-sm text-foreground data-[selected=true]:bg-accent"
              >
                <span className="line-clamp-2">
                  {snippetParts(m.content_snippet).map((part, i) =>
                    i % 2 === 1 ? (
                      <mark key={i} className="rounded-sm bg-highlight text-inherit">
                        {part}
                      </mark>
                    ) : (
                      <Fragment key={i}>{part}</Fragment>
                    ),
                  )}
                </span>
                <span className="text-xs text-muted-foreground">
                  {t("search:inConversation", { title: m.conversation_title || t("chat:newConversation") })}
                  {" · "}
                  {formatRelativeTime(t, m.created_at)}
                </span>
              </Command.Item>
            ))}
          </Command.Group>
        )}
      </Command.List>
      {results?.partial && (
        <div role="status" className="border-t px-4 py-2 text-xs text-muted-foreground">
          {t("search:partial")}
        </div>
      )}
      {results && hits > 0 && (
        <div className="border-t px-4 py-2 text-xs text-muted-foreground">
          {t("search:stats", {
            count: results.total_message_count,
            time: (results.search_time_ms / 1000).toFixed(2),
          })}
        </div>
      )}
    </Command.Dialog>
  );
}

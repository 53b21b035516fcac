import { useTranslation } from "react-i18next";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { formatRelativeTime } from "@/lib/relativeTime";
import { cn } from "@/lib/utils";
import { useConversationStore } from "@/stores/conversationStore";

/** The saved conversations, most recently active first. */
export function ConversationList() {
  const { t } = useTranslation();
  const conversations = useConversationStore((s) => s.conversations);
  const currentId = useConversationStore((s) => s.currentConversation?.id);

  if (conversations.length === 0) {
    return (
      <div className="flex flex-col items-center gap-1 px-4 py-10 text-center">
        <p className="text-sm font-medium">{t("sidebar:noConversations")}</p>
        <p className="text-xs text-muted-foreground">{t("sidebar:startChatting")}</p>
      </div>
    );
  }

  const select = (id: string) => {
    useConversationStore
      .getState()
      .selectConversation(id)
      .catch((e) => logger.error("Failed to select conversation:", errorMessage(e)));
  };

  return (
    <ul className="flex flex-col gap-0.5 p-2">
      {conversations.map((c) => (
        <li key={c.id}>
          <button
            type="button"
            onClick={() => select(c.id)}
            className={cn(
              "flex w-full flex-col items-start rounded-md px-3 py-2 text-left hover:bg-sidebar-accent",
              c.id === currentId && "bg-sidebar-accent text-sidebar-accent-foreground",
            )}
          >
            <span className="line-clamp-2 text-sm font-medium">{c.title || t("chat:newConversation")}</span>
            <span className="text-xs text-muted-foreground">{formatRelativeTime(t, c.updated_at)}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { MoreHorizontal } from "lucide-react";
import { AlertDialog as AD, DropdownMenu as DM } from "radix-ui";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { LogoImage } from "@/components/ui/avatar";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { MenuContent, MenuItem } from "@/components/ui/menu";
import { MorphSpinner } from "@/components/ui/morph-spinner";
import { invoke } from "@/lib/bridge";
import { errorMessage, toastError } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { modelLogo, type Logo } from "@/lib/logos";
import { previewText } from "@/lib/previewText";
import { formatRelativeTime } from "@/lib/relativeTime";
import type { Conversation } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useConversationStore, type ParticipantSummary } from "@/stores/conversationStore";
import { useConversationMessages } from "@/stores/messageStore";
import { useUserStore } from "@/stores/userStore";

/** Every row has the same height, so the list draws only the rows in view. */
export const ROW_HEIGHT = 76;
const OVERSCAN = 3;

/**
 * The rows to draw for a scroll position: those in view and a few more on each side, as
 * [first, end) indices (the end is not clamped to the list's length).
 */
export function rowWindow(scrollTop: number, height: number): [number, number] {
  return [
    Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN),
    Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN,
  ];
}

/**
 * How long the drawn rows must stay the same before their avatars are asked for. A scroll through
 * the list draws new rows every frame; asking the core for each of them sent ~20 calls a frame, and
 * their answers came back in bursts, handled in one task that held the page for hundreds of ms.
 */
export const SUMMARY_SETTLE_MS = 150;

/**
 * Keeps the avatars of the drawn rows in step with the list: only new or changed conversations
 * among them are fetched, so a long list costs no more than its screen. The first rows are asked
 * for at once; rows drawn later, once the list has held still for `SUMMARY_SETTLE_MS`.
 */
function useParticipantSummaries(shown: Conversation[]) {
  const userId = useUserStore((s) => s.selfUser?.id);
  const asked = useRef(false);
  useEffect(() => {
    if (!userId || shown.length === 0) return;
    const ask = () => {
      asked.current = true;
      void useConversationStore.getState().refreshParticipantSummaries(
        userId,
        [],
        shown.map((c) => c.id),
      );
    };
    if (!asked.current) {
      ask();
      return;
    }
    const timer = setTimeout(ask, SUMMARY_SETTLE_MS);
    return () => clearTimeout(timer);
  }, [shown, userId]);
}

/** The saved conversations, most recently active first. */
export function ConversationList() {
  const { t } = useTranslation();
  const conversations = useConversationStore((s) => s.conversations);
  const currentId = useConversationStore((s) => s.currentConversation?.id);
  const scroller = useRef<HTMLDivElement>(null);
  const height = useRef(900);
  // Only the drawn rows are state: a scroll within the same rows draws nothing again.
  const [[first, end], setWindow] = useState<[number, number]>(() => rowWindow(0, 900));
  const [renaming, setRenaming] = useState<Conversation | null>(null);
  const [deleting, setDeleting] = useState<Conversation | null>(null);
  const [menu, setMenu] = useState<RowMenu | null>(null);
  const empty = conversations.length === 0;
  // Stable, so the list's menu and dialogs are not drawn again while it scrolls.
  const closeMenu = useCallback(() => setMenu(null), []);
  const closeRename = useCallback(() => setRenaming(null), []);
  const closeDelete = useCallback(() => setDeleting(null), []);

  const follow = useCallback((el: HTMLElement) => {
    const [f, e] = rowWindow(el.scrollTop, height.current);
    setWindow((w) => (w[0] === f && w[1] === e ? w : [f, e]));
  }, []);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => {
      height.current = el.clientHeight || 900;
      follow(el);
    };
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [empty, follow]);

  const last = Math.min(conversations.length, end);
  const shown = useMemo(() => conversations.slice(first, last), [conversations, first, last]);
  useParticipantSummaries(shown);

  if (conversations.length === 0) {
    return (
      <div className="flex flex-col items-center gap-1 px-4 py-10 text-center">
        <p className="text-sm font-medium">{t("sidebar:noConversations")}</p>
        <p className="text-xs text-muted-foreground">{t("sidebar:startChatting")}</p>
      </div>
    );
  }

  return (
    <div
      ref={scroller}
      className="h-full overflow-y-auto"
      data-testid="conversation-list"
      onScroll={(e) => follow(e.currentTarget)}
    >
      <ul
        className="relative px-2"
        style={{ height: conversations.length * ROW_HEIGHT + 8, contain: "size layout style" }}
        role="list"
      >
        {shown.map((c, i) => (
          <li
            key={c.id}
            className="absolute right-2 left-2"
            style={{ top: (first + i) * ROW_HEIGHT + 4, height: ROW_HEIGHT - 4, contain: "size layout style" }}
          >
            <ConversationItem
              conversation={c}
              current={c.id === currentId}
              menuOpen={menu?.conversation.id === c.id}
              onMenu={setMenu}
              t={t}
            />
          </li>
        ))}
      </ul>
      <ItemMenu menu={menu} onClose={closeMenu} onRename={setRenaming} onDelete={setDeleting} />
      <RenameDialog conversation={renaming} onClose={closeRename} />
      <DeleteDialog conversation={deleting} onClose={closeDelete} />
    </div>
  );
}

const select = (id: string) => {
  useConversationStore
    .getState()
    .selectConversation(id)
    .catch((e) => logger.error("Failed to select conversation:", errorMessage(e)));
};

const autoTitle = async (id: string, failureTitle: string) => {
  try {
    const title = await invoke("generate_conversation_title_manually", { conversationId: id });
    await useConversationStore.getState().updateConversation(id, title);
  } catch (e) {
    toastError(failureTitle, e);
  }
};

/** The row whose menu is open, and the button the menu hangs from. */
interface RowMenu {
  conversation: Conversation;
  anchor: HTMLElement;
}

/**
 * One row. Rows mount and unmount by the dozen while the list scrolls, so a row holds no menu of
 * its own (the list has one, opened at the row's button) and takes the translator from the list.
 */
const ConversationItem = memo(function ConversationItem({
  conversation: c,
  current,
  menuOpen,
  onMenu,
  t,
}: {
  conversation: Conversation;
  current: boolean;
  menuOpen: boolean;
  onMenu(menu: RowMenu): void;
  t: TFunction;
}) {
  const streaming = useConversationMessages(c.id, (m) => m.isStreaming);
  const summary = useConversationStore((s) => s.participantSummaries[c.id]);
  const title = useAnimatedTitle(c.title, t("chat:newConversation"));

  return (
    <div
      role="button"
      tabIndex={0}
      data-conversation-id={c.id}
      aria-current={current || undefined}
      onClick={() => select(c.id)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          select(c.id);
        }
      }}
      className={cn(
        "group flex h-full w-full cursor-pointer items-start gap-2 rounded-md px-3 py-2 text-left outline-none hover:bg-sidebar-accent focus-visible:ring-2 focus-visible:ring-ring",
        current && "bg-sidebar-accent text-sidebar-accent-foreground",
      )}
    >
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="line-clamp-2 text-sm font-medium break-words" data-testid="conversation-title">
          {title}
        </span>
        <span className="truncate text-xs text-muted-foreground">
          {c.last_message ? previewText(c.last_message) : t("chat:noMessages")}
        </span>
      </div>
      <div className="flex shrink-0 flex-col items-end gap-1">
        {streaming ? (
          <span aria-label={t("chat:generatingResponse")} title={t("chat:generatingResponse")}>
            <MorphSpinner size={14} />
          </span>
        ) : (
          <span className="text-[11px] text-muted-foreground">{formatRelativeTime(t, c.updated_at)}</span>
        )}
        <div className="flex items-center gap-1">
          <AvatarStack summary={summary} />
          <button
            type="button"
            aria-label={t("sidebar:moreActions")}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            data-state={menuOpen ? "open" : "closed"}
            className="inline-flex size-6 items-center justify-center rounded-md opacity-0 outline-none group-hover:opacity-100 hover:bg-accent focus-visible:opacity-100 focus-visible:ring-2 focus-visible:ring-ring data-[state=open]:opacity-100"
            onClick={(e) => {
              e.stopPropagation();
              onMenu({ conversation: c, anchor: e.currentTarget });
            }}
            onKeyDown={(e) => e.stopPropagation()}
          >
            <MoreHorizontal className="size-4" />
          </button>
        </div>
      </div>
    </div>
  );
});

/** The one menu of the list's rows: "Auto Title", "Rename" and "Delete", at the row's button. */
const ItemMenu = memo(function ItemMenu({
  menu,
  onClose,
  onRename,
  onDelete,
}: {
  menu: RowMenu | null;
  onClose(): void;
  onRename(c: Conversation): void;
  onDelete(c: Conversation): void;
}) {
  const { t } = useTranslation();
  const rect = menu?.anchor.getBoundingClientRect();
  const c = menu?.conversation;
  return (
    <DM.Root open={menu !== null} onOpenChange={(open) => !open && onClose()}>
      <DM.Trigger asChild>
        <span
          aria-hidden
          tabIndex={-1}
          className="pointer-events-none fixed"
          style={
            rect ? { left: rect.left, top: rect.top, width: rect.width, height: rect.height } : { display: "none" }
          }
        />
      </DM.Trigger>
      <MenuContent
        className="min-w-36"
        onClick={(e) => e.stopPropagation()}
        onCloseAutoFocus={(e) => {
          // Focus goes back to the row's own button, not to the menu's hidden anchor.
          e.preventDefault();
          if (menu?.anchor.isConnected) menu.anchor.focus();
        }}
      >
        {c && (
          <>
            <MenuItem onSelect={() => void autoTitle(c.id, t("messages:failedToGenerateTitle"))}>
              {t("chat:autoTitle")}
            </MenuItem>
            <MenuItem onSelect={() => onRename(c)}>{t("chat:rename")}</MenuItem>
            <MenuItem destructive onSelect={() => onDelete(c)}>
              {t("common:delete")}
            </MenuItem>
          </>
        )}
      </MenuContent>
    </DM.Root>
  );
});

// Typing speeds of the title animation, per character.
const DELETE_MS = 18;
const TYPE_MS = 15;

/**
 * The title as shown. When the untitled placeholder gives way to a real title, the placeholder is
 * deleted and the title typed; any other change, or a change during the animation, shows at once.
 */
export function useAnimatedTitle(title: string, placeholder: string): string {
  const target = title || placeholder;
  const [shown, setShown] = useState(target);
  const previous = useRef(title);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);

  useEffect(() => {
    const was = previous.current;
    previous.current = title;
    if (timer.current !== null) {
      clearInterval(timer.current);
      timer.current = null;
      setShown(target);
      return;
    }
    if (was === title) return;
    if (was !== "" || title === "") {
      setShown(target);
      return;
    }
    let text = placeholder;
    let phase: "delete" | "type" = "delete";
    const step = () => {
      if (phase === "delete") {
        text = text.slice(0, -1);
        setShown(text);
        if (text === "") {
          phase = "type";
          clearInterval(timer.current!);
          timer.current = setInterval(step, TYPE_MS);
        }
      } else {
        text = title.slice(0, text.length + 1);
        setShown(text);
        if (text === title) {
          clearInterval(timer.current!);
          timer.current = null;
        }
      }
    };
    timer.current = setInterval(step, DELETE_MS);
  }, [title, target, placeholder]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearInterval(timer.current);
    },
    [],
  );
  return shown;
}

interface AvatarSpec {
  key: string;
  image?: string;
  logo?: Logo;
  text: string;
  bg: string;
}

/** The avatars one participant summary draws, in order; entries without a usable name are skipped. */
export function summaryAvatars(summary: ParticipantSummary[] | undefined): AvatarSpec[] {
  const out: AvatarSpec[] = [];
  for (const [i, p] of (summary ?? []).entries()) {
    const name = p.display_name?.trim();
    if (!name) continue;
    const initial = Array.from(name)[0].toUpperCase();
    const image = p.avatar_type === "image" ? p.avatar_image_url || p.avatar_image_path || undefined : undefined;
    const key = `${p.participant_type}-${p.participant_id ?? i}`;
    if (p.participant_type === "assistant") {
      out.push({ key, image, text: p.avatar_text || initial, bg: p.avatar_bg || "#3b82f6" });
    } else if (p.participant_type === "model") {
      if (!p.participant_id) continue;
      const logo = modelLogo({ model_id: p.participant_id, name }) ?? undefined;
      out.push({ key, logo, text: initial, bg: logo ? "transparent" : "#64748b" });
    } else if (p.participant_type === "user") {
      out.push({ key, image, text: p.avatar_text || initial, bg: p.avatar_bg || "#6366f1" });
    }
  }
  return out;
}

function AvatarStack({ summary }: { summary: ParticipantSummary[] | undefined }) {
  const avatars = summaryAvatars(summary);
  if (avatars.length === 0) return <span className="invisible size-5" aria-hidden />;
  const shown = avatars.slice(0, 3);
  const rest = avatars.length - shown.length;
  return (
    <div className="flex items-center" data-testid="conversation-avatars">
      {shown.map((a, i) => (
        <span
          key={a.key}
          className={cn(
            "flex size-5 items-center justify-center overflow-hidden rounded-full text-[10px] font-medium text-white",
            i > 0 && "-ml-1.5 ring-2 ring-sidebar",
          )}
          style={{ background: a.bg }}
        >
          {a.image ? (
            <img src={a.image} alt="" className="size-full object-cover" />
          ) : a.logo ? (
            <LogoImage logo={a.logo} size={4} />
          ) : (
            a.text
          )}
        </span>
      ))}
      {rest > 0 && (
        <span className="-ml-1.5 flex size-5 items-center justify-center rounded-full bg-muted text-[9px] ring-2 ring-sidebar">
          +{rest}
        </span>
      )}
    </div>
  );
}

const RenameDialog = memo(function RenameDialog({
  conversation,
  onClose,
}: {
  conversation: Conversation | null;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const [value, setValue] = useState("");
  const [shownFor, setShownFor] = useState<string | null>(null);
  if (conversation && shownFor !== conversation.id) {
    setShownFor(conversation.id);
    setValue(conversation.title);
  }
  const save = () => {
    const title = value.trim();
    if (conversation && title && title !== conversation.title) {
      useConversationStore
        .getState()
        .updateConversation(conversation.id, title)
        .catch((e) => logger.error("Failed to update title:", errorMessage(e)));
    }
    setShownFor(null);
    onClose();
  };
  return (
    <Dialog
      open={conversation !== null}
      onOpenChange={(o) => {
        if (!o) {
          setShownFor(null);
          onClose();
        }
      }}
      title={t("chat:renameConversation")}
      description={t("chat:enterNewTitle")}
    >
      <input
        autoFocus
        value={value}
        aria-label={t("chat:conversationTitlePlaceholder")}
        placeholder={t("chat:conversationTitlePlaceholder")}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            save();
          }
        }}
        className="h-9 rounded-md border border-input bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
      />
      <div className="flex justify-end gap-2">
        <Button
          variant="outline"
          onClick={() => {
            setShownFor(null);
            onClose();
          }}
        >
          {t("common:cancel")}
        </Button>
        <Button onClick={save}>{t("common:save")}</Button>
      </div>
    </Dialog>
  );
});

const DeleteDialog = memo(function DeleteDialog({
  conversation,
  onClose,
}: {
  conversation: Conversation | null;
  onClose(): void;
}) {
  const { t } = useTranslation();
  return (
    <AD.Root open={conversation !== null} onOpenChange={(o) => !o && onClose()}>
      <AD.Portal>
        <AD.Overlay className="fixed inset-0 z-50 bg-overlay" />
        <AD.Content className="fixed top-1/2 left-1/2 z-50 grid w-full max-w-md -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg">
          <AD.Title className="text-lg font-semibold">{t("chat:deleteConversation")}</AD.Title>
          <AD.Description className="text-sm text-muted-foreground">
            {t("chat:confirmDeleteConversation")}
          </AD.Description>
          <div className="flex justify-end gap-2">
            <AD.Cancel asChild>
              <Button variant="outline">{t("common:cancel")}</Button>
            </AD.Cancel>
            <AD.Action asChild>
              <Button
                variant="destructive"
                onClick={() => {
                  if (!conversation) return;
                  useConversationStore
                    .getState()
                    .deleteConversation(conversation.id)
                    .catch((e) => logger.error("Failed to delete conversation:", errorMessage(e)));
                }}
              >
                {t("common:delete")}
              </Button>
            </AD.Action>
          </div>
        </AD.Content>
      </AD.Portal>
    </AD.Root>
  );
});

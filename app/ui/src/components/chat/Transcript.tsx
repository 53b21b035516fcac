// The conversation's messages, the live reply and the turn rows, with the scroll behaviour: a new
// message lands at the top, the reader's place holds while content grows, and older pages load
// near the top.

import { ArrowDown } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { useBeforePaint } from "@/hooks/useBeforePaint";
import * as actions from "@/lib/chat/actions";
import { logger } from "@/lib/logger";
import { errorMessage } from "@/lib/errors";
import { useAutoReviewStore } from "@/stores/autoReviewStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useMessageStore, useConversationMessages } from "@/stores/messageStore";
import { useModelStore } from "@/stores/modelStore";
import { useProviderSettingsStore } from "@/stores/providerSettingsStore";
import { Button } from "@/components/ui/button";
import { LiveReply } from "./LiveReply";
import { MessageItem } from "./MessageItem";
import { FailedTurnRow } from "./TurnRows";
import { useMessageResources } from "./useMessageResources";
import { useScreenshots } from "./useScreenshots";
import { scrollBus, type ScrollRequest } from "./scrollBus";
import { useSearchJump } from "./useSearchJump";
import { watchSettle } from "./settleWatch";

const FIRST_RENDER = 16;
const TOP_GAP = 16;
const LOAD_OLDER_PX = 200;
const JUMP_SHOW_PX = 40;
/** How long a found message stays highlighted. */
export const SEARCH_HIGHLIGHT_MS = 2500;
/** A smooth scroll is left alone this long: correcting it mid-flight would fight the animation. */
const SMOOTH_HOLD_MS = 600;

/** Where a message's top is, measured from the container's top (scrolling included). */
const topIn = (el: HTMLElement, container: HTMLElement) =>
  el.getBoundingClientRect().top - container.getBoundingClientRect().top;

/**
 * The first message whose top is at or below the container's top (the one above it when none is),
 * found by halving: the list can hold thousands of messages and this runs on every scroll.
 */
export function findAnchor(container: HTMLElement): { id: string; offset: number } | null {
  const items = container.querySelectorAll<HTMLElement>("[data-message-id]");
  if (items.length === 0) return null;
  let lo = 0;
  let hi = items.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (topIn(items[mid], container) >= 0) hi = mid;
    else lo = mid + 1;
  }
  return { id: items[lo].dataset.messageId ?? "", offset: topIn(items[lo], container) };
}

function scrollContainer(el: HTMLElement, top: number, smooth?: boolean) {
  if (typeof el.scrollTo === "function") el.scrollTo({ top, behavior: smooth ? "smooth" : "auto" });
  else el.scrollTop = top;
}

// The blank room a streaming reply keeps below its text so that the page grows in steps (see
// LiveReply). The conversation ends at the text: jumping to the end stops there, and the jump
// button does not count the room as unread.
function liveRoom(el: HTMLElement): number {
  const live = el.querySelector<HTMLElement>("[data-streaming-message]");
  const text = live?.firstElementChild;
  if (!live || !text) return 0;
  const padding = parseFloat(getComputedStyle(live).paddingBottom) || 0;
  return Math.max(0, live.getBoundingClientRect().bottom - text.getBoundingClientRect().bottom - padding);
}

function WelcomePanel() {
  const { t } = useTranslation();
  const hasSelection = useConversationStore((s) => Boolean(s.selectedModel || s.selectedAssistant));
  const hasModels = useModelStore((s) => s.models.some((m) => !m.is_deleted));
  const starters = ["search", "files", "write", "explain"] as const;
  if (!hasSelection) {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center" data-welcome>
        <h2 className="text-2xl font-semibold">
          {hasModels ? t("chat:welcome.pickModelTitle") : t("chat:welcome.noModelTitle")}
        </h2>
        <p className="max-w-md text-sm text-muted-foreground">
          {hasModels ? t("chat:welcome.pickModelBody") : t("chat:welcome.noModelBody")}
        </p>
        {!hasModels && (
          <Button className="mt-2" onClick={() => useProviderSettingsStore.getState().openProviderSettings()}>
            {t("chat:welcome.connectModel")}
          </Button>
        )}
      </div>
    );
  }
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center" data-welcome>
      <h2 className="text-2xl font-semibold">{t("chat:welcome.title")}</h2>
      <p className="max-w-md text-sm text-muted-foreground">{t("chat:welcome.subtitle")}</p>
      <div className="grid max-w-xl grid-cols-2 gap-2">
        {starters.map((k) => (
          <button
            key={k}
            type="button"
            className="rounded-lg border p-3 text-left text-sm hover:bg-muted"
            onClick={() => useConversationStore.getState().setPendingInput(t(`chat:welcome.starters.${k}.prompt`))}
          >
            <span className="font-medium">{t(`chat:welcome.starters.${k}.title`)}</span>
            <span className="mt-1 block text-xs text-muted-foreground">{t(`chat:welcome.starters.${k}.prompt`)}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

export function Transcript({ conversationId }: { conversationId: string }) {
  const { t } = useTranslation();
  const messages = useConversationMessages(conversationId, (c) => c.messages);
  // The reviewer's stored decisions of this conversation, for the markers under its tool cards.
  useEffect(() => {
    void useAutoReviewStore.getState().load(conversationId);
  }, [conversationId]);
  const siblingGroups = useConversationMessages(conversationId, (c) => c.siblingGroups);
  const hasOlder = useConversationMessages(conversationId, (c) => c.hasOlderMessages);
  const isLoadingOlder = useConversationMessages(conversationId, (c) => c.isLoadingOlder);
  const isLoading = useConversationMessages(conversationId, (c) => c.isLoading);
  const isStreaming = useConversationMessages(conversationId, (c) => c.isStreaming);
  // One flag, not its parts: the first text of a reply turns "waiting" into "has text", which
  // leaves the live reply shown, so the list is not drawn again for it (the live reply draws it).
  const showLive = useConversationMessages(
    conversationId,
    (c) =>
      c.isWaitingForAI ||
      (c.isStreaming &&
        (Boolean(c.streamingContent || c.streamingReasoningContent || c.streamingImages.length) ||
          Object.keys(c.streamingToolCalls).length > 0)),
  );
  const failedTurn = useConversationMessages(conversationId, (c) => c.failedTurn);
  const runOutcomes = useConversationMessages(conversationId, (c) => c.runOutcomes);
  const urlStatuses = useConversationMessages(conversationId, (c) => c.urlStatuses);
  const pendingSearch = useConversationMessages(conversationId, (c) => c.pendingSearchDecisions);
  const localAttachments = useConversationMessages(conversationId, (c) => c.localAttachments);
  const attachmentStatus = useConversationMessages(conversationId, (c) => c.attachmentStatus);
  const refreshKey = useConversationMessages(conversationId, (c) => c.attachmentRefreshKey);
  const resources = useMessageResources(conversationId, messages, attachmentStatus, refreshKey);

  const container = useRef<HTMLDivElement>(null);
  const onScreenshot = useScreenshots(conversationId, container);
  const floor = useRef<HTMLDivElement>(null);
  const [rendered, setRendered] = useState(FIRST_RENDER);
  const [showJump, setShowJump] = useState(false);
  const pending = useRef<{ request: ScrollRequest; until: number } | null>(null);
  const follow = useRef(true);
  const anchor = useRef<{ id: string; offset: number } | null>(null);
  const smoothUntil = useRef(0);
  const renderAll = useCallback(() => setRendered(Number.MAX_SAFE_INTEGER), []);
  useSearchJump(conversationId, renderAll);

  // Progressive rendering: the newest 16 at once, then 16 more per frame (the view is keyed by the
  // conversation, so a switch starts again at 16).
  useEffect(() => {
    if (rendered >= messages.length) return;
    const frame = requestAnimationFrame(() => setRendered((n) => n + FIRST_RENDER));
    return () => cancelAnimationFrame(frame);
  }, [rendered, messages.length]);

  const sizeFloor = useCallback(() => {
    const el = container.current;
    const spacer = floor.current;
    if (!el || !spacer) return;
    const users = el.querySelectorAll<HTMLElement>('[data-sender="user"]');
    const last = users[users.length - 1];
    // One layout read for all three positions (the spacer's own height does not move its top), and
    // no write when the height holds: this runs after every commit, and a write between reads would
    // lay the page out again.
    const height = last
      ? `${Math.max(0, Math.ceil(last.offsetTop - TOP_GAP + el.clientHeight - spacer.offsetTop))}px`
      : "0px";
    if (spacer.style.height !== height) spacer.style.height = height;
  }, []);

  const applyPending = useCallback(() => {
    const el = container.current;
    const p = pending.current;
    if (!el || !p) return;
    if (Date.now() > p.until) {
      pending.current = null;
      return;
    }
    const { request } = p;
    if (request.smooth) smoothUntil.current = Date.now() + SMOOTH_HOLD_MS;
    if (request.placement === "end") {
      scrollContainer(el, el.scrollHeight - el.clientHeight - liveRoom(el), request.smooth);
      pending.current = null;
      return;
    }
    const target = request.messageId ? document.getElementById(`message-${request.messageId}`) : null;
    if (!target) return;
    sizeFloor();
    const offset =
      request.placement === "center"
        ? (el.clientHeight - target.offsetHeight) / 2
        : request.placement === "offset"
          ? (request.offset ?? TOP_GAP)
          : TOP_GAP;
    scrollContainer(el, el.scrollTop + topIn(target, el) - offset, request.smooth);
    pending.current = null;
    anchor.current = { id: request.messageId!, offset };
    if (request.highlight) {
      target.classList.add("search-highlight");
      window.setTimeout(() => target.classList.remove("search-highlight"), SEARCH_HIGHLIGHT_MS);
    }
  }, [sizeFloor]);

  // Content that grows or shrinks above the reader's place (an older page, a drawn figure, a
  // reply's fold opening) would move what they were reading: keep the anchor message where it was.
  const holdAnchor = useCallback(() => {
    const el = container.current;
    const a = anchor.current;
    if (!el || !a || pending.current || Date.now() < smoothUntil.current) return;
    const target = document.getElementById(`message-${a.id}`);
    if (!target) return;
    const drift = topIn(target, el) - a.offset;
    if (Math.abs(drift) >= 1) el.scrollTop += drift;
  }, []);

  // After each commit, and when a scroll request comes, the spacer, a pending request and the
  // reader's place are settled as the next frame begins (they read the layout the frame makes).
  const placeBeforePaint = useBeforePaint(() => {
    sizeFloor();
    applyPending();
    holdAnchor();
  });

  useEffect(
    () =>
      scrollBus.subscribe(conversationId, (request) => {
        const el = container.current;
        if (request.placement === "swap" && el) {
          const from = request.fromMessageId ? document.getElementById(`message-${request.fromMessageId}`) : null;
          request = from
            ? { ...request, placement: "offset", offset: topIn(from, el) }
            : { ...request, placement: "top" };
        }
        pending.current = { request, until: Date.now() + 3000 };
        follow.current = request.placement === "end";
        placeBeforePaint();
      }),
    [conversationId, placeBeforePaint],
  );

  useEffect(() => {
    const inner = container.current?.firstElementChild;
    if (!inner || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => holdAnchor());
    observer.observe(inner);
    return () => observer.disconnect();
  }, [holdAnchor]);

  // Opening a conversation places its last user message at the top. The transcript stays out of
  // sight until that message stops moving, so the reader does not watch the page jump into place;
  // hidden is worked out while rendering, so the first frame with messages is already hidden.
  const initialFor = useRef<string | null>(null);
  const [settledFor, setSettledFor] = useState<string | null>(null);
  const settling = messages.length > 0 && settledFor !== conversationId;
  useEffect(() => {
    if (initialFor.current === conversationId || messages.length === 0) return;
    initialFor.current = conversationId;
    const lastUser = [...messages].reverse().find((m) => m.sender_type === "user") ?? messages.at(-1);
    if (lastUser) scrollBus.post({ conversationId, reason: "initial", messageId: lastUser.id, placement: "top" });
  }, [conversationId, messages]);
  useEffect(() => {
    if (!settling) return;
    return watchSettle(
      () => {
        const el = container.current;
        const a = anchor.current;
        const target = el && a && !pending.current ? document.getElementById(`message-${a.id}`) : null;
        return el && target ? topIn(target, el) : null;
      },
      () => setSettledFor(conversationId),
    );
  }, [settling, conversationId]);

  const onScroll = () => {
    const el = container.current;
    if (!el) return;
    const fromBottom =
      el.scrollHeight - el.scrollTop - el.clientHeight - (floor.current?.offsetHeight ?? 0) - liveRoom(el);
    setShowJump(fromBottom > JUMP_SHOW_PX);
    if (!pending.current && Date.now() >= smoothUntil.current) anchor.current = findAnchor(el);
    // The page above lands without moving the reader: the anchor holds their place.
    if (el.scrollTop < LOAD_OLDER_PX && hasOlder && !isLoadingOlder)
      void useMessageStore.getState().loadOlderMessages(conversationId);
  };
  const cancelPending = () => {
    pending.current = null;
    smoothUntil.current = 0;
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "].includes(e.key)) cancelPending();
  };

  const onSwitch = useCallback(
    (from: string, sibling: string) => {
      // The chosen version takes the old one's place on screen.
      scrollBus.post({ conversationId, reason: "branch", messageId: sibling, placement: "swap", fromMessageId: from });
      useMessageStore
        .getState()
        .setActiveBranch(conversationId, sibling)
        .catch((e) => logger.error("Failed to switch sibling variant:", errorMessage(e)));
    },
    [conversationId],
  );
  const onRegenerate = useCallback((id: string) => void actions.regenerate(conversationId, id), [conversationId]);
  const onResend = useCallback(
    (id: string) => {
      void actions.resend(conversationId, id).then((ok) => {
        if (!ok) return;
        const last = useMessageStore.getState().conversationStates[conversationId]?.messages.at(-1);
        // At once, as after a send (Composer): the reply's first frames are not spent on an animation.
        if (last) scrollBus.post({ conversationId, reason: "send", messageId: last.id, placement: "top" });
      });
    },
    [conversationId],
  );
  const onDeleteFrom = useCallback((id: string) => void actions.deleteFrom(conversationId, id), [conversationId]);
  const onFork = useCallback((id: string) => void actions.fork(conversationId, id), [conversationId]);
  const onDownload = useCallback((content: string) => void actions.downloadMarkdown(content), []);

  const onRetryFailed = () => {
    const last = messages.at(-1);
    if (last?.sender_type === "user") void actions.regenerate(conversationId, last.id);
  };

  if (messages.length === 0 && !showLive && !failedTurn) {
    return isLoading ? (
      <div className="flex flex-1 items-center justify-center text-sm text-muted-foreground">
        {t("chat:loadingMessages")}
      </div>
    ) : (
      <WelcomePanel />
    );
  }

  const visible = messages.slice(Math.max(0, messages.length - rendered));
  // Only a row with a version switcher (it is one of two or more versions) or a run outcome shows
  // whether a turn runs, both being disabled meanwhile; the others keep `streaming` false, so a
  // turn's start and end redraw none of them.
  const followsTurn = (m: (typeof messages)[number]) => {
    const versions = siblingGroups[m.parent_id ?? ""];
    return (versions !== undefined && versions.length > 1 && versions.includes(m.id)) || m.id in runOutcomes;
  };
  const lastUserId = messages.findLast((m) => m.sender_type === "user")?.id;
  return (
    <div className="relative min-h-0 flex-1">
      <div
        ref={container}
        onScroll={onScroll}
        onWheel={cancelPending}
        onTouchStart={cancelPending}
        onPointerDown={cancelPending}
        onKeyDown={onKeyDown}
        className={settling ? "h-full overflow-y-auto opacity-0" : "h-full overflow-y-auto"}
        data-transcript
        data-settling={settling || undefined}
      >
        <div className="mx-auto w-full max-w-3xl px-4 pt-4" data-transcript-messages>
          {(isLoadingOlder || (hasOlder && messages.length === 0)) && (
            <p className="py-2 text-center text-xs text-muted-foreground">{t("chat:loadingEarlierMessages")}</p>
          )}
          {visible.map((m) => (
            <MessageItem
              key={m.id}
              message={m}
              siblings={siblingGroups[m.parent_id ?? ""]}
              resources={resources[m.id]}
              parentResources={m.sender_type === "user" ? undefined : resources[m.parent_id ?? ""]}
              urlStatuses={urlStatuses[m.sender_type === "user" ? m.id : (m.parent_id ?? "")]}
              pendingSearchDecision={m.sender_type !== "user" && Boolean(pendingSearch[m.parent_id ?? ""])}
              localAttachments={localAttachments[m.id]}
              outcome={runOutcomes[m.id]}
              streaming={isStreaming && followsTurn(m)}
              onSwitch={onSwitch}
              onRegenerate={onRegenerate}
              onResend={onResend}
              onDeleteFrom={onDeleteFrom}
              onFork={onFork}
              onDownload={onDownload}
              onScreenshot={onScreenshot}
            />
          ))}
          {showLive && (
            <LiveReply
              conversationId={conversationId}
              userMessageId={lastUserId}
              userResources={lastUserId ? resources[lastUserId] : undefined}
            />
          )}
          {failedTurn && !showLive && (
            <FailedTurnRow conversationId={conversationId} streaming={isStreaming} onRetry={onRetryFailed} />
          )}
        </div>
        <div ref={floor} aria-hidden data-scroll-floor />
      </div>
      {showJump && (
        <button
          type="button"
          className="absolute bottom-3 left-1/2 flex -translate-x-1/2 items-center gap-1 rounded-full border bg-background px-3 py-1 text-xs shadow"
          onClick={() => scrollBus.post({ conversationId, reason: "jumpToLatest", placement: "end", smooth: true })}
        >
          <ArrowDown className="size-3.5" />
          {t("chat:jumpToLatest")}
          {(isStreaming || failedTurn) && <span className="size-1.5 rounded-full bg-primary" />}
        </button>
      )}
    </div>
  );
}

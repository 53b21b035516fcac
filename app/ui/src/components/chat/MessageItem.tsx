// One message of the transcript: the user's bubble, or a reply with its header, work, answer,
// outcome and actions.

import {
  Camera,
  Check,
  ChevronLeft,
  ChevronRight,
  Copy,
  Download,
  GitFork,
  RefreshCw,
  RotateCcw,
  Trash2,
} from "lucide-react";
import { memo, useState, type ReactNode } from "react";
import { Popover } from "radix-ui";
import { useOpenedOnce } from "@/hooks/useOpenedOnce";
import { invoke } from "@/lib/bridge";
import { useTranslation } from "react-i18next";
import { splitInlineReasoning } from "@/lib/chat/text";
import { formatMessageTime } from "@/lib/chat/time";
import { producedFiles, splitFold, stepsToItems, type DisplayItem, type StoredStep } from "@/lib/chat/steps";
import type { Message } from "@/lib/contract.gen";
import { cn } from "@/lib/utils";
import {
  isUnconfirmedMessage,
  type LocalAttachment,
  type RunOutcome,
  type StoredAttachment,
} from "@/stores/messageStore";
import { useCopy } from "./useCopy";
import { AttachmentChips, firstStoredImage, ReplyAttachments } from "./MessageAttachments";
import { MarkdownView } from "./MarkdownView";
import { ProducedFiles } from "./ProducedFiles";
import { ReasoningBlock } from "./ReasoningBlock";
import { ReplyHeader, useStoredSender } from "./ReplyHeader";
import { RunFold } from "./RunFold";
import { ToolCard } from "./ToolCard";
import { RunOutcomeRow } from "./TurnRows";
import type { ScreenshotScope } from "./useScreenshots";
import {
  FetchResultChip,
  FetchingChip,
  SearchDecisionCard,
  SearchResultCard,
  type FetchResultContext,
  type SearchResultContext,
} from "./WebContextCards";
import { pendingUrls, userLinkResults } from "@/lib/chat/webContext";

export interface MessageResources {
  attachments?: StoredAttachment[];
  contexts?: (FetchResultContext | SearchResultContext)[];
  steps?: StoredStep[];
}

/** Heights of off-screen messages, estimated from their length until they are laid out. */
export function estimatedHeight(content: string): number {
  return Math.round(Math.min(6000, 96 + (Math.min(content.length, 8000) / 40) * 24));
}

export function VersionSwitcher({
  siblings,
  messageId,
  disabled,
  onSwitch,
}: {
  siblings: string[] | undefined;
  messageId: string;
  disabled: boolean;
  onSwitch: (id: string) => void;
}) {
  const { t } = useTranslation();
  if (!siblings || siblings.length < 2) return null;
  const index = siblings.indexOf(messageId);
  if (index < 0) return null;
  return (
    <span
      className="inline-flex items-center gap-1 text-xs text-muted-foreground"
      title={`${t("chat:versionOf", { current: index + 1, total: siblings.length })}\n${t("chat:versionsHint")}`}
      data-version-switcher
    >
      <button
        type="button"
        aria-label={t("chat:previousVariant")}
        disabled={disabled || index === 0}
        onClick={() => onSwitch(siblings[index - 1])}
        className="disabled:opacity-40"
      >
        <ChevronLeft className="size-3.5" />
      </button>
      <span data-version-position>
        {index + 1}/{siblings.length}
      </span>
      <button
        type="button"
        aria-label={t("chat:nextVariant")}
        disabled={disabled || index === siblings.length - 1}
        onClick={() => onSwitch(siblings[index + 1])}
        className="disabled:opacity-40"
      >
        <ChevronRight className="size-3.5" />
      </button>
    </span>
  );
}

function ScreenshotMenu({
  messageId,
  onPick,
}: {
  messageId: string;
  onPick: (messageId: string, scope: ScreenshotScope) => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  // Every row has this menu; its popover (contexts, presence, focus handling) is made the first
  // time it opens, so a row that is drawn (a sent message, a page of older ones) does not pay for it.
  const wanted = useOpenedOnce(open);
  const trigger = (
    <button
      type="button"
      aria-label={t("chat:screenshot")}
      title={t("chat:screenshot")}
      className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
      onClick={wanted ? undefined : () => setOpen(true)}
    >
      <Camera className="size-3.5" />
    </button>
  );
  if (!wanted) return trigger;
  const item = (scope: ScreenshotScope, label: string) => (
    <button
      type="button"
      className="block w-full rounded px-2 py-1 text-left hover:bg-muted"
      onClick={() => {
        setOpen(false);
        onPick(messageId, scope);
      }}
      data-screenshot-scope={scope}
    >
      {label}
    </button>
  );
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>{trigger}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          side="top"
          align="start"
          className="z-50 w-56 rounded-md border bg-popover p-1 text-sm shadow-md"
        >
          {item("all", t("chat:exportAllMessages"))}
          {item("pair", t("chat:exportCurrentConversation"))}
          {item("message", t("chat:exportCurrentMessage"))}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function ActionButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
    >
      {children}
    </button>
  );
}

export function StepItems({ items, live }: { items: DisplayItem[]; live: boolean }) {
  return (
    <>
      {items.map((it, i) =>
        it.kind === "thinking" ? (
          <ReasoningBlock key={i} content={it.text} />
        ) : it.kind === "tool" ? (
          <div key={i}>
            {it.thought && <ReasoningBlock content={it.thought} />}
            <ToolCard call={it.call} live={live} />
          </div>
        ) : (
          <MarkdownView key={i} content={it.text} />
        ),
      )}
    </>
  );
}

function UserLinks({
  resources,
  urlStatuses,
}: {
  resources: MessageResources | undefined;
  urlStatuses: Record<string, "fetching" | "fetched"> | undefined;
}) {
  const fetched = userLinkResults(resources?.contexts as FetchResultContext[] | undefined);
  const pending = pendingUrls(urlStatuses, resources?.contexts).filter((u) => !fetched.some((f) => f.url === u));
  if (fetched.length === 0 && pending.length === 0) return null;
  return (
    <div className="mt-1 flex flex-wrap justify-end gap-1" data-user-links>
      {fetched.map((f) => (
        <FetchResultChip key={f.id} result={f} />
      ))}
      {pending.map((u) => (
        <FetchingChip key={u} url={u} />
      ))}
    </div>
  );
}

/** The search decision and search results of the user message a reply answers. */
export function TurnSearch({
  parent,
  userMessageId,
  urlStatuses,
  pending,
}: {
  parent: MessageResources | undefined;
  userMessageId: string;
  urlStatuses: Record<string, "fetching" | "fetched"> | undefined;
  pending: boolean;
}) {
  const decisions = (parent?.steps ?? []).filter((s) => s.type === "search_decision");
  const searches = (parent?.contexts ?? []).filter((c): c is SearchResultContext => c.type === "search_result");
  if (!pending && decisions.length === 0 && searches.length === 0) return null;
  return (
    <div data-turn-search>
      {decisions.map((d) => (
        <SearchDecisionCard key={d.id} step={d} />
      ))}
      {pending && decisions.length === 0 && <SearchDecisionCard step={null} />}
      {searches.map((r) => (
        <SearchResultCard key={r.id} result={r} messageId={userMessageId} urlStatuses={urlStatuses} />
      ))}
    </div>
  );
}

export interface MessageItemProps {
  message: Message;
  siblings: string[] | undefined;
  resources: MessageResources | undefined;
  localAttachments: LocalAttachment[] | undefined;
  outcome: RunOutcome | undefined;
  streaming: boolean;
  /** For a reply: the resources of the user message it answers (its search decision and results). */
  parentResources?: MessageResources;
  /** Links of the message (a user message; for a reply, its user message's) and their fetch state. */
  urlStatuses?: Record<string, "fetching" | "fetched">;
  /** A search decision is being made for the message this reply answers. */
  pendingSearchDecision?: boolean;
  onSwitch: (messageId: string, siblingId: string) => void;
  onRegenerate: (messageId: string) => void;
  onResend: (messageId: string) => void;
  onDeleteFrom: (messageId: string) => void;
  onFork: (messageId: string) => void;
  onDownload: (content: string) => void;
  onScreenshot?: (messageId: string, scope: ScreenshotScope) => void;
}

function StoredReplyHeader({ message, children }: { message: Message; children: ReactNode }) {
  return (
    <ReplyHeader sender={useStoredSender(message)} time={message.created_at}>
      {children}
    </ReplyHeader>
  );
}

function MessageItemImpl(p: MessageItemProps) {
  const { t } = useTranslation();
  const [copied, copy] = useCopy();
  const { message } = p;
  const switcher = (
    <VersionSwitcher
      siblings={p.siblings}
      messageId={message.id}
      disabled={p.streaming}
      onSwitch={(s) => p.onSwitch(message.id, s)}
    />
  );
  const frame = {
    id: `message-${message.id}`,
    "data-message-id": message.id,
    "data-sender": message.sender_type,
    // A message just sent (the page's own copy, until the core has stored it) is on screen at once:
    // drawn in full, its first layout already has its height, where a skipped one would be laid
    // out at the estimate in the send's frame and again at its height in the next frame (the
    // reply's first words), with the end room below it sized from the estimate meanwhile. Once
    // stored it is skipped while off screen like the others, keeping the height it was drawn at.
    style: isUnconfirmedMessage(message.id)
      ? undefined
      : ({ contentVisibility: "auto", containIntrinsicSize: `auto ${estimatedHeight(message.content)}px` } as const),
  };

  if (message.sender_type === "user") {
    return (
      <div {...frame} className="group flex flex-col items-end py-2">
        <span className="mb-1 text-xs text-muted-foreground">{formatMessageTime(message.created_at)}</span>
        <div className="max-w-[85%] rounded-2xl bg-muted px-4 py-2 whitespace-pre-wrap" data-user-text>
          {message.content}
        </div>
        <AttachmentChips stored={p.resources?.attachments ?? []} local={p.localAttachments} />
        <UserLinks resources={p.resources} urlStatuses={p.urlStatuses} />
        <div className="mt-1 flex items-center gap-1" data-screenshot-exclude>
          {switcher}
          <span className="flex opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
            <ActionButton label={t("chat:copyMessage")} onClick={() => copy(message.content)}>
              {copied ? <Check className="size-3.5" /> : <Copy className="size-3.5" />}
            </ActionButton>
            <ActionButton label={t("chat:resend")} onClick={() => p.onResend(message.id)}>
              <RotateCcw className="size-3.5" />
            </ActionButton>
            <ActionButton label={t("chat:deleteFromHere")} onClick={() => p.onDeleteFrom(message.id)}>
              <Trash2 className="size-3.5" />
            </ActionButton>
            {p.onScreenshot && <ScreenshotMenu messageId={message.id} onPick={p.onScreenshot} />}
          </span>
        </div>
      </div>
    );
  }

  const items = stepsToItems(p.resources?.steps ?? []);
  const hasContentBlocks = items.some((i) => i.kind === "content");
  const split = splitFold(items, p.outcome?.kind);
  const inline = splitInlineReasoning(message.content);
  const foldItems = split ? split.fold : items.filter((i) => i.kind !== "content");
  const afterItems = split ? split.after : items.filter((i) => i.kind === "content");
  return (
    <div {...frame} className="group py-2">
      <StoredReplyHeader message={message}>{switcher}</StoredReplyHeader>
      <TurnSearch
        parent={p.parentResources}
        userMessageId={message.parent_id ?? ""}
        urlStatuses={p.urlStatuses}
        pending={p.pendingSearchDecision ?? false}
      />
      {split ? (
        <RunFold foldKey={message.id} status={split.status} steps={split.steps} failed={split.failed} live={false}>
          <StepItems items={foldItems} live={false} />
        </RunFold>
      ) : (
        <StepItems items={foldItems} live={false} />
      )}
      {inline.thinkingContent && !hasContentBlocks && <ReasoningBlock content={inline.thinkingContent} />}
      {hasContentBlocks ? <StepItems items={afterItems} live={false} /> : <MarkdownView content={inline.content} />}
      <ProducedFiles
        files={producedFiles(items.flatMap((i) => (i.kind === "tool" ? [i.call] : [])))}
        conversationId={message.conversation_id ?? ""}
        userMessageId={message.parent_id ?? null}
      />
      <ReplyAttachments attachments={p.resources?.attachments ?? []} />
      {p.outcome && (
        <RunOutcomeRow outcome={p.outcome} streaming={p.streaming} onRetry={() => p.onRegenerate(message.id)} />
      )}
      <div
        className={cn(
          "mt-1 flex gap-0.5 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100",
        )}
        data-screenshot-exclude
      >
        <ActionButton
          label={t("chat:copyMessage")}
          onClick={() => {
            const image = firstStoredImage(p.resources?.attachments);
            if (image)
              copy(() => invoke("copy_image_to_clipboard", { storagePath: image.storage_path, base64Data: null }));
            else copy(hasContentBlocks ? message.content : inline.content);
          }}
        >
          {copied ? <Check className="size-3.5" /> : <Copy className="size-3.5" />}
        </ActionButton>
        <ActionButton label={t("chat:downloadMarkdown")} onClick={() => p.onDownload(message.content)}>
          <Download className="size-3.5" />
        </ActionButton>
        <ActionButton label={t("chat:regenerateResponse")} onClick={() => p.onRegenerate(message.id)}>
          <RefreshCw className="size-3.5" />
        </ActionButton>
        <ActionButton label={t("chat:fork")} onClick={() => p.onFork(message.id)}>
          <GitFork className="size-3.5" />
        </ActionButton>
        <ActionButton label={t("chat:deleteFromHere")} onClick={() => p.onDeleteFrom(message.id)}>
          <Trash2 className="size-3.5" />
        </ActionButton>
        {p.onScreenshot && <ScreenshotMenu messageId={message.id} onPick={p.onScreenshot} />}
      </div>
    </div>
  );
}

export const MessageItem = memo(MessageItemImpl);

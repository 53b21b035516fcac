// The reply of the running turn, composed from the live state: reasoning, tool calls with the text
// written between them, the answer so far and generated images.

import { Loader2 } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useBeforePaint } from "@/hooks/useBeforePaint";
import { splitInlineReasoning } from "@/lib/chat/text";
import { useMessageStore, type StreamingToolCall } from "@/stores/messageStore";
import { liveFoldKey } from "@/stores/runFoldStore";
import { MarkdownView } from "./MarkdownView";
import { TurnSearch, type MessageResources } from "./MessageItem";
import { ReasoningBlock } from "./ReasoningBlock";
import { ReplyHeader, useLiveSender } from "./ReplyHeader";
import { RunFold } from "./RunFold";
import { ImageViewer } from "./ImageViewer";
import { ToolCard } from "./ToolCard";
import { WaitingIndicator } from "./TurnRows";

// How far ahead a growing reply keeps room: the growth of the next RESERVE_AHEAD_MS at the rate it
// had since the last step (taken over at least RATE_SPAN_MS, so that two quick updates do not make
// a burst look like a flood), at least a window's height and at most MAX_SCREENS of them (that
// room shows as blank space to a reader who scrolls to the end while the reply streams).
const RESERVE_AHEAD_MS = 2000;
const RATE_SPAN_MS = 250;
const MAX_SCREENS = 4;

/**
 * Keeps room below a growing reply so that the transcript's scrollable height changes in steps,
 * not at every update: each change of that height makes the window lay out, repaint and composite
 * the whole scrolled area again (measured: most of a streaming frame's cost, with the new text
 * itself below the screen). The room is kept only once the reply is taller than the window, so
 * a short reply looks as before; it goes with the live reply when the turn ends.
 */
function useGrowthReserve() {
  const root = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const reserve = useRef({ height: 0, from: 0, at: 0 });
  useBeforePaint(() => {
    const box = root.current;
    const inner = content.current;
    if (!box || !inner) return;
    const height = inner.offsetHeight;
    const r = reserve.current;
    const screen = window.innerHeight;
    // Short, or growing within its room. A reply that got shorter (a part folded away) steps anew.
    if (height < screen && r.height === 0) return;
    if (height >= r.from && height <= r.height) return;
    const now = performance.now();
    const rate = r.at > 0 && height > r.from ? (height - r.from) / Math.max(RATE_SPAN_MS, now - r.at) : 0;
    r.height = Math.ceil(height + Math.min(MAX_SCREENS * screen, Math.max(screen, rate * RESERVE_AHEAD_MS)));
    r.from = height;
    r.at = now;
    box.style.minHeight = `${r.height}px`;
  });
  return { root, content };
}

/**
 * The waiting indicator in the box the reply's first line of text will take: an unseen paragraph
 * of one line (its top margin as it reads under the header, whose own margin it shares) and the
 * running spinner's row below it, with the indicator drawn over them at the top. The first text
 * then changes no height: the end room below the reply and everything after it stay where they
 * are, and that frame redraws the reply's own box instead of laying out the transcript again.
 */
function WaitingBox({ since }: { since: number | null }) {
  return (
    <div className="grid" data-waiting-box>
      <div aria-hidden className="invisible col-start-1 row-start-1">
        <p className="mt-1 mb-2 leading-relaxed">{"\u00a0"}</p>
        <div className="mt-1 size-4" />
      </div>
      <div className="col-start-1 row-start-1 self-start">
        <WaitingIndicator since={since} />
      </div>
    </div>
  );
}

export function LiveReply({
  conversationId,
  userMessageId,
  userResources,
}: {
  conversationId: string;
  /** The user message this turn answers, whose search decision and results show above the reply. */
  userMessageId?: string;
  userResources?: MessageResources;
}) {
  const { t } = useTranslation();
  const c = useMessageStore((s) => s.conversationStates[conversationId]);
  const sender = useLiveSender();
  const [viewing, setViewing] = useState<number | null>(null);
  const { root, content } = useGrowthReserve();
  if (!c) return null;
  const calls: StreamingToolCall[] = Object.values(c.streamingToolCalls).sort((a, b) => a.order - b.order);
  const waiting = c.isWaitingForAI;
  const deciding = Boolean(userMessageId && c.pendingSearchDecisions[userMessageId]);
  // Until the core has decided whether to search, what streams is not yet the answer.
  const settled = !deciding || (userResources?.steps ?? []).some((s) => s.type === "search_decision");
  const answer =
    waiting || !settled
      ? { content: "", thinkingContent: null, isThinkingInProgress: false }
      : splitInlineReasoning(c.streamingContent);
  const reasoning = settled ? c.streamingReasoningContent || answer.thinkingContent || "" : "";
  const interleaved = calls.length > 0 && calls.some((call) => call.contentBefore || call.reasoningBefore);

  const body: React.ReactNode[] = [];
  let answerText = answer.content;
  if (interleaved) {
    let prevText = "";
    let prevReasoning = "";
    for (const call of calls) {
      const segReasoning = call.reasoningBefore.slice(prevReasoning.length);
      const segText = splitInlineReasoning(call.contentBefore.slice(prevText.length));
      if (segText.content) body.push(<MarkdownView key={`t-${call.id}`} content={segText.content} />);
      const thought = settled ? [segReasoning.trim(), segText.thinkingContent ?? ""].filter(Boolean).join("\n\n") : "";
      if (thought) body.push(<ReasoningBlock key={`r-${call.id}`} content={thought} />);
      body.push(<ToolCard key={call.id} call={{ ...call, status: call.status }} live />);
      prevText = call.contentBefore;
      prevReasoning = call.reasoningBefore;
    }
    const tailReasoning = c.streamingReasoningContent.slice(prevReasoning.length);
    const tail = splitInlineReasoning(c.streamingContent.slice(prevText.length));
    if (settled && tailReasoning.trim()) {
      body.push(<ReasoningBlock key="tail-r" content={tailReasoning} streaming={!tail.content} />);
    }
    if (settled && tail.thinkingContent) {
      body.push(<ReasoningBlock key="tail-i" content={tail.thinkingContent} streaming={tail.isThinkingInProgress} />);
    }
    answerText = waiting || !settled ? "" : tail.content;
  } else {
    if (settled && (reasoning || c.isReasoningActive)) {
      const streamingReasoning =
        calls.length === 0 && ((c.isReasoningActive && !answer.content) || answer.isThinkingInProgress);
      body.push(<ReasoningBlock key="r" content={reasoning} streaming={streamingReasoning} />);
    }
    for (const call of calls) body.push(<ToolCard key={call.id} call={call} live />);
  }

  const failed = calls.filter((call) => call.status === "error").length;
  const work =
    calls.length > 0 ? (
      <RunFold
        foldKey={liveFoldKey(conversationId)}
        status="running"
        steps={body.filter((b) => !String((b as { key?: string }).key ?? "").startsWith("t-")).length}
        failed={failed}
        live
      >
        {body}
      </RunFold>
    ) : (
      body
    );

  return (
    <div ref={root} className="py-2" data-streaming-message>
      <div ref={content}>
        <ReplyHeader sender={sender} />
        {userMessageId && (
          <TurnSearch
            parent={userResources}
            userMessageId={userMessageId}
            urlStatuses={c.urlStatuses[userMessageId]}
            pending={deciding}
          />
        )}
        {waiting && calls.length === 0 && !reasoning ? <WaitingBox since={c.waitingSince} /> : work}
        {answerText && <MarkdownView content={answerText} streaming />}
        {c.streamingImages.length > 0 && (
          <div className="mt-2 flex flex-wrap gap-2">
            {c.streamingImages.map((src, i) => (
              <button key={i} type="button" onClick={() => setViewing(i)}>
                <img src={src} alt={`generated-image-${i + 1}.png`} className="size-32 rounded object-cover" />
              </button>
            ))}
            {viewing !== null && (
              <ImageViewer
                images={c.streamingImages.map((src, i) => ({ src, name: `generated-image-${i + 1}.png` }))}
                start={viewing}
                onClose={() => setViewing(null)}
              />
            )}
          </div>
        )}
        {!waiting && c.isStreaming && (
          <Loader2
            className="mt-1 size-4 animate-spin text-muted-foreground"
            aria-label={t("chat:generatingResponse")}
          />
        )}
      </div>
    </div>
  );
}

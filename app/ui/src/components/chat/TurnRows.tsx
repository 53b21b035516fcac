// Rows about the state of a turn: the waiting timer, a turn that ended without a reply, a reply
// whose run failed or stopped, and the queue of messages waiting for the running turn.

import { CircleAlert, Loader2, RotateCcw, Send, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorAdviceKey, parseErrorDetail, statusSeverity } from "@/lib/chat/errorDetail";
import { ONE_LINE_CHARS, previewText } from "@/lib/previewText";
import { cn } from "@/lib/utils";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { useMessageStore, type PendingMessage } from "@/stores/messageStore";
import { useCopy } from "./useCopy";

/** Seconds with "s" under a minute, else minutes and two-digit seconds. */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  if (total < 60) return `${total}s`;
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

export function WaitingIndicator({ since }: { since: number | null }) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, []);
  return (
    <div className="flex items-center gap-2 text-sm text-muted-foreground" data-waiting-indicator>
      <Loader2 className="size-4 animate-spin" />
      <span>{t("chat:turn.waitingForResponse")}</span>
      {since !== null && <span className="tabular-nums">{formatElapsed(now - since)}</span>}
    </div>
  );
}

export function ErrorDetailView({ error, onDismiss }: { error: string; onDismiss?: () => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [copied, copy] = useCopy();
  const d = parseErrorDetail(error);
  const advice = errorAdviceKey(d);
  const badge =
    d.statusCode !== null ? (
      <span
        className={cn(
          "rounded px-1.5 py-0.5 text-xs font-medium",
          statusSeverity(d.statusCode) === "error" ? "bg-red-500/15 text-red-600" : "bg-amber-500/15 text-amber-700",
        )}
        data-status-badge={d.statusCode}
      >
        {d.statusCode} {d.statusText}
      </span>
    ) : null;
  return (
    <>
      <button
        type="button"
        className="flex w-full min-w-0 items-center gap-2 text-left text-sm"
        onClick={() => setOpen(true)}
        data-error-detail
      >
        {badge}
        <span className="min-w-0 flex-1 truncate text-destructive">{d.summary}</span>
      </button>
      {advice && (
        <p className="text-xs text-muted-foreground" data-error-advice>
          {t(advice)}
        </p>
      )}
      <Dialog open={open} onOpenChange={setOpen} title={t("messages:apiError")}>
        <div className="space-y-2 text-sm">
          {badge}
          {d.providerMessage && <p>{d.providerMessage}</p>}
          {d.type && <p className="text-xs text-muted-foreground">type: {d.type}</p>}
          {d.code && <p className="text-xs text-muted-foreground">code: {d.code}</p>}
          <p className="text-xs font-medium">{t("chat:turn.fullError")}</p>
          <pre className="max-h-60 overflow-auto rounded bg-muted p-2 text-xs whitespace-pre-wrap">{d.raw}</pre>
          <div className="flex justify-end gap-2">
            <Button variant="outline" size="sm" onClick={() => copy(d.raw)}>
              {copied ? t("chat:turn.copied") : t("chat:render.copy")}
            </Button>
            <Button
              size="sm"
              onClick={() => {
                setOpen(false);
                onDismiss?.();
              }}
            >
              {t("chat:turn.dismiss")}
            </Button>
          </div>
        </div>
      </Dialog>
    </>
  );
}

export function FailedTurnRow({
  conversationId,
  onRetry,
  streaming,
}: {
  conversationId: string;
  onRetry: () => void;
  streaming: boolean;
}) {
  const { t } = useTranslation();
  const failed = useMessageStore((s) => s.conversationStates[conversationId]?.failedTurn ?? null);
  if (!failed) return null;
  const store = useMessageStore.getState();
  return (
    <div className="my-3 rounded-md border border-destructive/30 p-3" data-failed-turn={failed.kind}>
      <div className="flex items-center gap-2 text-sm font-medium">
        {failed.kind === "failed" && <CircleAlert className="size-4 text-destructive" />}
        {failed.kind === "failed" ? t("chat:turn.sendFailed") : t("chat:turn.stoppedBeforeResponse")}
      </div>
      {failed.error && (
        <div className="mt-1">
          <ErrorDetailView error={failed.error} onDismiss={() => store.dismissFailedTurn(conversationId)} />
        </div>
      )}
      <div className="mt-2 flex gap-2">
        {failed.previousReplyId && (
          <Button variant="outline" size="sm" onClick={() => void store.showPreviousReply(conversationId)}>
            {t("chat:turn.showPreviousReply")}
          </Button>
        )}
        <Button variant="outline" size="sm" onClick={() => store.dismissFailedTurn(conversationId)}>
          {t("chat:turn.dismiss")}
        </Button>
        <Button size="sm" disabled={streaming} onClick={onRetry}>
          <RotateCcw className="size-3.5" />
          {t("chat:turn.retry")}
        </Button>
      </div>
    </div>
  );
}

export function RunOutcomeRow({
  outcome,
  onRetry,
  streaming,
}: {
  outcome: { kind: "failed"; error: string } | { kind: "stopped" };
  onRetry: () => void;
  streaming: boolean;
}) {
  const { t } = useTranslation();
  return (
    <div className="mt-2 flex items-center gap-2 text-sm" data-run-outcome={outcome.kind}>
      <span className={outcome.kind === "failed" ? "text-destructive" : "text-muted-foreground"}>
        {outcome.kind === "failed" ? t("chat:turn.runFailed") : t("chat:turn.runStopped")}
      </span>
      {outcome.kind === "failed" && (
        <div className="min-w-0 flex-1">
          <ErrorDetailView error={outcome.error} />
        </div>
      )}
      <Button variant="ghost" size="sm" disabled={streaming} onClick={onRetry}>
        <RotateCcw className="size-3.5" />
        {t("chat:turn.retry")}
      </Button>
    </div>
  );
}

export function QueuePanel({ conversationId }: { conversationId: string }) {
  const { t } = useTranslation();
  const queue = useMessageStore((s) => s.conversationStates[conversationId]?.pendingMessages) as
    PendingMessage[] | undefined;
  if (!queue?.length) return null;
  const store = useMessageStore.getState();
  return (
    <div className="mx-auto mb-2 w-full max-w-3xl rounded-md border bg-muted/30 p-2 text-sm" data-queue-panel>
      <p className="mb-1 text-xs font-medium text-muted-foreground">{t("chat:queuedCount", { count: queue.length })}</p>
      {queue.map((m, i) => (
        <div key={i} className="flex items-center gap-2 py-0.5" data-queued-message>
          <span className="min-w-0 flex-1 truncate text-muted-foreground">
            {previewText(m.content, ONE_LINE_CHARS)}
          </span>
          {m.error && <span className="max-w-48 truncate text-xs text-destructive">{m.error}</span>}
          {i === 0 && m.error && (
            <button
              type="button"
              title={t("chat:retryQueued")}
              onClick={() => store.retryPendingMessage(conversationId)}
            >
              <RotateCcw className="size-3.5" />
            </button>
          )}
          <button
            type="button"
            title={t("chat:sendQueuedNow")}
            onClick={() => store.sendPendingMessageNow(conversationId, i)}
          >
            <Send className="size-3.5" />
          </button>
          <button
            type="button"
            title={t("chat:removeQueued")}
            onClick={() => store.removePendingMessage(conversationId, i)}
          >
            <X className="size-3.5" />
          </button>
        </div>
      ))}
    </div>
  );
}

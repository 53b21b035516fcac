import { useState } from "react";
import { AlertTriangle, ShieldCheck, ShieldX } from "lucide-react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { cn } from "@/lib/utils";
import { dispatchComposeSubmit } from "@/lib/windowEvents";
import { useAutoReviewStore, type AutoReviewMarker as Marker } from "@/stores/autoReviewStore";

export { COMPOSE_SUBMIT_EVENT } from "@/lib/windowEvents";

const RUNNABLE = new Set(["denied", "failed", "jail_denied"]);
const AMBER = "bg-amber-500/15 text-amber-700 dark:text-amber-400";
const RED = "bg-red-500/15 text-red-700 dark:text-red-400";
const GREEN = "bg-green-500/15 text-green-700 dark:text-green-400";
const NEUTRAL = "bg-muted text-muted-foreground";

export function statusTone(m: Marker): string {
  if (m.kind === "allowed") return GREEN;
  if (m.kind === "denied") return m.riskLevel === "critical" ? RED : AMBER;
  if (m.kind === "override") return NEUTRAL;
  return AMBER;
}

const riskTone = (risk: string) => (risk === "critical" ? RED : risk === "high" ? AMBER : NEUTRAL);

export const canRunAnyway = (m: Marker) => !m.overridden && !!m.decisionId && RUNNABLE.has(m.kind);

/** The reviewer's decision under a tool card, with "Run anyway" for what it blocked. */
export function AutoReviewMarker({
  toolCallId,
  subject,
  streaming,
}: {
  toolCallId: string;
  subject: string;
  /** Whether the conversation's reply is still streaming. */
  streaming: boolean;
}) {
  const { t } = useTranslation();
  const marker = useAutoReviewStore((s) => s.markers[toolCallId]);
  const [running, setRunning] = useState(false);
  const offered = !!marker && canRunAnyway(marker);
  const [open, setOpen] = useState(offered);
  if (!marker) return null;

  const detail =
    marker.rationale ??
    (marker.kind === "failed" || marker.kind === "jail_denied" || marker.kind === "override"
      ? t(`chat:autoReview.detail.${marker.kind}`)
      : null);
  const Icon =
    marker.kind === "allowed" || marker.kind === "override"
      ? ShieldCheck
      : marker.kind === "denied"
        ? ShieldX
        : AlertTriangle;

  const runAnyway = async () => {
    if (!marker.decisionId) return;
    setRunning(true);
    try {
      const answer = (await invoke("auto_review_run_anyway", {
        conversationId: marker.conversationId,
        decisionId: marker.decisionId,
      })) as { subject: string; unsandboxed: boolean };
      useAutoReviewStore.getState().markOverridden(marker.decisionId);
      const text = answer.unsandboxed
        ? t("chat:autoReview.runAnywayUnsandboxedMessage", { subject: answer.subject })
        : t("chat:autoReview.runAnywayMessage", { subject: answer.subject });
      dispatchComposeSubmit({ conversationId: marker.conversationId, text });
    } catch (e) {
      logger.error("[AutoReviewMarker] run anyway failed:", errorMessage(e));
      toast.error(t("chat:autoReview.runAnywayFailed"));
    } finally {
      setRunning(false);
    }
  };

  const button = offered && (
    <Button size="sm" variant="outline" disabled={streaming || running} onClick={() => void runAnyway()}>
      {marker.kind === "jail_denied" ? t("chat:autoReview.runAnywayUnsandboxed") : t("chat:autoReview.runAnyway")}
    </Button>
  );

  return (
    <div className="flex flex-col gap-1 rounded-md border px-2 py-1.5 text-xs" data-review-kind={marker.kind}>
      <button
        type="button"
        className="flex items-center gap-2 text-left"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon className="size-3.5 shrink-0" />
        <span className="font-medium">{t("chat:autoReview.title")}</span>
        <span className="min-w-0 flex-1 truncate font-mono">{subject}</span>
        <span className={cn("rounded-full px-1.5", statusTone(marker))} data-testid="review-status">
          {t(`chat:autoReview.status.${marker.kind}`)}
        </span>
        {marker.riskLevel && (
          <span className={cn("rounded-full px-1.5", riskTone(marker.riskLevel))}>
            {t(`chat:autoReview.risk.${marker.riskLevel}`)}
          </span>
        )}
        {marker.durationMs !== null && <span className="text-muted-foreground">{marker.durationMs} ms</span>}
      </button>
      {open && (
        <div className="flex flex-col gap-1 pl-5 text-muted-foreground">
          {detail && <p>{detail}</p>}
          {marker.userAuthorization && (
            <p>
              {t("chat:autoReview.authorization", {
                level: t(`chat:autoReview.authorizationLevel.${marker.userAuthorization}`),
              })}
              {marker.overridden && ` · ${t("chat:autoReview.overridden")}`}
            </p>
          )}
          {button &&
            (streaming ? (
              <Tooltip content={t("chat:autoReview.runAnywayWhenDone")}>
                <span className="self-start">{button}</span>
              </Tooltip>
            ) : (
              <span className="self-start">{button}</span>
            ))}
        </div>
      )}
    </div>
  );
}

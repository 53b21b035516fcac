// The collapsible group of a reply's work before its answer.

import { Check, ChevronRight, CircleAlert, Loader2, Square } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";
import { useRunFoldStore } from "@/stores/runFoldStore";

export type FoldStatus = "running" | "completed" | "failed" | "stopped";

export function RunFold({
  foldKey,
  status,
  steps,
  failed,
  live,
  children,
}: {
  foldKey: string;
  status: FoldStatus;
  steps: number;
  failed: number;
  live: boolean;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  const override = useRunFoldStore((s) => s.overrides[foldKey]);
  const expanded = override ?? live;
  const icon =
    status === "running" ? (
      <Loader2 className="size-3.5 animate-spin" />
    ) : status === "failed" ? (
      <CircleAlert className="size-3.5 text-destructive" />
    ) : status === "stopped" ? (
      <Square className="size-3.5" />
    ) : (
      <Check className="size-3.5" />
    );
  return (
    <div className="my-2" data-run-fold={status}>
      <button
        type="button"
        aria-expanded={expanded}
        className="flex items-center gap-2 text-xs text-muted-foreground hover:text-foreground"
        onClick={() => useRunFoldStore.getState().setExpanded(foldKey, !expanded)}
      >
        {icon}
        <span>{t(`chat:runFold.${status}`)}</span>
        <span>{t("chat:runFold.steps", { count: steps })}</span>
        {failed > 0 && <span className="text-destructive">{t("chat:runFold.failedTools", { count: failed })}</span>}
        <ChevronRight className={cn("size-3 transition-transform", expanded && "rotate-90")} />
      </button>
      {expanded && <div className="mt-1 border-l-2 pl-3">{children}</div>}
    </div>
  );
}

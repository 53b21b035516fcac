// The model's reasoning in a collapsible box: open while it streams, closed afterwards.

import { ChevronRight } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";
import { MarkdownView } from "./MarkdownView";

export function ReasoningBlock({
  content,
  streaming = false,
  initiallyExpanded,
}: {
  content: string;
  streaming?: boolean;
  initiallyExpanded?: boolean;
}) {
  const { t } = useTranslation();
  const [expanded, setExpanded] = useState(initiallyExpanded ?? streaming);
  const wasStreaming = useRef(streaming);
  const body = useRef<HTMLDivElement>(null);
  const following = useRef(true);

  useEffect(() => {
    if (streaming && !wasStreaming.current) setExpanded(true);
    if (!streaming && wasStreaming.current && initiallyExpanded === undefined) setExpanded(false);
    wasStreaming.current = streaming;
  }, [streaming, initiallyExpanded]);

  useEffect(() => {
    const el = body.current;
    if (el && expanded && streaming && following.current) el.scrollTop = el.scrollHeight;
  }, [content, expanded, streaming]);

  const onScroll = () => {
    const el = body.current;
    if (!el) return;
    following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 4;
  };

  return (
    <div className="my-2 rounded-md border bg-muted/40" data-reasoning-block>
      <button
        type="button"
        className="flex w-full items-center gap-1 px-3 py-1.5 text-xs text-muted-foreground"
        onClick={() => setExpanded((v) => !v)}
        aria-expanded={expanded}
      >
        <ChevronRight className={cn("size-3 transition-transform", expanded && "rotate-90")} />
        {streaming ? t("chat:thinking") : t("chat:render.thoughtProcess")}
      </button>
      {expanded && (
        <div
          ref={body}
          onScroll={onScroll}
          onWheel={(e) => {
            if (e.deltaY < 0) following.current = false;
          }}
          className="max-h-80 overflow-y-auto px-3 pb-2 text-sm text-muted-foreground"
        >
          {content ? (
            <MarkdownView content={content} compact flat />
          ) : streaming ? (
            <p>{t("chat:render.processing")}</p>
          ) : null}
        </div>
      )}
    </div>
  );
}

// Model output as the user sees it. The renderer (Markdown, math, raw HTML, highlighting) is the
// largest part of the interface and the first screen draws none of it, so its module is fetched on
// first use: until it is there a text shows as its plain paragraphs, in the same box with the same
// spacing, and is drawn as Markdown as soon as the module has arrived.

import { memo, useEffect, useSyncExternalStore } from "react";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { cn } from "@/lib/utils";

export interface MarkdownViewProps {
  content: string;
  className?: string;
  compact?: boolean;
  flat?: boolean;
  rawHtml?: boolean;
  /** The reply is still streaming (figures keep their last good drawing). */
  streaming?: boolean;
}

type RendererModule = typeof import("./MarkdownRenderer");

/** A text's paragraphs as they read before the renderer is there: blank lines part them. */
function PlainMarkdown({ content, className, compact = false, flat = false }: MarkdownViewProps) {
  const paragraphs = content.split(/\n[ \t]*\n+/).filter((p) => p.trim() !== "");
  return (
    <div className={cn("markdown-view min-w-0 break-words", compact && "text-sm", className)} data-markdown-pending>
      {paragraphs.map((p, i) => (
        <p key={i} className={cn("whitespace-pre-wrap", flat ? "my-1" : "my-2 leading-relaxed")}>
          {p}
        </p>
      ))}
    </div>
  );
}

/**
 * A Markdown view whose renderer comes from `load`, and the function that loads it (once; every
 * view waiting for it draws again when it arrives). A failed load is logged and leaves the texts
 * as plain text.
 */
export function createMarkdownView(load: () => Promise<RendererModule>) {
  let renderer: RendererModule | null = null;
  let loading: Promise<void> | null = null;
  const listeners = new Set<() => void>();

  const loadRenderer = (): Promise<void> => {
    loading ??= load().then(
      (module) => {
        renderer = module;
        for (const listener of listeners) listener();
      },
      (e) => logger.error("Failed to load the Markdown renderer:", errorMessage(e)),
    );
    return loading;
  };
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  };
  const current = () => renderer;

  function View(props: MarkdownViewProps) {
    const loaded = useSyncExternalStore(subscribe, current);
    useEffect(() => {
      if (!loaded) void loadRenderer();
    }, [loaded]);
    if (loaded) return <loaded.MarkdownRenderer {...props} />;
    return <PlainMarkdown {...props} />;
  }

  return { MarkdownView: memo(View), loadMarkdownView: loadRenderer };
}

export const { MarkdownView, loadMarkdownView } = createMarkdownView(() => import("./MarkdownRenderer"));

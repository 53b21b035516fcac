// Model output as the user sees it: GitHub-flavoured Markdown with math, highlighted code,
// diagrams and figures. Raw HTML in a reply is parsed and then sanitised: no script, event
// handler, style or form survives, and remote images wait for a click. This module is large (the
// Markdown parser, math, the HTML parser, the highlighter): the page loads it on first use through
// MarkdownView.

import "katex/dist/katex.min.css";
import {
  Fragment,
  memo,
  useEffect,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type ComponentProps,
  type ReactNode,
} from "react";
import { useTranslation } from "react-i18next";
import ReactMarkdown, { type Components, type Options } from "react-markdown";
import rehypeRaw from "rehype-raw";
import rehypeSanitize, { defaultSchema } from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { rehypeKatexCached } from "@/lib/chat/rehypeKatexCached";
import { escapeCurrencyDollars, splitMarkdownBlocks, type MarkdownBlocks } from "@/lib/chat/text";
import { cn } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settingsStore";
import type { MarkdownViewProps } from "./MarkdownView";
import { ChartBlock } from "./ChartBlock";
import { CodeBlock } from "./CodeBlock";
import { MermaidDiagram } from "./MermaidDiagram";
import { SvgFigure } from "./SvgFigure";

const codeClasses = (defaultSchema.attributes?.code ?? []).filter((a) => !(Array.isArray(a) && a[0] === "className"));

/** The standard allow-list, with the classes code needs for languages and math. */
export const sanitizeSchema = {
  ...defaultSchema,
  strip: [...(defaultSchema.strip ?? []), "style", "template"],
  attributes: {
    ...defaultSchema.attributes,
    code: [...codeClasses, ["className", /^language-./, "math-inline", "math-display"]],
  },
};

/** Raw HTML shown as the text it is, for views that must not render markup. */
function rehypeRawAsText() {
  const visit = (node: { type: string; value?: string; children?: unknown[] }) => {
    if (node.type === "raw") node.type = "text";
    for (const child of (node.children ?? []) as (typeof node)[]) visit(child);
  };
  return visit;
}

function textOf(children: ReactNode): string {
  if (typeof children === "string") return children;
  if (Array.isArray(children)) return children.map(textOf).join("");
  return "";
}

/** A remote image is only fetched once the user asks: a reply must not leak data through image URLs. */
function RemoteImage({ src, alt }: { src?: string; alt?: string }) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(false);
  if (!src) return null;
  // Asked for by the user: loaded at once.
  if (shown) return <img src={src} alt={alt ?? ""} className="max-w-full rounded-md" />;
  let host = src;
  try {
    host = new URL(src).host;
  } catch {
    // An address that does not parse is shown as it is.
  }
  return (
    <button
      type="button"
      data-remote-image={src}
      onClick={() => setShown(true)}
      className="inline-flex items-center gap-1 rounded-md border px-2 py-1 text-xs text-muted-foreground hover:bg-muted"
      title={src}
    >
      {t("chat:render.showRemoteImage", { host })}
      {alt ? `: ${alt}` : ""}
    </button>
  );
}

function makeComponents(opts: {
  compact: boolean;
  flat: boolean;
  streaming: boolean;
  svgOn: boolean;
  chartsOn: boolean;
}): Components {
  const { compact, flat, streaming, svgOn, chartsOn } = opts;
  return {
    a: ({ href, children }) => (
      <a href={href} target="_blank" rel="noopener noreferrer" className="text-primary underline underline-offset-2">
        {children}
      </a>
    ),
    img: ({ src, alt }) => <RemoteImage src={typeof src === "string" ? src : undefined} alt={alt} />,
    table: ({ children }) => (
      <div className="my-2 overflow-x-auto">
        <table className="w-full border-collapse text-sm [&_td]:border [&_td]:px-2 [&_td]:py-1 [&_th]:border [&_th]:px-2 [&_th]:py-1">
          {children}
        </table>
      </div>
    ),
    input: (props: ComponentProps<"input">) => <input {...props} readOnly disabled />,
    h1: ({ children }) => (
      <h1 className={cn("font-semibold", compact ? "text-base" : "mt-4 mb-2 text-xl")}>{children}</h1>
    ),
    h2: ({ children }) => (
      <h2 className={cn("font-semibold", compact ? "text-sm" : "mt-3 mb-2 text-lg")}>{children}</h2>
    ),
    h3: ({ children }) => (
      <h3 className={cn("font-semibold", compact ? "text-sm" : "mt-3 mb-1 text-base")}>{children}</h3>
    ),
    p: ({ children }) => <p className={flat ? "my-1" : "my-2 leading-relaxed"}>{children}</p>,
    ul: ({ children, className }) => <ul className={cn("my-2 list-disc pl-6", className)}>{children}</ul>,
    ol: ({ children }) => <ol className="my-2 list-decimal pl-6">{children}</ol>,
    blockquote: ({ children }) => (
      <blockquote className="my-2 border-l-4 pl-3 text-muted-foreground">{children}</blockquote>
    ),
    pre: ({ children }) => <>{children}</>,
    code: ({ className, children, node }) => {
      const language = /language-([\w+#-]+)/.exec(className ?? "")?.[1] ?? "";
      const code = textOf(children).replace(/\n$/, "");
      const block = Boolean(language) || code.includes("\n") || node?.position?.start.line !== node?.position?.end.line;
      if (!block) {
        return <code className="rounded bg-muted px-1 py-0.5 font-mono text-[0.875em]">{children}</code>;
      }
      if (language === "mermaid") return <MermaidDiagram code={code} flat={flat} />;
      if (language === "svg" && svgOn) return <SvgFigure code={code} flat={flat} streaming={streaming} />;
      if (/^openui(-lang)?$/i.test(language) && chartsOn && !compact)
        return <ChartBlock code={code} flat={flat} streaming={streaming} />;
      return <CodeBlock language={language} code={code} flat={flat} />;
    },
  };
}

const REMARK_PLUGINS: Options["remarkPlugins"] = [remarkGfm, remarkMath];
const REHYPE_RAW: Options["rehypePlugins"] = [rehypeRaw, [rehypeSanitize, sanitizeSchema], rehypeKatexCached];
const REHYPE_AS_TEXT: Options["rehypePlugins"] = [rehypeRawAsText, [rehypeSanitize, sanitizeSchema], rehypeKatexCached];

/**
 * A piece that Markdown reads as one paragraph of exactly its own text: one line of letters,
 * digits, spaces and plain punctuation, starting with a letter (so no list, heading, rule or code
 * indent) and ending in no space, without "www." (a link to the parser). Such a piece is drawn as
 * that paragraph without the parser: a reply's first words, and every update of a plain paragraph
 * while it streams, are mostly this, and the parse of even one word costs milliseconds.
 */
export function isPlainParagraph(text: string): boolean {
  return PLAIN_PARAGRAPH.test(text) && !/www\./i.test(text);
}
const PLAIN_PARAGRAPH = /^\p{L}[\p{L}\p{M}\p{N} ,.;:?!'"\u2019-]*(?<! )$/u;

/** One piece of Markdown, parsed and drawn again only when its text or options change. */
const MarkdownPiece = memo(function MarkdownPiece({
  content,
  components,
  rawHtml,
}: {
  content: string;
  components: Components;
  rawHtml: boolean;
}) {
  if (isPlainParagraph(content)) {
    const Paragraph = components.p!;
    return <Paragraph>{content}</Paragraph>;
  }
  return (
    <ReactMarkdown
      remarkPlugins={REMARK_PLUGINS}
      rehypePlugins={rawHtml ? REHYPE_RAW : REHYPE_AS_TEXT}
      components={components}
    >
      {escapeCurrencyDollars(content)}
    </ReactMarkdown>
  );
});

// New pieces drawn by the first update; later ones draw as many as took about PIECES_MS of script
// in the last full update (between 1 and MAX_PIECES). CATCH_UP_MS is twice the store's flush
// interval: while updates keep coming each one draws more and the catch-up never fires, so the view
// commits no more often than the store flushes; it draws the rest when the stream pauses.
// PIECES_MS leaves room in the frame for the update's own layout and paint, which follow the store's
// flush at the start of a frame.
const FIRST_PIECES = 16;
const PIECES_MS = 4;
const MAX_PIECES = 256;
const CATCH_UP_MS = 100;

/** A streaming view's last cut, the pieces it drew and how many new ones its next update may add. */
interface Pace {
  cut: MarkdownBlocks | null;
  drawn: number;
  budget: number;
}
// By view (an object each streaming view keeps for its life): kept out of render state, since
// drawing the pacing's own changes would add updates.
const paces = new WeakMap<object, Pace>();

// Pieces are grouped, each group in a box of its own, so that a long reply compares a few hundred
// groups per update, not every piece.
const GROUP = 64;

interface PieceGroupProps {
  blocks: string[];
  from: number;
  components: Components;
  rawHtml: boolean;
  /** A streaming reply has grown past this full group: its pieces no longer change. */
  sealed: boolean;
}

function samePieces(a: PieceGroupProps, b: PieceGroupProps): boolean {
  if (a.from !== b.from || a.components !== b.components || a.rawHtml !== b.rawHtml || a.sealed !== b.sealed) {
    return false;
  }
  const end = Math.min(a.from + GROUP, Math.max(a.blocks.length, b.blocks.length));
  for (let i = a.from; i < end; i++) if (a.blocks[i] !== b.blocks[i]) return false;
  return true;
}

const PieceGroup = memo(function PieceGroup({ blocks, from, components, rawHtml, sealed }: PieceGroupProps) {
  const box = useRef<HTMLDivElement>(null);
  // Each layout of the page costs time for every formula laid out, wherever the change was, so a
  // streaming reply slowed down as it grew. A sealed group off the screen is skipped by layout and
  // paint; it keeps the height it had when sealed, so the scrollable height stays true.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.containIntrinsicSize = sealed ? `auto ${el.offsetHeight}px` : "";
    el.style.contentVisibility = sealed ? "auto" : "";
  }, [sealed]);
  // The line break between pieces is the one the whole text's top-level blocks have between them.
  return (
    <div ref={box}>
      {blocks.slice(from, from + GROUP).map((block, i) => (
        <Fragment key={from + i}>
          {from + i > 0 && "\n"}
          <MarkdownPiece content={block} components={components} rawHtml={rawHtml} />
        </Fragment>
      ))}
    </div>
  );
}, samePieces);

function MarkdownViewImpl({
  content,
  className,
  compact = false,
  flat = false,
  rawHtml = true,
  streaming = false,
}: MarkdownViewProps) {
  const svgOn = useSettingsStore((s) => s.settings.render_svg_figures !== "false");
  const chartsOn = useSettingsStore((s) => s.settings.render_openui_blocks !== "false");
  // One set of element renderers per option set: new ones on every render would remount every
  // code block, diagram and image of the reply (losing their state) at each streamed update.
  const components = useMemo(
    () => makeComponents({ compact, flat, streaming, svgOn, chartsOn }),
    [compact, flat, streaming, svgOn, chartsOn],
  );
  // The text is cut into top-level pieces, each parsed and drawn on its own. A streaming reply grows
  // at its end, so each update parses only the pieces that changed (in practice the last one)
  // instead of the whole reply again. A long text, or a reply that arrives faster than it can be
  // drawn, gets as many new pieces per update as fit in a frame's share of script time, and the
  // rest over the next frames (while streaming, the next updates).
  const [view] = useState(() => ({}));
  const [, catchUp] = useReducer((n: number) => n + 1, 0);
  // When this update began drawing: the pacing sizes the next update by what this one cost.
  // eslint-disable-next-line react-hooks/purity -- a measurement, not an input of the drawing
  const renderStart = performance.now();
  const pace = paces.get(view) ?? { cut: null, drawn: 0, budget: FIRST_PIECES };
  const cut = splitMarkdownBlocks(content, pace.cut);
  paces.set(view, { ...pace, cut });
  const { blocks } = cut;
  const total = blocks.length;
  const count = Math.min(total, pace.drawn + pace.budget);
  const shown = count === total ? blocks : blocks.slice(0, count);
  const groups: ReactNode[] = [];
  for (let from = 0; from < count; from += GROUP) {
    const sealed = streaming && from + GROUP < count;
    groups.push(
      <PieceGroup key={from} blocks={shown} from={from} components={components} rawHtml={rawHtml} sealed={sealed} />,
    );
  }
  useLayoutEffect(() => {
    const now = paces.get(view);
    if (!now) return;
    let { budget } = now;
    if (count - now.drawn >= budget) {
      const spent = Math.max(performance.now() - renderStart, 0.5);
      budget = Math.min(MAX_PIECES, Math.max(1, Math.round((budget * PIECES_MS) / spent)));
    }
    paces.set(view, { ...now, drawn: count, budget });
  });
  // Pieces still to draw: while streaming, with the store's next update or, should none come, after
  // CATCH_UP_MS; otherwise in the next frame.
  useEffect(() => {
    if (count >= total) return;
    if (streaming) {
      const timer = setTimeout(catchUp, CATCH_UP_MS);
      return () => clearTimeout(timer);
    }
    const frame = requestAnimationFrame(catchUp);
    return () => cancelAnimationFrame(frame);
  });
  return (
    <div className={cn("markdown-view min-w-0 break-words", compact && "text-sm", className)} data-markdown>
      {groups}
    </div>
  );
}

export const MarkdownRenderer = memo(MarkdownViewImpl);

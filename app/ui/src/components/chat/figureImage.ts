import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";

// Figures and diagrams are shown as images of their SVG: an image cannot run script, and the SVG's
// own styles stay inside it, so a model-written drawing cannot restyle or overlay the interface.

export function svgDataUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

/** The SVG's first title (up to 200 characters), else the given fallback. */
export function svgTitle(svg: string, fallback: string): string {
  // Found by plain searches, each from where the last stopped: a pattern that tried every "<title"
  // against the rest of the text took seconds on an SVG made of unclosed title tags.
  const open = /<title/gi;
  const end = /<\/title>/gi;
  const first = open.exec(svg);
  if (!first) return fallback;
  const start = svg.indexOf(">", first.index);
  if (start < 0) return fallback;
  end.lastIndex = start + 1;
  const close = end.exec(svg);
  const text = close ? svg.slice(start + 1, close.index).trim() : "";
  return text ? text.slice(0, 200) : fallback;
}

/** Offers the save dialog for an SVG drawing and writes it; failures are logged under `failure`. */
export async function saveSvg(svg: string, defaultPath: string, failure: string): Promise<void> {
  try {
    const path = await invoke("plugin:dialog|save", {
      options: { defaultPath, filters: [{ name: "SVG Image", extensions: ["svg"] }] },
    });
    if (typeof path !== "string" || !path) return;
    await invoke("plugin:fs|write_text_file", { path, contents: svg });
  } catch (e) {
    logger.error(failure, errorMessage(e));
  }
}

/** The steps of the full-size viewer's zoom, in per cent. */
export const ZOOM_STEPS = [50, 75, 100, 150, 200, 300, 400] as const;

export function nextZoom(current: number, direction: 1 | -1): number {
  const i = ZOOM_STEPS.indexOf(current as (typeof ZOOM_STEPS)[number]);
  const at = i < 0 ? ZOOM_STEPS.indexOf(100) : i;
  return ZOOM_STEPS[Math.min(ZOOM_STEPS.length - 1, Math.max(0, at + direction))];
}

/**
 * A larger source is not drawn: the renderer lays a diagram out on the page's thread, and its time
 * grows faster than the number of nodes, so a model-written giant would freeze the window.
 */
export const MAX_DIAGRAM_CHARS = 20_000;
/**
 * Within that size a source can still name thousands of nodes and links (an edge is five
 * characters), and the layout cost is in those, so they are bounded too. Statements are lines and
 * semicolon-separated parts; links are arrow-like runs ("-->", "==>", "-.->", "~~~", "->>", "..>").
 */
export const MAX_DIAGRAM_STATEMENTS = 300;
export const MAX_DIAGRAM_LINKS = 200;

const LINK = /(?:--|==|-\.|\.-|\.\.|~~|->)[-=.~>]*/g;

/** Why a diagram source is too large to lay out, or null when it may be drawn. */
export function diagramTooLarge(code: string): string | null {
  if (code.length > MAX_DIAGRAM_CHARS)
    return `The diagram is too large to draw (${code.length} characters, at most ${MAX_DIAGRAM_CHARS})`;
  let statements = 0;
  for (const line of code.split(/[\n;]/)) if (line.trim()) statements++;
  if (statements > MAX_DIAGRAM_STATEMENTS)
    return `The diagram is too large to draw (${statements} statements, at most ${MAX_DIAGRAM_STATEMENTS})`;
  const links = code.match(LINK)?.length ?? 0;
  if (links > MAX_DIAGRAM_LINKS)
    return `The diagram is too large to draw (${links} links, at most ${MAX_DIAGRAM_LINKS})`;
  return null;
}

// An SVG figure written by the model: made safe and themed by the core, cached, and shown as an
// image so that it cannot run script or restyle the page.

import { Download, Maximize2, Pause, Play, ZoomIn, ZoomOut } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "@/components/ui/dialog";
import { invoke } from "@/lib/bridge";
import { paletteSignature, readPalette } from "@/lib/chat/palette";
import { useThemeStore } from "@/stores/themeStore";
import { CodeBlock } from "./CodeBlock";
import { useCopy } from "./useCopy";
import { nextZoom, saveSvg, svgDataUrl, svgTitle, ZOOM_STEPS } from "./figureImage";

const STREAM_DELAY_MS = 200;
const CACHE_SIZE = 64;

export type PreparedFigure =
  | { ok: true; svg: string; width: number; height: number; animated: boolean }
  | { ok: false; kind: string; message: string };

const cache = new Map<string, PreparedFigure>();

function remember(key: string, value: PreparedFigure) {
  cache.delete(key);
  cache.set(key, value);
  while (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value as string);
}

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export async function prepareFigure(
  source: string,
  streaming: boolean,
  stripAnimation: boolean,
): Promise<PreparedFigure> {
  const palette = readPalette();
  const key = [streaming, stripAnimation, paletteSignature(palette), source].join("\u0000");
  const hit = cache.get(key);
  if (hit) {
    remember(key, hit);
    return hit;
  }
  let result: PreparedFigure;
  try {
    const out = (await invoke("prepare_svg_figure", {
      source,
      palette: { ...palette },
      options: { streaming, stripAnimation },
    })) as { svg: string; width: number; height: number; animated: boolean };
    result = { ok: true, ...out };
  } catch (e) {
    if (e && typeof e === "object" && "kind" in e && "message" in e) {
      const f = e as { kind: unknown; message: unknown };
      result = { ok: false, kind: String(f.kind), message: String(f.message) };
    } else {
      result = { ok: false, kind: "parse", message: String(e) };
    }
  }
  remember(key, result);
  return result;
}

export function SvgFigure({
  code,
  flat = false,
  streaming = false,
}: {
  code: string;
  flat?: boolean;
  streaming?: boolean;
}) {
  const { t } = useTranslation();
  const theme = useThemeStore((s) => s.resolved);
  const [good, setGood] = useState<Extract<PreparedFigure, { ok: true }> | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [showSource, setShowSource] = useState(false);
  const [paused, setPaused] = useState(false);
  const [fullSize, setFullSize] = useState(false);
  const [copied, copy] = useCopy();
  const stillOnly = reducedMotion();

  useEffect(() => {
    let cancelled = false;
    const run = async () => {
      const result = await prepareFigure(code, streaming, paused || reducedMotion());
      if (cancelled) return;
      if (result.ok) {
        setGood(result);
        setFailure(null);
      } else if (!streaming) {
        setFailure(result.message);
      }
    };
    if (!streaming) {
      void run();
      return () => {
        cancelled = true;
      };
    }
    const timer = window.setTimeout(() => void run(), STREAM_DELAY_MS);
    return () => {
      cancelled = true;
      window.clearTimeout(timer);
    };
  }, [code, streaming, theme, paused]);

  const failed = failure !== null && !streaming;
  const title = good ? svgTitle(good.svg, "Figure") : "Figure";
  // A paused figure is prepared without its animation, so "animated" then reads false: the button
  // stays while the user has it paused.
  const canAnimate = !stillOnly && (paused || Boolean(good?.animated));
  return (
    <div className="my-2 rounded-md border" data-svg-figure>
      <div className="flex items-center justify-between bg-muted px-3 py-1 text-xs text-muted-foreground">
        <span>svg{streaming && good ? ` · ${t("chat:render.updating")}` : ""}</span>
        <span className="flex items-center gap-2">
          {canAnimate && (
            <button
              type="button"
              onClick={() => setPaused((v) => !v)}
              aria-label={paused ? t("chat:render.playAnimation") : t("chat:render.pauseAnimation")}
              title={paused ? t("chat:render.playAnimation") : t("chat:render.pauseAnimation")}
            >
              {paused ? <Play className="size-3.5" /> : <Pause className="size-3.5" />}
            </button>
          )}
          <button type="button" onClick={() => setShowSource((v) => !v)}>
            {showSource ? t("chat:render.showFigure") : t("chat:render.showSource")}
          </button>
          <button type="button" onClick={() => copy(code)} aria-label={t("chat:render.copyCode")}>
            {copied ? t("chat:render.copied") : t("chat:render.copy")}
          </button>
          {good && (
            <>
              <button
                type="button"
                onClick={() => void saveSvg(good.svg, "figure.svg", "Failed to save SVG figure:")}
                aria-label={t("chat:render.downloadSvg")}
                title={t("chat:render.downloadSvg")}
              >
                <Download className="size-3.5" />
              </button>
              <button
                type="button"
                onClick={() => setFullSize(true)}
                aria-label={t("chat:render.openFullSize")}
                title={t("chat:render.openFullSize")}
              >
                <Maximize2 className="size-3.5" />
              </button>
            </>
          )}
        </span>
      </div>
      {showSource ? (
        <CodeBlock language="svg" code={code} flat={flat} />
      ) : failed ? (
        <div className="p-2">
          <p className="text-sm text-destructive">{t("chat:render.figureFailed")}</p>
          <CodeBlock language="svg" code={code} flat={flat} />
        </div>
      ) : good ? (
        <div className="flex justify-center p-3">
          <img
            src={svgDataUrl(good.svg)}
            alt={svgTitle(good.svg, "Figure")}
            style={{
              width: good.width,
              aspectRatio: `${good.width} / ${good.height}`,
              maxHeight: "70vh",
              maxWidth: "100%",
            }}
          />
        </div>
      ) : (
        <p className="p-3 text-sm text-muted-foreground">{t("chat:render.drawingFigure")}</p>
      )}
      {good && fullSize && <FullSizeFigure figure={good} title={title} onClose={() => setFullSize(false)} />}
    </div>
  );
}

/** The figure in a dialog of its own, zoomed in steps; it opens at 100 %. */
function FullSizeFigure({
  figure,
  title,
  onClose,
}: {
  figure: Extract<PreparedFigure, { ok: true }>;
  title: string;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const [zoom, setZoom] = useState(100);
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title={title} className="max-w-[90vw]">
      <div className="flex items-center justify-end gap-2 text-xs">
        <button
          type="button"
          aria-label={t("chat:render.zoomOut")}
          disabled={zoom === ZOOM_STEPS[0]}
          onClick={() => setZoom((z) => nextZoom(z, -1))}
        >
          <ZoomOut className="size-4" />
        </button>
        <span data-figure-zoom>{zoom}%</span>
        <button
          type="button"
          aria-label={t("chat:render.zoomIn")}
          disabled={zoom === ZOOM_STEPS[ZOOM_STEPS.length - 1]}
          onClick={() => setZoom((z) => nextZoom(z, 1))}
        >
          <ZoomIn className="size-4" />
        </button>
      </div>
      <div className="max-h-[75vh] overflow-auto">
        {/* The image's width is a share of this box: at most the view, at most twice the figure. */}
        <div style={{ width: `min(100%, ${2 * figure.width}px)` }}>
          <img
            src={svgDataUrl(figure.svg)}
            alt={title}
            style={{ width: `${zoom}%`, maxWidth: "none" }}
            data-full-size-figure
          />
        </div>
      </div>
    </Dialog>
  );
}

// An SVG figure written by the model: made safe and themed by the core, cached, and shown as an
// image so that it cannot run script or restyle the page.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "@/lib/bridge";
import { paletteSignature, readPalette } from "@/lib/chat/palette";
import { useThemeStore } from "@/stores/themeStore";
import { CodeBlock, useCopy } from "./CodeBlock";
import { svgDataUrl, svgTitle } from "./figureImage";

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
  const [copied, copy] = useCopy();

  useEffect(() => {
    let cancelled = false;
    const run = async () => {
      const result = await prepareFigure(code, streaming, reducedMotion());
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
  }, [code, streaming, theme]);

  const failed = failure !== null && !streaming;
  return (
    <div className="my-2 rounded-md border" data-svg-figure>
      <div className="flex items-center justify-between bg-muted px-3 py-1 text-xs text-muted-foreground">
        <span>svg{streaming && good ? ` · ${t("chat:render.updating")}` : ""}</span>
        <span className="flex gap-2">
          <button type="button" onClick={() => setShowSource((v) => !v)}>
            {showSource ? t("chat:render.showFigure") : t("chat:render.showSource")}
          </button>
          <button type="button" onClick={() => copy(code)} aria-label={t("chat:render.copyCode")}>
            {copied ? t("chat:render.copied") : t("chat:render.copy")}
          </button>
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
    </div>
  );
}

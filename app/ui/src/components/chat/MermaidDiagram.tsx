// A diagram from its text, drawn by the diagram renderer (loaded on first use) in its strict
// security level, and shown as an image so it stays apart from the page.

import { Download } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { paletteSignature, readPalette, type ThemePalette } from "@/lib/chat/palette";
import { useThemeStore } from "@/stores/themeStore";
import { CodeBlock } from "./CodeBlock";
import { useCopy } from "./useCopy";
import { diagramTooLarge, MAX_DIAGRAM_LINKS, saveSvg, svgDataUrl } from "./figureImage";

const RENDER_DELAY_MS = 300;
const LIGHT_SERIES = ["#0097a7", "#d81b60", "#8e24aa", "#ef6c00", "#388e3c", "#3f51b5"];
const DARK_SERIES = ["#00e5ff", "#ff4081", "#e040fb", "#ffca28", "#66bb6a", "#8c9eff"];

type MermaidApi = typeof import("mermaid").default;
let mermaidPromise: Promise<MermaidApi> | null = null;
let initialisedFor = "";

function mix(color: string, background: string, amount: number): string {
  const parse = (h: string) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
  const a = parse(color);
  const b = parse(background);
  return `#${a
    .map((v, i) =>
      Math.round(v * amount + b[i] * (1 - amount))
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;
}

function themeVariables(p: ThemePalette): Record<string, string> {
  const css = getComputedStyle(document.documentElement).getPropertyValue("--card").trim();
  const hexBg = /^#[0-9a-f]{6}$/i.test(css) ? css : p.isDark ? "#1c1c1c" : "#ffffff";
  const series = p.series.length === 6 ? p.series : p.isDark ? DARK_SERIES : LIGHT_SERIES;
  const amount = p.isDark ? 0.24 : 0.14;
  const fill = (i: number) => mix(series[i % 6], hexBg, amount);
  const vars: Record<string, string> = {
    background: hexBg,
    primaryColor: fill(0),
    primaryBorderColor: series[0],
    primaryTextColor: p.fg,
    secondaryColor: fill(1),
    secondaryBorderColor: series[1],
    tertiaryColor: fill(2),
    tertiaryBorderColor: series[2],
    textColor: p.fg,
    titleColor: p.fg,
    labelTextColor: p.fg,
    lineColor: p.muted,
    noteBkgColor: fill(3),
    noteBorderColor: series[3],
    actorBkg: fill(0),
    actorBorder: series[0],
    sectionBkgColor: fill(4),
  };
  for (let i = 1; i <= 12; i++) vars[`pie${i}`] = series[(i - 1) % 6];
  for (let i = 0; i < 12; i++) vars[`cScale${i}`] = series[i % 6];
  for (let i = 0; i < 8; i++) vars[`git${i}`] = series[i % 6];
  return vars;
}

async function renderer(palette: ThemePalette): Promise<MermaidApi> {
  mermaidPromise ??= import("mermaid").then((m) => m.default);
  const mermaid = await mermaidPromise;
  const signature = paletteSignature(palette);
  if (initialisedFor !== signature) {
    mermaid.initialize({
      startOnLoad: false,
      theme: "base",
      themeVariables: themeVariables(palette),
      securityLevel: "strict",
      // The renderer's own count of edges, after parsing, catches links the source check cannot
      // see (one "a & b & c --> d & e" line makes six).
      maxEdges: MAX_DIAGRAM_LINKS,
      fontFamily: "ui-sans-serif, system-ui, sans-serif",
      // Labels as SVG text: the drawing is shown as an image, where HTML labels would not draw.
      htmlLabels: false,
      flowchart: { useMaxWidth: true, htmlLabels: false },
      sequence: { useMaxWidth: true },
      mindmap: { useMaxWidth: true, padding: 10 },
    });
    initialisedFor = signature;
  }
  return mermaid;
}

export function MermaidDiagram({ code, flat: _flat = false }: { code: string; flat?: boolean }) {
  const { t } = useTranslation();
  const blockId = useId().replace(/[^a-zA-Z0-9]/g, "");
  const theme = useThemeStore((s) => s.resolved);
  const [svg, setSvg] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [rendering, setRendering] = useState(true);
  const [retry, setRetry] = useState(0);
  const [copied, copy] = useCopy();
  const latest = useRef(0);

  useEffect(() => {
    const run = ++latest.current;
    const timer = window.setTimeout(async () => {
      setRendering(true);
      const elementId = `mermaid-${blockId}${retry}${Date.now()}`;
      try {
        const tooLarge = diagramTooLarge(code);
        if (tooLarge) throw new Error(tooLarge);
        const mermaid = await renderer(readPalette());
        const out = await mermaid.render(elementId, code);
        if (run !== latest.current) return;
        setSvg(out.svg);
        setError(null);
      } catch (e) {
        document.getElementById(elementId)?.remove();
        document.getElementById(`d${elementId}`)?.remove();
        if (run !== latest.current) return;
        setError(e instanceof Error ? e.message : String(e));
      } finally {
        if (run === latest.current) setRendering(false);
      }
    }, RENDER_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [code, theme, retry, blockId]);

  return (
    <div className="my-2 rounded-md border" data-mermaid>
      <div className="flex items-center justify-between bg-muted px-3 py-1 text-xs text-muted-foreground">
        <span>mermaid{rendering && svg ? ` · ${t("chat:render.updating")}` : ""}</span>
        <span className="flex items-center gap-2">
          <button type="button" onClick={() => copy(code)} aria-label={t("chat:render.copyCode")}>
            {copied ? t("chat:render.copied") : t("chat:render.copy")}
          </button>
          {svg && (
            <button
              type="button"
              onClick={() => void saveSvg(svg, "mermaid-diagram.svg", "Failed to save diagram:")}
              aria-label={t("chat:render.downloadSvg")}
              title={t("chat:render.downloadSvg")}
            >
              <Download className="size-3.5" />
            </button>
          )}
        </span>
      </div>
      <div className="flex justify-center p-3">
        {svg ? (
          <img src={svgDataUrl(svg)} alt="mermaid diagram" className="max-h-[60vh] max-w-full" data-mermaid-image />
        ) : error && !rendering ? (
          <div className="w-full text-sm">
            <p className="text-destructive">{t("chat:render.diagramFailed")}</p>
            <p className="text-xs text-muted-foreground">{error}</p>
            <button type="button" className="mt-1 text-xs underline" onClick={() => setRetry((n) => n + 1)}>
              {t("chat:render.retry")}
            </button>
            <details className="mt-1">
              <summary className="cursor-pointer text-xs">{t("chat:render.showSourceCode")}</summary>
              <CodeBlock language="mermaid" code={code} flat />
            </details>
          </div>
        ) : (
          <span className="text-sm text-muted-foreground">{t("chat:render.renderingDiagram")}</span>
        )}
      </div>
    </div>
  );
}

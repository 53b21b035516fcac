// The theme's colours as hex texts, for figures and diagrams drawn outside the page's styles.

import type { SvgPaletteInput } from "@/lib/contract.gen";

// The palette a figure's preparation takes, always with its series.
export type ThemePalette = SvgPaletteInput & { series: string[] };

const FALLBACK = {
  fg: "#1a1a1a",
  muted: "#737373",
  border: "#e5e5e5",
  surface: "#f5f5f5",
  accent: "#1a1a1a",
  success: "#16a34a",
  warning: "#d97706",
  error: "#dc2626",
};

const VARS: [keyof typeof FALLBACK, string][] = [
  ["fg", "--foreground"],
  ["muted", "--muted-foreground"],
  ["border", "--border"],
  ["surface", "--muted"],
  ["accent", "--primary"],
  ["success", "--success"],
  ["warning", "--warning"],
  ["error", "--destructive"],
];

let canvasCtx: CanvasRenderingContext2D | null | undefined;

/** A CSS colour as "#rrggbb", or null when it is missing or transparent. */
export function toHex(value: string): string | null {
  const v = value.trim();
  if (!v) return null;
  if (/^#[0-9a-f]{6}$/i.test(v)) return v.toLowerCase();
  if (canvasCtx === undefined) {
    try {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 1;
      canvasCtx = canvas.getContext("2d", { willReadFrequently: true });
    } catch {
      canvasCtx = null;
    }
  }
  if (!canvasCtx) return null;
  canvasCtx.clearRect(0, 0, 1, 1);
  canvasCtx.fillStyle = "#000000";
  canvasCtx.fillStyle = v;
  canvasCtx.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = canvasCtx.getImageData(0, 0, 1, 1).data;
  if (a === 0) return null;
  return `#${[r, g, b].map((n) => n.toString(16).padStart(2, "0")).join("")}`;
}

let cache: { key: string; palette: ThemePalette } | null = null;

export function readPalette(): ThemePalette {
  const root = document.documentElement;
  const key = [root.className, root.getAttribute("style") ?? "", root.getAttribute("data-theme") ?? ""].join("|");
  if (cache?.key === key) return cache.palette;
  const css = getComputedStyle(root);
  const palette = { ...FALLBACK } as ThemePalette;
  for (const [field, name] of VARS) {
    const hex = toHex(css.getPropertyValue(name));
    if (hex) (palette as unknown as Record<string, string>)[field] = hex;
  }
  const series = [1, 2, 3, 4, 5, 6].map((n) => toHex(css.getPropertyValue(`--chart-${n}`)));
  palette.series = series.every(Boolean) ? (series as string[]) : [];
  palette.isDark = root.classList.contains("dark");
  cache = { key, palette };
  return palette;
}

export function paletteSignature(p: ThemePalette): string {
  return [p.fg, p.muted, p.border, p.surface, p.accent, p.success, p.warning, p.error, ...p.series, p.isDark].join("|");
}

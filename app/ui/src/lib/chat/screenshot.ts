// Messages as a PNG image: the elements are drawn at twice their size on the theme's background,
// stacked and centred, with a footer band naming the product, and saved where the user chooses.

import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { exportFileName } from "./actions";

export const SHOT = { padding: 24, pixelRatio: 2, footer: 40 } as const;
const PRODUCT = "LumaDrift";
const WEB_ADDRESS = "lumadrift.app";

export const themeBackground = (dark: boolean) => (dark ? "#09090b" : "#ffffff");

/** Where each capture goes on the shared canvas (device pixels): centred, stacked, padded. */
export function layoutCaptures(sizes: { width: number; height: number }[]): {
  width: number;
  height: number;
  positions: { x: number; y: number }[];
} {
  const pad = SHOT.padding * SHOT.pixelRatio;
  const inner = Math.max(0, ...sizes.map((s) => s.width));
  const width = inner + 2 * pad;
  const positions: { x: number; y: number }[] = [];
  let y = pad;
  for (const s of sizes) {
    positions.push({ x: Math.round((width - s.width) / 2), y });
    y += s.height + pad;
  }
  return { width, height: y + SHOT.footer * SHOT.pixelRatio, positions };
}

const mimeOf = (path: string) => {
  const ext = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
  return ext === "jpg" || ext === "jpeg" ? "image/jpeg" : `image/${ext}`;
};

/** Stored images are swapped for their data and lazily laid-out messages forced visible; undone after. */
async function prepare(elements: HTMLElement[]): Promise<() => void> {
  const undo: (() => void)[] = [];
  for (const root of elements) {
    for (const img of root.querySelectorAll<HTMLImageElement>("img[data-storage-path]")) {
      const path = img.dataset.storagePath as string;
      try {
        const data = await invoke("read_image_base64", { storagePath: path });
        const before = img.src;
        img.src = `data:${mimeOf(path)};base64,${data}`;
        undo.push(() => (img.src = before));
      } catch (e) {
        logger.warn("Failed to read a stored image for the screenshot:", errorMessage(e));
      }
    }
    for (const el of [root, ...root.querySelectorAll<HTMLElement>("[data-message-id]")]) {
      const before = el.style.contentVisibility;
      el.style.contentVisibility = "visible";
      undo.push(() => (el.style.contentVisibility = before));
    }
  }
  await new Promise((r) => requestAnimationFrame(() => r(null)));
  return () => undo.forEach((f) => f());
}

function loadImage(src: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

async function drawFooter(ctx: CanvasRenderingContext2D, width: number, top: number, dark: boolean) {
  const r = SHOT.pixelRatio;
  ctx.fillStyle = themeBackground(dark);
  ctx.fillRect(0, top, width, SHOT.footer * r);
  ctx.fillStyle = dark ? "#27272a" : "#e4e4e7";
  ctx.fillRect(0, top, width, r);
  const name = `${PRODUCT}`;
  const rest = ` · ${WEB_ADDRESS}`;
  ctx.textBaseline = "middle";
  ctx.font = `600 ${12 * r}px ui-sans-serif, system-ui, sans-serif`;
  const nameWidth = ctx.measureText(name).width;
  ctx.font = `400 ${12 * r}px ui-sans-serif, system-ui, sans-serif`;
  const restWidth = ctx.measureText(rest).width;
  const icon = 16 * r;
  const gap = 6 * r;
  let x = (width - (icon + gap + nameWidth + restWidth)) / 2;
  const mid = top + (SHOT.footer * r) / 2;
  const logo = await loadImage("/lumadrift-icon.png");
  if (logo) ctx.drawImage(logo, x, mid - icon / 2, icon, icon);
  x += icon + gap;
  ctx.fillStyle = dark ? "#fafafa" : "#09090b";
  ctx.font = `600 ${12 * r}px ui-sans-serif, system-ui, sans-serif`;
  ctx.fillText(name, x, mid);
  ctx.fillStyle = dark ? "#a1a1aa" : "#71717a";
  ctx.font = `400 ${12 * r}px ui-sans-serif, system-ui, sans-serif`;
  ctx.fillText(rest, x + nameWidth, mid);
}

/** Draws the elements into one PNG (as bytes). */
export async function captureElements(elements: HTMLElement[]): Promise<Uint8Array> {
  const { toCanvas } = await import("html-to-image");
  const dark = document.documentElement.classList.contains("dark");
  const background = themeBackground(dark);
  const restore = await prepare(elements);
  try {
    const shots: HTMLCanvasElement[] = [];
    for (const el of elements) {
      shots.push(
        await toCanvas(el, {
          pixelRatio: SHOT.pixelRatio,
          backgroundColor: background,
          filter: (node) => !(node instanceof HTMLElement && node.hasAttribute("data-screenshot-exclude")),
        }),
      );
    }
    const layout = layoutCaptures(shots.map((c) => ({ width: c.width, height: c.height })));
    const canvas = document.createElement("canvas");
    canvas.width = layout.width;
    canvas.height = layout.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("no drawing context");
    ctx.fillStyle = background;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    shots.forEach((s, i) => ctx.drawImage(s, layout.positions[i].x, layout.positions[i].y));
    await drawFooter(ctx, canvas.width, layout.height - SHOT.footer * SHOT.pixelRatio, dark);
    const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, "image/png"));
    if (!blob) throw new Error("the image could not be encoded");
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    restore();
  }
}

/** Asks where to save the PNG and writes it; false when the user cancelled. */
export async function savePng(bytes: Uint8Array): Promise<boolean> {
  const path = await invoke("plugin:dialog|save", {
    options: { defaultPath: exportFileName("png"), filters: [{ name: "PNG Image", extensions: ["png"] }] },
  });
  if (typeof path !== "string" || !path) return false;
  await invoke("plugin:fs|write_file", { path, contents: Array.from(bytes) });
  return true;
}

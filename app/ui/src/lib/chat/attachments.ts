// Classifying, size-checking and fitting the files a user attaches to a message.

import { invoke } from "@/lib/bridge";

export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "bmp"];
const IMAGE_MIME: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
};
const OFFICE = ["docx", "docm", "xlsx", "xlsm", "pptx", "pptm"];
const VIDEO = ["mp4", "mov", "m4v", "webm", "mkv", "avi"];
const DOC_MIME: Record<string, string> = {
  md: "text/markdown",
  txt: "text/plain",
  ini: "text/plain",
  json: "application/json",
  js: "text/javascript",
  jsx: "text/javascript",
  ts: "text/typescript",
  tsx: "text/typescript",
  py: "text/x-python",
  rs: "text/x-rust",
  go: "text/x-go",
  java: "text/x-java",
  c: "text/x-c",
  h: "text/x-c",
  cpp: "text/x-c++",
  css: "text/css",
  html: "text/html",
  xml: "text/xml",
  yaml: "text/yaml",
  yml: "text/yaml",
  toml: "text/toml",
  sh: "text/x-shellscript",
  bash: "text/x-shellscript",
  zsh: "text/x-shellscript",
  sql: "text/x-sql",
  csv: "text/csv",
  tsv: "text/tab-separated-values",
  pdf: "application/pdf",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  docm: "application/vnd.ms-word.document.macroEnabled.12",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  xlsm: "application/vnd.ms-excel.sheet.macroEnabled.12",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  pptm: "application/vnd.ms-powerpoint.presentation.macroEnabled.12",
  mp4: "video/mp4",
  mov: "video/quicktime",
  m4v: "video/x-m4v",
  webm: "video/webm",
  mkv: "video/x-matroska",
  avi: "video/x-msvideo",
};
export const DOCUMENT_EXTENSIONS = Object.keys(DOC_MIME);

const MiB = 1024 * 1024;

export type AttachmentKind = "image" | "document" | "unsupported";

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function classify(name: string, mimeType?: string): AttachmentKind {
  const ext = extensionOf(name);
  if (IMAGE_EXTENSIONS.includes(ext)) return "image";
  if (ext in DOC_MIME) return "document";
  if (mimeType?.startsWith("image/")) return "image";
  if (mimeType === "application/pdf") return "document";
  return "unsupported";
}

export function imageMime(name: string): string {
  return IMAGE_MIME[extensionOf(name)] ?? "image/png";
}

export function documentMime(name: string): string {
  return DOC_MIME[extensionOf(name)] ?? "text/plain";
}

export const isOffice = (name: string) => OFFICE.includes(extensionOf(name));
export const isVideo = (name: string) => VIDEO.includes(extensionOf(name));

/** The size limit in bytes of a file, by its kind. */
export function sizeLimit(name: string, kind: AttachmentKind): number {
  if (kind === "image") return 50 * MiB;
  if (isVideo(name)) return 100 * MiB;
  if (isOffice(name) || extensionOf(name) === "pdf") return 50 * MiB;
  return 10 * MiB;
}

/** Bytes as " B" below 1,024, else KB or MB with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < MiB) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / MiB).toFixed(1)} MB`;
}

export const FIT = {
  maxSide: 2000,
  maxBase64: 5 * MiB,
  accepted: ["image/png", "image/jpeg", "image/gif", "image/webp"],
  qualities: [0.85, 0.7, 0.55, 0.4],
  shrink: 0.75,
  minSide: 200,
};

export const base64Length = (bytes: number) => Math.ceil(bytes / 3) * 4;

/** The base64 payload of a data URL; null for any other address. */
export const dataUrlPayload = (src: string): string | null =>
  src.startsWith("data:") && src.includes(",") ? src.slice(src.indexOf(",") + 1) : null;

/** Whether an image can be sent as it is. */
export function fitsUnchanged(mimeType: string, width: number, height: number, bytes: number): boolean {
  return (
    FIT.accepted.includes(mimeType) && Math.max(width, height) <= FIT.maxSide && base64Length(bytes) <= FIT.maxBase64
  );
}

/** The sequence of longest sides tried when an image must be re-encoded. */
export function fittingSides(longest: number): number[] {
  const out: number[] = [];
  let side = Math.min(longest, FIT.maxSide);
  while (side >= FIT.minSide) {
    out.push(side);
    side = Math.floor(side * FIT.shrink);
  }
  return out;
}

function loadImage(dataUrl: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("decode failed"));
    img.src = dataUrl;
  });
}

/**
 * Draws an SVG that the core has sanitised and bounded as figures are, at its size within the
 * providers' limits, as PNG (JPEG when the PNG is too large). Providers take no SVG.
 */
async function rasterizeSvg(dataUrl: string, w: number, h: number): Promise<{ dataUrl: string; mimeType: string }> {
  const img = await loadImage(dataUrl);
  const longest = Math.max(w, h, 1);
  const within = (url: string) => url.length - url.indexOf(",") - 1 <= FIT.maxBase64;
  // A drawing smaller than the smallest side tried is drawn at its own size.
  const sides = longest < FIT.minSide ? [longest] : fittingSides(longest);
  for (const side of sides) {
    const scale = side / longest;
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(w * scale));
    canvas.height = Math.max(1, Math.round(h * scale));
    const ctx = canvas.getContext("2d");
    if (!ctx) break;
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    const png = canvas.toDataURL("image/png");
    if (within(png)) return { dataUrl: png, mimeType: "image/png" };
    ctx.globalCompositeOperation = "destination-over";
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    for (const q of FIT.qualities) {
      const jpeg = canvas.toDataURL("image/jpeg", q);
      if (within(jpeg)) return { dataUrl: jpeg, mimeType: "image/jpeg" };
    }
  }
  throw new Error("the drawing could not be fitted within the providers' limits");
}

/**
 * Fits an image (its Base64 bytes) to the providers' limits. The page never decodes what it was
 * given: the core reads the image's declared size and kind first and fits it, or refuses it with the
 * text the error carries; an SVG comes back sanitised and bounded, and only that is drawn here.
 */
export async function fitImage(base64: string, mimeType: string): Promise<{ dataUrl: string; mimeType: string }> {
  const fitted = await invoke("fit_composer_image", { base64, mimeType });
  const dataUrl = `data:${fitted.mimeType};base64,${fitted.base64}`;
  if (fitted.mimeType !== "image/svg+xml") return { dataUrl, mimeType: fitted.mimeType };
  return rasterizeSvg(dataUrl, fitted.width, fitted.height);
}

/** "clipboard-" names for pasted images without a useful name. */
export function pastedImageName(name: string, mimeType: string, now = Date.now()): string {
  if (name && name !== "image.png" && name !== "blob") return name;
  return `clipboard-${now}.${mimeType.split("/")[1] || "png"}`;
}

export function attachmentId(type: "file" | "image"): string {
  return `${type}-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
}

/** Mention candidates ranked for a query: name prefix, name, path, letters in order. */
export function rankMentions(paths: string[], query: string, limit = 50): string[] {
  const q = query.toLowerCase();
  const rank = (path: string): number => {
    const p = path.toLowerCase();
    const name = p.slice(p.lastIndexOf("/") + 1);
    if (name.startsWith(q)) return 0;
    if (name.includes(q)) return 1;
    if (p.includes(q)) return 2;
    let i = 0;
    for (const ch of p) if (ch === q[i]) i++;
    return i === q.length ? 3 : -1;
  };
  return paths
    .map((p) => ({ p, r: rank(p) }))
    .filter((x) => x.r >= 0)
    .sort((a, b) => a.r - b.r || a.p.length - b.p.length || (a.p < b.p ? -1 : a.p > b.p ? 1 : 0))
    .slice(0, limit)
    .map((x) => x.p);
}

/** The "@" mention being typed before the caret: its start and query, or null. */
export function activeMention(text: string, caret: number): { start: number; query: string } | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf("@");
  if (at < 0) return null;
  if (at > 0 && !/\s/.test(before[at - 1])) return null;
  const query = before.slice(at + 1);
  if (/\s/.test(query)) return null;
  return { start: at, query };
}

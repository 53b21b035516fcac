// Reading files into composer attachments, the same way for the file dialogs, paste, drop and "@"
// mentions. A file's size is checked against its kind's limit before any of it is read, so a huge
// file is refused without being loaded. Office files and videos travel as their raw bytes (the core
// extracts or inspects them), a PDF as its bytes plus its text layer, and only text documents are
// read as text: reading a binary file as UTF-8 fails or garbles it.

import { toast } from "sonner";
import i18n, { type TranslationKey } from "@/i18n";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import {
  attachmentId,
  classify,
  dataUrlPayload,
  documentMime,
  extensionOf,
  fitImage,
  formatSize,
  imageMime,
  isOffice,
  isVideo,
  pastedImageName,
  sizeLimit,
} from "./attachments";
import type { ComposerAttachment } from "./sendRequest";

const t = (key: TranslationKey, opts?: Record<string, unknown>): string =>
  (i18n.t as (k: string, o?: Record<string, unknown>) => string)(key, opts);

/** Where a file's bytes come from: a path the core reads, or a file handed to the page. */
export interface AttachmentSource {
  /** The name the attachment carries (a mention keeps its relative path). */
  name: string;
  /** A MIME type the page was given with the file (pasted files), if any. */
  mimeHint?: string;
  size(): Promise<number>;
  base64(): Promise<string>;
  text(): Promise<string>;
  pdfText(base64: string): Promise<string>;
}

export function pathSource(path: string, name = path.slice(path.lastIndexOf("/") + 1)): AttachmentSource {
  return {
    name,
    size: async () => Number(await invoke("get_path_file_size", { path })),
    base64: async () => String(await invoke("read_file_as_base64", { path })),
    text: async () => String(await invoke("read_text_file_from_path", { path })),
    pdfText: async () => String((await invoke("extract_pdf_text_from_path", { path })) ?? ""),
  };
}

function readBlob(file: Blob, as: "text" | "dataUrl"): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error ?? new Error("read failed"));
    if (as === "text") r.readAsText(file);
    else r.readAsDataURL(file);
  });
}

/** A pasted or dropped file. A PDF pasted without a name gets a "clipboard-" one. */
export function blobSource(file: File, now = Date.now()): AttachmentSource {
  const name =
    !file.name && file.type === "application/pdf"
      ? `clipboard-${now}-${Math.random().toString(36).slice(2, 8)}.pdf`
      : file.name;
  return {
    name,
    mimeHint: file.type,
    size: async () => file.size,
    base64: async () => dataUrlPayload(await readBlob(file, "dataUrl")) ?? "",
    text: () => readBlob(file, "text"),
    pdfText: async (base64) => String((await invoke("extract_pdf_text_from_base64", { base64 })) ?? ""),
  };
}

export interface Rejection {
  name: string;
  reason: "tooLarge" | "unsupported";
  size: number;
  limit: number;
}

export type ReadOutcome =
  | { attachment: ComposerAttachment }
  | { rejection: Rejection }
  | { skippedImage: true }
  | { failed: { name: string; image: boolean; error: unknown } };

/** A PDF whose text layer has hardly any text is probably scanned, which the user is told. */
function warnIfScanned(name: string, text: string) {
  if (text.replace(/\s/g, "").length < 50) {
    toast.info(t("messages:pdfScanned", { file: name }), { description: t("messages:pdfScannedHint") });
  }
}

/** Reads one file: classify, check its size, then read it the way its kind travels. */
export async function readAttachment(source: AttachmentSource, canSeeImages: boolean): Promise<ReadOutcome> {
  const { name } = source;
  const kind = classify(name, source.mimeHint);
  if (kind === "unsupported") return { rejection: { name, reason: "unsupported", size: 0, limit: 0 } };
  try {
    const size = await source.size();
    const limit = sizeLimit(name, kind);
    if (size > limit) return { rejection: { name, reason: "tooLarge", size, limit } };
    if (kind === "image") {
      if (!canSeeImages) return { skippedImage: true };
      const mime = source.mimeHint?.startsWith("image/") ? source.mimeHint : imageMime(name);
      const fitted = await fitImage(await source.base64(), mime);
      return {
        attachment: {
          id: attachmentId("image"),
          type: "image",
          name: source.mimeHint ? pastedImageName(name, fitted.mimeType) : name,
          base64: fitted.dataUrl,
          mimeType: fitted.mimeType,
          size,
        },
      };
    }
    const mime =
      source.mimeHint === "application/pdf" || extensionOf(name) === "pdf" ? "application/pdf" : documentMime(name);
    const file = { id: attachmentId("file"), type: "file" as const, name, mimeType: mime, size };
    if (isOffice(name) || isVideo(name)) {
      return { attachment: { ...file, content: "", base64: await source.base64() } };
    }
    if (mime === "application/pdf") {
      const base64 = await source.base64();
      const content = await source.pdfText(base64);
      warnIfScanned(name, content);
      return { attachment: { ...file, content, base64 } };
    }
    return { attachment: { ...file, content: await source.text() } };
  } catch (error) {
    return { failed: { name, image: kind === "image", error } };
  }
}

/** Shows the refusals of one batch together: one by name, several by count. */
export function reportRejections(rejected: Rejection[]) {
  if (rejected.length === 1) {
    const r = rejected[0];
    if (r.reason === "tooLarge") {
      toast.error(t("messages:fileTooLarge", { file: r.name, size: formatSize(r.size), limit: formatSize(r.limit) }), {
        description: t("messages:fileTooLargeHint"),
      });
    } else {
      toast.error(t("messages:unsupportedFileFormat", { file: r.name }), {
        description: `${t("messages:supportedFormats")} ${t("messages:unsupportedFileHint")}`,
      });
    }
  } else if (rejected.length > 1) {
    toast.error(t("messages:unsupportedFilesCount", { count: rejected.length }), {
      description: `${t("messages:includingFiles", {
        files: rejected
          .slice(0, 3)
          .map((r) => r.name)
          .join(", "),
        more: rejected.length > 3 ? "..." : "",
      })} ${t("messages:unsupportedFileHint")}`,
    });
  }
}

/**
 * Reads a batch of files in order and reports what could not be attached: read failures one by
 * one, skipped images and refusals once for the batch. Gives the attachments that were read.
 */
export async function readAttachments(
  sources: AttachmentSource[],
  canSeeImages: boolean,
): Promise<ComposerAttachment[]> {
  const out: ComposerAttachment[] = [];
  const rejected: Rejection[] = [];
  let skippedImages = 0;
  for (const source of sources) {
    const outcome = await readAttachment(source, canSeeImages);
    if ("attachment" in outcome) out.push(outcome.attachment);
    else if ("rejection" in outcome) rejected.push(outcome.rejection);
    else if ("skippedImage" in outcome) skippedImages++;
    else {
      const { name, image, error } = outcome.failed;
      toast.error(t(image ? "messages:failedToReadImage" : "messages:failedToReadFile", { file: name }), {
        description: errorMessage(error),
      });
    }
  }
  if (skippedImages > 0) {
    toast.warning(t("messages:imageNotSupportedByModel"), {
      description: t("messages:imagesSkipped", { count: skippedImages }),
    });
  }
  reportRejections(rejected);
  return out;
}

/**
 * The attachment a picked "@" mention adds: the file joined to the working directory, read like
 * any other. Unsupported files, and images when no model can see them, are only mentioned.
 */
export async function readMention(
  workingDirectory: string,
  relative: string,
  canSeeImages: boolean,
): Promise<ComposerAttachment | null> {
  const kind = classify(relative);
  if (kind === "unsupported" || (kind === "image" && !canSeeImages)) return null;
  const sep = workingDirectory.includes("\\") && !workingDirectory.includes("/") ? "\\" : "/";
  const full = workingDirectory.endsWith(sep) ? workingDirectory + relative : `${workingDirectory}${sep}${relative}`;
  const [read] = await readAttachments([pathSource(full, relative)], canSeeImages);
  return read ?? null;
}

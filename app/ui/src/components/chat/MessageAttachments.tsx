// The files attached to a message: chips under a user message, and under a reply the images the
// turn generated as thumbnails with any other stored file as a chip. Both open the image viewer
// over the message's images, or the file preview.

import { File as FileIcon, FileText, Image as ImageIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import i18n from "@/i18n";
import { convertFileSrc, invoke } from "@/lib/bridge";
import { formatSize } from "@/lib/chat/attachments";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { cn } from "@/lib/utils";
import { useBlobState } from "@/stores/blobStore";
import type { LocalAttachment, StoredAttachment } from "@/stores/messageStore";
import { FilePreview, type PreviewFile } from "./FilePreview";
import { ImageViewer, type ViewerImage } from "./ImageViewer";

type Chip = LocalAttachment | StoredAttachment;
const chipName = (a: Chip) => ("name" in a ? String(a.name) : (a.file_name ?? ""));
const chipMime = (a: Chip) => ("mimeType" in a ? String(a.mimeType) : (a.mime_type ?? ""));
const chipSize = (a: Chip) => ("size" in a ? Number(a.size) : (a.file_size ?? null));
const isImage = (a: Chip) => chipMime(a).startsWith("image/");

/** A displayable address of a stored file, through the shell's file source. */
async function storedPathSource(storagePath: string | null | undefined): Promise<string> {
  if (!storagePath) throw new Error("no stored file");
  const path = await invoke("get_attachment_url", { storagePath });
  return convertFileSrc(path);
}

/** A displayable address of an attachment: its preview data, or the stored file. */
function chipSource(a: Chip): Promise<string> {
  const local = a as LocalAttachment;
  if (local.dataUrl) return Promise.resolve(local.dataUrl);
  return storedPathSource(((local.stored ?? a) as StoredAttachment).storage_path);
}

/** The stored file of an attachment, unless the page holds its data (a local preview). */
function storagePathOf(a: Chip): string | null {
  const local = a as LocalAttachment;
  if (local.dataUrl) return null;
  return ((local.stored ?? a) as StoredAttachment).storage_path ?? null;
}

function previewOf(a: Chip): PreviewFile {
  const local = a as LocalAttachment;
  const stored = (local.stored ?? a) as StoredAttachment;
  return {
    name: chipName(a),
    mimeType: chipMime(a),
    size: local.size ?? stored.file_size ?? 0,
    content: local.content,
    base64: local.base64,
    storagePath: stored.storage_path ?? null,
  };
}

/** The image viewer over a message's images, opened at one of them. */
function useImageViewer(images: Chip[]) {
  const [viewer, setViewer] = useState<{ images: ViewerImage[]; start: number } | null>(null);
  const open = async (a: Chip) => {
    try {
      const sources = await Promise.all(
        images.map(async (i) => ({ src: await chipSource(i), name: chipName(i), storagePath: storagePathOf(i) })),
      );
      setViewer({ images: sources, start: Math.max(0, images.indexOf(a)) });
    } catch (e) {
      logger.error("Failed to open image:", errorMessage(e));
      toast.error(i18n.t("chat:render.imageFailed"));
    }
  };
  const element = viewer && <ImageViewer images={viewer.images} start={viewer.start} onClose={() => setViewer(null)} />;
  return { open, element };
}

function ChipIcon({ mime }: { mime: string }) {
  if (mime.startsWith("image/")) return <ImageIcon className="size-3" />;
  if (mime.startsWith("text/")) return <FileText className="size-3" />;
  return <FileIcon className="size-3" />;
}

/** The content hash of a stored attachment's file (local previews have none). */
function contentHashOf(a: Chip): string | null {
  const stored = ((a as LocalAttachment).stored ?? a) as StoredAttachment;
  return typeof stored.content_hash === "string" ? stored.content_hash : null;
}

function AttachmentChip({ chip, onOpen }: { chip: Chip; onOpen(): void }) {
  const { t } = useTranslation();
  const blob = useBlobState(contentHashOf(chip));
  const dataUrl = "dataUrl" in chip ? (chip as LocalAttachment).dataUrl : undefined;
  const size = chipSize(chip);
  const gone = blob === "gone";
  return (
    <button
      type="button"
      onClick={onOpen}
      disabled={gone}
      className="inline-flex items-center gap-1 rounded border px-2 py-0.5 text-xs enabled:hover:bg-muted disabled:opacity-60"
      data-attachment-chip
      data-blob={blob ?? ""}
    >
      {dataUrl ? (
        <img src={dataUrl} alt="" className="size-5 rounded object-cover" />
      ) : (
        <ChipIcon mime={chipMime(chip)} />
      )}
      {chipName(chip)}
      {size !== null && <span className="text-muted-foreground">{formatSize(size)}</span>}
      {gone && <span className="text-muted-foreground">({t("attachments:attachmentUnavailable")})</span>}
      {blob === "missing" && <span className="text-muted-foreground">({t("attachments:downloadingAttachment")})</span>}
    </button>
  );
}

function ChipRow({ shown, images, align }: { shown: Chip[]; images: Chip[]; align: "start" | "end" }) {
  const viewer = useImageViewer(images);
  const [preview, setPreview] = useState<PreviewFile | null>(null);
  return (
    <div className={cn("mt-1 flex flex-wrap gap-1", align === "end" && "justify-end")} data-attachment-chips>
      {shown.map((a) => (
        <AttachmentChip
          key={a.id}
          chip={a}
          onOpen={() => (isImage(a) ? void viewer.open(a) : setPreview(previewOf(a)))}
        />
      ))}
      {viewer.element}
      {preview && <FilePreview file={preview} onClose={() => setPreview(null)} />}
    </div>
  );
}

/** A user message's files: the stored ones, or its local previews while more of those exist. */
export function AttachmentChips({
  stored,
  local,
}: {
  stored: StoredAttachment[];
  local: LocalAttachment[] | undefined;
}) {
  const shown: Chip[] = local && local.length > stored.length ? local : stored;
  if (!shown.length) return null;
  return <ChipRow shown={shown} images={shown.filter(isImage)} align="end" />;
}

function StoredThumbnail({ image, onOpen }: { image: StoredAttachment; onOpen: () => void }) {
  const [src, setSrc] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const storagePath = image.storage_path;
  useEffect(() => {
    let cancelled = false;
    storedPathSource(storagePath)
      .then((s) => !cancelled && setSrc(s))
      .catch((e) => {
        logger.warn("Failed to resolve a stored image:", errorMessage(e));
        if (!cancelled) setFailed(true);
      });
    return () => {
      cancelled = true;
    };
  }, [storagePath]);
  const name = image.file_name ?? "";
  return (
    <button type="button" onClick={onOpen} title={name} data-reply-image={name}>
      {failed ? (
        <span className="flex size-32 items-center justify-center rounded border p-2 text-center text-xs text-muted-foreground">
          {i18n.t("chat:render.imageFailed")}
        </span>
      ) : (
        src && (
          <img
            src={src}
            alt={name}
            data-storage-path={storagePath ?? undefined}
            className="size-32 rounded object-cover"
          />
        )
      )}
    </button>
  );
}

/** A reply's stored files: its generated images as thumbnails, other files as chips. */
export function ReplyAttachments({ attachments }: { attachments: StoredAttachment[] }) {
  const images = attachments.filter(isImage);
  const files = attachments.filter((a) => !isImage(a));
  const viewer = useImageViewer(images);
  if (attachments.length === 0) return null;
  return (
    <div data-reply-attachments>
      {images.length > 0 && (
        <div className="mt-2 flex flex-wrap gap-2">
          {images.map((a) => (
            <StoredThumbnail key={a.id} image={a} onOpen={() => void viewer.open(a)} />
          ))}
          {viewer.element}
        </div>
      )}
      {files.length > 0 && <ChipRow shown={files} images={[]} align="start" />}
    </div>
  );
}

/** The first generated image of a reply, which its copy action copies instead of the text. */
export function firstStoredImage(attachments: StoredAttachment[] | undefined): StoredAttachment | null {
  return attachments?.find((a) => isImage(a) && a.storage_path) ?? null;
}

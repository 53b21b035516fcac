// Full-window viewer over a message's images: arrows move between them, Escape closes.

import { Check, ChevronLeft, ChevronRight, Copy, Download, X } from "lucide-react";
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { copyImage, saveImage, type ImageSource } from "@/lib/chat/imageActions";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { useCopy } from "./useCopy";

export type ViewerImage = ImageSource;

export function ImageViewer({ images, start, onClose }: { images: ViewerImage[]; start: number; onClose: () => void }) {
  const { t } = useTranslation();
  const [index, setIndex] = useState(start);
  // Which images could not be shown; one broken image leaves the others viewable.
  const [failed, setFailed] = useState<Record<number, boolean>>({});
  const [copied, copy] = useCopy();
  const count = images.length;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
      else if (e.key === "ArrowLeft") setIndex((i) => (i - 1 + count) % count);
      else if (e.key === "ArrowRight") setIndex((i) => (i + 1) % count);
    };
    window.addEventListener("keydown", onKey);
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      window.removeEventListener("keydown", onKey);
      document.body.style.overflow = overflow;
    };
  }, [count, onClose]);

  const image = images[index];
  if (!image) return null;
  return createPortal(
    <div
      className="fixed inset-0 z-50 flex flex-col items-center justify-center bg-black/85 text-white"
      role="dialog"
      aria-label={image.name}
      data-image-viewer
      onClick={onClose}
    >
      <div className="absolute top-4 right-4 flex items-center gap-3" onClick={(e) => e.stopPropagation()}>
        <button
          type="button"
          className="inline-flex items-center gap-1 text-sm"
          onClick={() => copy(() => copyImage(image))}
          data-image-copy
        >
          {copied ? <Check className="size-4" /> : <Copy className="size-4" />}
          {copied ? t("chat:render.copied") : t("chat:render.copy")}
        </button>
        <button
          type="button"
          className="inline-flex items-center gap-1 text-sm"
          onClick={() => saveImage(image).catch((e) => logger.error("Failed to save image:", errorMessage(e)))}
        >
          <Download className="size-4" />
          {t("chat:render.download")}
        </button>
        <button type="button" aria-label={t("close")} onClick={onClose}>
          <X className="size-6" />
        </button>
      </div>
      <div className="flex items-center gap-4" onClick={(e) => e.stopPropagation()}>
        {count > 1 && (
          <button
            type="button"
            aria-label={t("chat:previousVariant")}
            onClick={() => setIndex((i) => (i - 1 + count) % count)}
          >
            <ChevronLeft className="size-8" />
          </button>
        )}
        {failed[index] ? (
          <p>{t("chat:render.imageFailed")}</p>
        ) : (
          <img
            src={image.src}
            alt={image.name}
            className="max-h-[80vh] max-w-[80vw] object-contain"
            onError={() => setFailed((f) => ({ ...f, [index]: true }))}
          />
        )}
        {count > 1 && (
          <button type="button" aria-label={t("chat:nextVariant")} onClick={() => setIndex((i) => (i + 1) % count)}>
            <ChevronRight className="size-8" />
          </button>
        )}
      </div>
      {count > 1 && <p className="mt-3 text-sm">{t("chat:render.imageOf", { current: index + 1, total: count })}</p>}
    </div>,
    document.body,
  );
}

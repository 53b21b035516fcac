// A file attachment's content in a dialog: from the composer's copy before a send, from storage
// after it.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { invoke } from "@/lib/bridge";
import { formatSize } from "@/lib/chat/attachments";
import { previewKind } from "@/lib/chat/filePreview";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { MarkdownView } from "./MarkdownView";

export interface PreviewFile {
  name: string;
  mimeType: string;
  size: number;
  /** Text already at hand (the composer's). */
  content?: string;
  /** Raw data at hand (Office files before a send). */
  base64?: string;
  storagePath?: string | null;
}

async function loadText(file: PreviewFile): Promise<string> {
  const kind = previewKind(file.name, file.mimeType);
  if (kind === "video") return "";
  if (kind === "office") {
    const extracted = file.storagePath
      ? await invoke("extract_office_text_from_storage", { storagePath: file.storagePath })
      : file.base64
        ? await invoke("extract_office_text_from_base64", { base64: file.base64, fileName: file.name })
        : "";
    return typeof extracted === "string" ? extracted : "";
  }
  if (file.content) return file.content;
  if (file.storagePath) return String((await invoke("read_file_content", { storagePath: file.storagePath })) ?? "");
  return "";
}

export function FilePreview({ file, onClose }: { file: PreviewFile; onClose(): void }) {
  const { t } = useTranslation();
  const kind = previewKind(file.name, file.mimeType);
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    loadText(file).then(
      (v) => live && setText(v),
      (e) => {
        logger.error("Failed to load file preview:", errorMessage(e));
        if (live) setText("");
      },
    );
    return () => {
      live = false;
    };
  }, [file]);

  const binary = kind === "video" || (kind === "office" && text === "");
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={file.name}
      description={`${formatSize(file.size)} · ${file.mimeType}`}
      className="max-w-3xl"
    >
      <div className="max-h-[60vh] overflow-y-auto text-sm" data-file-preview={kind}>
        {binary ? (
          <div className="text-muted-foreground">
            <p>{t("attachments:binaryDocumentNoPreview")}</p>
            <p className="text-xs">{t("attachments:binaryDocumentHint")}</p>
          </div>
        ) : text === null ? (
          <p className="text-muted-foreground">{t("attachments:loadingContent")}</p>
        ) : !text ? (
          <p className="text-muted-foreground">{t("attachments:noContentAvailable")}</p>
        ) : kind === "markdown" ? (
          <MarkdownView content={text} compact />
        ) : (
          <pre className="font-mono text-xs whitespace-pre-wrap">{text}</pre>
        )}
      </div>
      <div className="flex justify-end">
        <Button variant="outline" onClick={onClose}>
          {t("attachments:close")}
        </Button>
      </div>
    </Dialog>
  );
}

// A folder attached to a message: the core lists it as text, which travels as a plain-text file
// named after the folder with "/" appended.

import { toast } from "sonner";
import i18n from "@/i18n";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { attachmentId } from "./attachments";
import type { ComposerAttachment } from "./sendRequest";

/** "/home/me/site/" → "site/"; the root stays "/". */
export function folderAttachmentName(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return `${trimmed.slice(trimmed.lastIndexOf("/") + 1)}/`;
}

export function folderAttachment(path: string, listing: string): ComposerAttachment {
  return {
    id: attachmentId("file"),
    type: "file",
    name: folderAttachmentName(path),
    content: listing,
    mimeType: "text/plain",
    size: new TextEncoder().encode(listing).length,
  };
}

/**
 * Asks for one folder and lists it. Null when the user cancels; a failing dialog or listing is
 * shown in a toast and also gives null.
 */
export async function pickFolderAttachment(): Promise<ComposerAttachment | null> {
  let path: string | null = null;
  try {
    const picked = await invoke("plugin:dialog|open", { options: { directory: true, multiple: false } });
    path = (Array.isArray(picked) ? picked[0] : picked) as string | null;
    if (!path) return null;
    const listing = await invoke("list_folder_for_attachment", { path });
    return folderAttachment(path, listing);
  } catch (e) {
    toast.error(i18n.t("messages:failedToReadFile", { file: path ? folderAttachmentName(path) : "" }), {
      description: errorMessage(e),
    });
    return null;
  }
}

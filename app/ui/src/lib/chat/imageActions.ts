// Copying and saving an image shown in the image viewer. An image is either a stored file (its
// storage path) or data the page holds (a data URL, e.g. a generated image still streaming).

import { invoke } from "@/lib/bridge";
import { dataUrlPayload } from "./attachments";

export interface ImageSource {
  /** A displayable address: a data URL or the stored file through the shell. */
  src: string;
  name: string;
  storagePath?: string | null;
}

/** The name an image is saved under: its own, with ".png" when it has no extension. */
export function imageSaveName(name: string): string {
  const base = name.slice(name.lastIndexOf("/") + 1) || "image";
  return /\.[A-Za-z0-9]+$/.test(base) ? base : `${base}.png`;
}

/** Puts the image itself on the clipboard: the stored file, else the data the page holds. */
export async function copyImage(image: ImageSource): Promise<void> {
  const base64Data = image.storagePath ? null : dataUrlPayload(image.src);
  if (!image.storagePath && !base64Data) throw new Error("the image has no stored file or data");
  await invoke("copy_image_to_clipboard", { storagePath: image.storagePath ?? null, base64Data });
}

function base64Bytes(base64: string): Uint8Array {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/** Asks where to save the image's bytes and writes them; false when the user cancelled. */
export async function saveImage(image: ImageSource): Promise<boolean> {
  const path = await invoke("plugin:dialog|save", {
    options: {
      defaultPath: imageSaveName(image.name),
      filters: [{ name: "Image", extensions: ["png", "jpg", "jpeg", "webp", "gif"] }],
    },
  });
  if (typeof path !== "string" || !path) return false;
  const base64 = image.storagePath
    ? String(await invoke("read_image_base64", { storagePath: image.storagePath }))
    : dataUrlPayload(image.src);
  if (!base64) throw new Error("the image has no stored file or data");
  await invoke("plugin:fs|write_file", { path, contents: Array.from(base64Bytes(base64)) });
  return true;
}

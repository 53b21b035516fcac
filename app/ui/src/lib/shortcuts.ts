// Keyboard shortcut guards shared by the document-wide handlers.

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function isMacLike(platform: string = typeof navigator !== "undefined" ? navigator.platform : ""): boolean {
  return /Mac|iPhone|iPad/.test(platform);
}

/** Cmd+N on macOS-like platforms, Ctrl+N elsewhere; never with Shift or Alt or the other modifier. */
export function isNewConversationShortcut(e: KeyLike, mac: boolean): boolean {
  if (e.key.toLowerCase() !== "n" || e.shiftKey || e.altKey) return false;
  return mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
}

/** Ctrl+K or Cmd+K, either modifier. */
export function isHistorySearchShortcut(e: KeyLike): boolean {
  return e.key.toLowerCase() === "k" && (e.ctrlKey || e.metaKey);
}

/** Ctrl+B or Cmd+B, either modifier. */
export function isSidebarToggleShortcut(e: KeyLike): boolean {
  return e.key.toLowerCase() === "b" && (e.ctrlKey || e.metaKey);
}

export function newConversationShortcutLabel(mac: boolean): string {
  return mac ? "⌘N" : "Ctrl+N";
}

/** Whether a modal dialog is open: an element with a dialog role that is neither inert nor non-modal. */
export function isModalDialogOpen(root: ParentNode = document): boolean {
  const dialogs = root.querySelectorAll<HTMLElement>('[role="dialog"], [role="alertdialog"]');
  for (const d of dialogs) {
    if (d.closest("[inert]")) continue;
    if (d.getAttribute("aria-modal") === "false") continue;
    return true;
  }
  return false;
}

// The folder the agent's tools work in for this conversation: picked in a folder dialog, shown by
// its last path component, changed or cleared from a small menu.

import { Folder, FolderOpen } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { MenuRow, ToolbarMenu, toolbarButton } from "./ToolbarMenu";

/** The last component of a folder path ("/home/me/project/" → "project"). */
export function folderName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  return trimmed.slice(Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) + 1) || path;
}

export function WorkingDirectoryControl({ conversationId }: { conversationId: string }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const directory = useConversationSettingsStore((s) => s.settings[conversationId]?.workingDirectory ?? null);
  const setDirectory = (path: string | null) =>
    useConversationSettingsStore.getState().setWorkingDirectory(conversationId, path);

  const pick = async () => {
    setOpen(false);
    try {
      const picked = await invoke("plugin:dialog|open", {
        options: { directory: true, multiple: false, title: t("chat:selectWorkingDirectoryTitle") },
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (typeof path === "string" && path) await setDirectory(path);
    } catch (e) {
      logger.error("Failed to select working directory:", errorMessage(e));
    }
  };

  if (!directory) {
    return (
      <button
        type="button"
        className={toolbarButton}
        aria-label={t("chat:workingDirectory")}
        title={t("chat:workingDirectory")}
        onClick={() => void pick()}
        data-working-directory=""
      >
        <Folder className="size-3.5" />
      </button>
    );
  }
  return (
    <ToolbarMenu
      open={open}
      onOpenChange={setOpen}
      className="w-72"
      trigger={
        <button type="button" className={toolbarButton} title={directory} data-working-directory={directory}>
          <FolderOpen className="size-3.5" />
          <span className="truncate">{folderName(directory)}</span>
        </button>
      }
    >
      <p className="px-2 py-1.5 text-xs break-all text-muted-foreground">{directory}</p>
      <MenuRow onClick={() => void pick()}>{t("chat:changeWorkingDirectory")}</MenuRow>
      <MenuRow
        onClick={() => {
          setOpen(false);
          void setDirectory(null);
        }}
      >
        {t("chat:clearWorkingDirectory")}
      </MenuRow>
    </ToolbarMenu>
  );
}

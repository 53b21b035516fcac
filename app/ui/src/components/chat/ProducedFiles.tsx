// The files a reply created or changed, with an undo of the turn's file changes.

import { FilePen, FilePlus } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { invoke } from "@/lib/bridge";
import { isAbsolutePath, type ProducedFile } from "@/lib/chat/steps";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";

const MAX_SHOWN = 8;
const UNDO_CONFIRM_MS = 4000;

export function ProducedFiles({
  files,
  conversationId,
  userMessageId,
}: {
  files: ProducedFile[];
  conversationId: string;
  userMessageId: string | null;
}) {
  const { t } = useTranslation();
  const [undoable, setUndoable] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const timer = useRef<number | undefined>(undefined);

  useEffect(() => {
    if (!userMessageId || files.length === 0) return;
    let cancelled = false;
    invoke("get_turn_file_history", { conversationId, userMessageId })
      .then((history) => !cancelled && setUndoable(Array.isArray(history) && history.length > 0))
      .catch((e) => logger.warn("Failed to read the turn's file history:", errorMessage(e)));
    return () => {
      cancelled = true;
    };
  }, [conversationId, userMessageId, files.length]);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  if (files.length === 0) return null;

  const open = (path: string) => {
    if (isAbsolutePath(path)) {
      invoke("plugin:opener|reveal_item_in_dir", { path }).catch((e) =>
        toast.error(t("chat:producedFiles.revealFailed"), { description: errorMessage(e) }),
      );
    } else {
      void navigator.clipboard?.writeText(path).then(() => toast.success(t("chat:producedFiles.pathCopied")));
    }
  };

  const undo = async () => {
    if (!confirming) {
      setConfirming(true);
      timer.current = window.setTimeout(() => setConfirming(false), UNDO_CONFIRM_MS);
      return;
    }
    window.clearTimeout(timer.current);
    setConfirming(false);
    try {
      const r = await invoke("restore_turn_files", { conversationId, userMessageId: userMessageId ?? "" });
      setUndoable(false);
      // The report lists the paths put back and removed; the toast counts them.
      const count = r.restored.length + r.removed.length;
      if (r.failed?.length) toast.warning(t("chat:producedFiles.undoPartial", { count }));
      else
        toast.success(t("chat:producedFiles.undone", { count }), { description: t("chat:producedFiles.undoneHint") });
    } catch (e) {
      toast.error(t("chat:producedFiles.undoFailed"), { description: errorMessage(e) });
    }
  };

  return (
    <div className="mt-2 flex flex-wrap items-center gap-1" data-produced-files>
      {files.slice(0, MAX_SHOWN).map((f) => (
        <button
          key={f.path}
          type="button"
          onClick={() => open(f.path)}
          title={`${t(`chat:producedFiles.${f.role}`)}: ${f.path}`}
          className="inline-flex items-center gap-1 rounded border px-2 py-0.5 text-xs hover:bg-muted"
        >
          {f.role === "created" ? <FilePlus className="size-3" /> : <FilePen className="size-3" />}
          {f.path.slice(f.path.lastIndexOf("/") + 1)}
        </button>
      ))}
      {files.length > MAX_SHOWN && (
        <span className="text-xs text-muted-foreground">
          {t("chat:producedFiles.more", { count: files.length - MAX_SHOWN })}
        </span>
      )}
      {undoable && userMessageId && (
        <button
          type="button"
          onClick={() => void undo()}
          title={t("chat:producedFiles.undoTitle")}
          className="rounded px-2 py-0.5 text-xs text-muted-foreground hover:bg-muted"
        >
          {confirming ? t("chat:producedFiles.undoConfirm") : t("chat:producedFiles.undo")}
        </button>
      )}
    </div>
  );
}

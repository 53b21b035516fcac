// Completion of "@" mentions of files in the conversation's working directory.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { cn } from "@/lib/utils";

const listed = new Map<string, Promise<string[]>>();

/** The files of a folder, listed once per folder. */
export function mentionCandidates(root: string): Promise<string[]> {
  let p = listed.get(root);
  if (!p) {
    p = invoke("list_mention_candidates", { root }).catch((e) => {
      logger.error("[mentions] Failed to list working directory:", errorMessage(e));
      listed.delete(root);
      return [];
    });
    listed.set(root, p);
  }
  return p;
}

/** The working directory's files, once listed; null while listing. */
export function useMentionCandidates(root: string | null, active: boolean): string[] | null {
  const [all, setAll] = useState<{ root: string; paths: string[] } | null>(null);
  useEffect(() => {
    if (!root || !active) return;
    let cancelled = false;
    void mentionCandidates(root).then((paths) => !cancelled && setAll({ root, paths }));
    return () => {
      cancelled = true;
    };
  }, [root, active]);
  return all && all.root === root ? all.paths : null;
}

export function MentionPopup({
  root,
  results,
  selected,
  onPick,
}: {
  root: string | null;
  results: string[] | null;
  selected: number;
  onPick: (path: string) => void;
}) {
  const { t } = useTranslation();
  return (
    <div
      className="absolute bottom-full left-2 z-20 mb-1 max-h-60 w-96 overflow-y-auto rounded-md border bg-popover p-1 text-sm shadow"
      data-mention-popup
    >
      {!root ? (
        <p className="p-2 text-xs text-muted-foreground">{t("chat:mention.noWorkingDirectory")}</p>
      ) : results === null ? (
        <p className="p-2 text-xs text-muted-foreground">{t("chat:mention.loading")}</p>
      ) : results.length === 0 ? (
        <p className="p-2 text-xs text-muted-foreground">{t("chat:mention.noMatches")}</p>
      ) : (
        results.map((path, i) => (
          <button
            key={path}
            type="button"
            className={cn("block w-full truncate rounded px-2 py-1 text-left", i === selected && "bg-muted")}
            onMouseDown={(e) => {
              e.preventDefault();
              onPick(path);
            }}
          >
            {path}
          </button>
        ))
      )}
    </div>
  );
}

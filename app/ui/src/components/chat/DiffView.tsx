// A unified diff of a file edit, capped in rows.

import { useTranslation } from "react-i18next";
import { lineDiff } from "@/lib/chat/steps";
import { cn } from "@/lib/utils";

export function DiffView({ before, after, title }: { before: string; after: string; title?: string }) {
  const { t } = useTranslation();
  const { rows, more } = lineDiff(before, after);
  return (
    <div className="overflow-x-auto rounded border text-xs" data-diff-view>
      {title && <div className="bg-muted px-2 py-0.5 text-muted-foreground">{title}</div>}
      <table className="w-full font-mono">
        <tbody>
          {rows.map((r, i) => (
            <tr
              key={i}
              className={cn(
                r.kind === "add" && "bg-green-500/10",
                r.kind === "remove" && "bg-red-500/10",
                r.kind === "hunk" && "text-muted-foreground",
              )}
              data-diff-row={r.kind}
            >
              <td className="w-8 pr-1 text-right text-muted-foreground select-none">{r.oldNo ?? ""}</td>
              <td className="w-8 pr-1 text-right text-muted-foreground select-none">{r.newNo ?? ""}</td>
              <td className="pr-2 whitespace-pre-wrap">
                {r.kind === "add" ? "+" : r.kind === "remove" ? "-" : r.kind === "context" ? " " : ""}
                {r.text}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {more > 0 && <p className="px-2 py-0.5 text-muted-foreground">{t("chat:render.moreLines", { n: more })}</p>}
    </div>
  );
}

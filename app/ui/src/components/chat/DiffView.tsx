// A unified diff of a file edit, capped in rows.

import { useTranslation } from "react-i18next";
import { lineDiff, type DiffRow } from "@/lib/chat/steps";
import { changedSpan } from "@/lib/chat/toolDetails";
import { cn } from "@/lib/utils";

/** For each removed or added row, the row it replaces or is replaced by at the same place in a change. */
function pairedRows(rows: DiffRow[]): Map<number, number> {
  const pairs = new Map<number, number>();
  let i = 0;
  while (i < rows.length) {
    const removed: number[] = [];
    const added: number[] = [];
    while (i < rows.length && (rows[i].kind === "remove" || rows[i].kind === "add")) {
      (rows[i].kind === "remove" ? removed : added).push(i);
      i++;
    }
    for (let k = 0; k < Math.min(removed.length, added.length); k++) {
      pairs.set(removed[k], added[k]);
      pairs.set(added[k], removed[k]);
    }
    if (removed.length + added.length === 0) i++;
  }
  return pairs;
}

/** A changed line with its changed words marked against the line it pairs with. */
function RowText({ row, other }: { row: DiffRow; other: DiffRow | undefined }) {
  const span = other
    ? row.kind === "remove"
      ? changedSpan(row.text, other.text)
      : changedSpan(other.text, row.text)
    : null;
  if (!span) return <>{row.text}</>;
  const end = row.kind === "remove" ? span.suffixA : span.suffixB;
  return (
    <>
      {row.text.slice(0, span.prefix)}
      <mark
        className={cn("rounded-sm text-inherit", row.kind === "remove" ? "bg-red-500/30" : "bg-green-500/30")}
        data-diff-word
      >
        {row.text.slice(span.prefix, end)}
      </mark>
      {row.text.slice(end)}
    </>
  );
}

export function DiffView({ before, after, title }: { before: string; after: string; title?: string }) {
  const { t } = useTranslation();
  const { rows, more } = lineDiff(before, after);
  const pairs = pairedRows(rows);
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
                <RowText row={r} other={pairs.has(i) ? rows[pairs.get(i)!] : undefined} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {more > 0 && <p className="px-2 py-0.5 text-muted-foreground">{t("chat:render.moreLines", { n: more })}</p>}
    </div>
  );
}

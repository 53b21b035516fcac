// A reply's stored process steps as display items, and the one-line summaries of tool calls.

export interface StoredStep {
  id: string;
  type: string;
  display_order: number;
  content?: string;
  tool_name?: string;
  tool_input?: string | null;
  tool_output?: string | null;
  status?: string;
  error?: string | null;
  duration_ms?: number | null;
  search_needed?: boolean;
  reasoning?: string;
  search_query?: string | null;
}

export interface ToolCallView {
  id: string;
  tool_name: string;
  tool_input: string;
  tool_output?: string | null;
  status: string;
  error?: string | null;
  duration_ms?: number | null;
}

export type DisplayItem =
  | { kind: "thinking"; text: string }
  | { kind: "tool"; call: ToolCallView; thought?: string }
  | { kind: "content"; text: string };

export interface FoldSplit {
  fold: DisplayItem[];
  after: DisplayItem[];
  status: "completed" | "stopped" | "failed";
  steps: number;
  failed: number;
}

const KEPT = new Set(["thinking", "tool_call", "content_block"]);

export function stepsToItems(steps: StoredStep[]): DisplayItem[] {
  const kept = steps
    .filter((s) => KEPT.has(s.type))
    .map((s, i) => ({ s, i }))
    .sort(
      (a, b) =>
        a.s.display_order - b.s.display_order ||
        Number(b.s.type === "thinking") - Number(a.s.type === "thinking") ||
        a.i - b.i,
    )
    .map(({ s }) => s);
  const items: DisplayItem[] = [];
  let held: string[] = [];
  const flush = () => {
    if (held.length) items.push({ kind: "thinking", text: held.join("\n\n") });
    held = [];
  };
  for (const s of kept) {
    if (s.type === "thinking") {
      held.push(s.content ?? "");
    } else if (s.type === "tool_call") {
      const thought = held.length ? held.join("\n\n") : undefined;
      held = [];
      items.push({
        kind: "tool",
        call: {
          id: s.id,
          tool_name: s.tool_name ?? "",
          tool_input: s.tool_input ?? "",
          tool_output: s.tool_output,
          status: s.status ?? "success",
          error: s.error,
          duration_ms: s.duration_ms,
        },
        thought,
      });
    } else {
      flush();
      items.push({ kind: "content", text: s.content ?? "" });
    }
  }
  flush();
  return items;
}

/** Splits the items into the run fold (the work) and what follows it (the answer). */
export function splitFold(items: DisplayItem[], outcome?: "failed" | "stopped"): FoldSplit | null {
  let lastTool = -1;
  items.forEach((it, i) => {
    if (it.kind === "tool") lastTool = i;
  });
  if (lastTool < 0) return null;
  let end = lastTool + 1;
  while (end < items.length && items[end].kind !== "content") end++;
  const fold = items.slice(0, end);
  const tools = fold.filter((i): i is Extract<DisplayItem, { kind: "tool" }> => i.kind === "tool");
  const status = outcome ?? (tools.some((t) => t.call.status === "cancelled") ? "stopped" : "completed");
  const steps = fold.reduce(
    (n, it) => n + (it.kind === "tool" ? (it.thought ? 2 : 1) : it.kind === "thinking" ? 1 : 0),
    0,
  );
  return {
    fold,
    after: items.slice(end),
    status,
    steps,
    failed: tools.filter((t) => t.call.status === "error").length,
  };
}

const KEYWORDS = new Set([
  "do",
  "done",
  "then",
  "else",
  "elif",
  "fi",
  "esac",
  "in",
  "function",
  "time",
  "coproc",
  "if",
]);
const LOOPS = new Set(["for", "while", "until", "case", "select"]);

/** The programs a shell command runs, for a tool card's one-line summary. */
export function bashSummary(command: string): string {
  let text = command.replace(/<<-?\s*['"]?\w+['"]?[\s\S]*$/, "");
  text = text
    .replace(/'[^']*'/g, "''")
    .replace(/"(?:[^"\\]|\\.)*"/g, '""')
    .replace(/`[^`]*`/g, "``")
    .replace(/\w+=\([^)]*\)/g, "");
  const names: string[] = [];
  for (const part of text.split(/&&|\|\||\||;/)) {
    const words = part.trim().split(/\s+/).filter(Boolean);
    for (const w of words) {
      if (LOOPS.has(w)) break;
      if (/^[A-Za-z_]\w*=/.test(w) || w === "sudo" || w === "env" || KEYWORDS.has(w)) continue;
      if (/^[<>&]|^\d*[<>]/.test(w)) break;
      if (/^['"([{$\\\-0-9`]/.test(w)) break;
      const name = w.slice(w.lastIndexOf("/") + 1);
      if (name && names[names.length - 1] !== name) names.push(name);
      break;
    }
  }
  return names.join(", ");
}

/** Matches and files in a grep output. */
export function grepCounts(output: string): { matches: number; files: number } {
  let matches = 0;
  const files = new Set<string>();
  for (const line of output.split("\n")) {
    if (line === "" || line === "--") continue;
    const hit = /^(.+?)[:-](\d+):/.exec(line);
    if (hit) {
      matches += 1;
      files.add(hit[1]);
      continue;
    }
    const count = /^(.+?):(\d+)$/.exec(line);
    if (count) {
      matches += Number(count[2]);
      files.add(count[1]);
      continue;
    }
    if (!line.includes(":")) files.add(line);
  }
  return { matches, files: files.size };
}

/** The one-line summary of a tool call from its name and input. */
export function toolSummary(name: string, input: string): string {
  let args: Record<string, unknown> = {};
  try {
    const parsed = JSON.parse(input);
    if (parsed && typeof parsed === "object") args = parsed as Record<string, unknown>;
  } catch {
    return "";
  }
  const text = (k: string) => (typeof args[k] === "string" ? (args[k] as string) : "");
  const base = (p: string) => p.slice(p.lastIndexOf("/") + 1);
  const cut = (s: string) => (s.length > 80 ? `${s.slice(0, 80)}…` : s);
  switch (name) {
    case "read":
    case "edit":
    case "write":
      return base(text("path") || text("file_path"));
    case "bash":
      return cut(text("description") || bashSummary(text("command")));
    case "kill_shell":
      return "terminate session";
    case "grep":
    case "glob":
      return cut(text("pattern"));
    case "web_search":
      return cut(text("query"));
    case "web_fetch":
      try {
        return new URL(text("url")).host;
      } catch {
        return cut(text("url"));
      }
    case "skill":
      return text("name");
  }
  for (const k of ["query", "path", "url", "input", "prompt", "command", "name", "message"]) {
    if (text(k)) return cut(text(k));
  }
  const longest = Object.values(args)
    .filter((v): v is string => typeof v === "string" && v.length <= 120)
    .sort((a, b) => b.length - a.length)[0];
  return longest ? cut(longest) : "";
}

export interface ProducedFile {
  path: string;
  role: "created" | "modified";
}

/** Files a reply's successful edit and write calls created or changed, first role per path. */
export function producedFiles(calls: ToolCallView[]): ProducedFile[] {
  const out = new Map<string, ProducedFile["role"]>();
  for (const call of calls) {
    if (call.status !== "success" || (call.tool_name !== "edit" && call.tool_name !== "write")) continue;
    let input: { path?: unknown; file_path?: unknown };
    try {
      input = JSON.parse(call.tool_input) as typeof input;
    } catch {
      continue;
    }
    const path = String(input.path ?? input.file_path ?? "");
    if (!path || out.has(path)) continue;
    const created = call.tool_name === "write" && (call.tool_output ?? "").startsWith("Created ");
    out.set(path, created ? "created" : "modified");
  }
  return [...out].map(([path, role]) => ({ path, role }));
}

export const isAbsolutePath = (p: string) => p.startsWith("/") || /^[A-Za-z]:/.test(p) || p.startsWith("\\\\");

export interface DiffRow {
  kind: "context" | "add" | "remove" | "hunk";
  text: string;
  oldNo?: number;
  newNo?: number;
}

/** A unified line diff with three lines of context, at most `maxRows` rows. */
export function lineDiff(before: string, after: string, context = 3, maxRows = 500): { rows: DiffRow[]; more: number } {
  const a = before === "" ? [] : before.split("\n");
  const b = after === "" ? [] : after.split("\n");
  // Longest common subsequence table; inputs of tool calls are small enough for the quadratic form.
  const n = a.length;
  const m = b.length;
  const lcs: number[][] = Array.from({ length: n + 1 }, () => new Array<number>(m + 1).fill(0));
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--)
      lcs[i][j] = a[i] === b[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  const ops: DiffRow[] = [];
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] === b[j]) {
      ops.push({ kind: "context", text: a[i], oldNo: ++i, newNo: ++j });
    } else if (j < m && (i >= n || lcs[i][j + 1] > lcs[i + 1][j])) {
      ops.push({ kind: "add", text: b[j], newNo: ++j });
    } else {
      ops.push({ kind: "remove", text: a[i], oldNo: ++i });
    }
  }
  const keep = ops.map((op, k) =>
    op.kind !== "context"
      ? true
      : ops.slice(Math.max(0, k - context), k + context + 1).some((o) => o.kind !== "context"),
  );
  const rows: DiffRow[] = [];
  let k = 0;
  while (k < ops.length) {
    if (!keep[k]) {
      k++;
      continue;
    }
    let end = k;
    while (end < ops.length && keep[end]) end++;
    const hunk = ops.slice(k, end);
    const oldStart = hunk.find((o) => o.oldNo)?.oldNo ?? 0;
    const newStart = hunk.find((o) => o.newNo)?.newNo ?? 0;
    const oldCount = hunk.filter((o) => o.kind !== "add").length;
    const newCount = hunk.filter((o) => o.kind !== "remove").length;
    rows.push({ kind: "hunk", text: `@@ -${oldStart},${oldCount} +${newStart},${newCount} @@` });
    rows.push(...hunk);
    k = end;
  }
  return { rows: rows.slice(0, maxRows), more: Math.max(0, rows.length - maxRows) };
}

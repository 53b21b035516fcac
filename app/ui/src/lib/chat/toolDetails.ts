// What the detail view of a tool card shows, read from the call's input and output: numbered file
// lines, exit codes, counts, diff sizes, a skill's text, answers to questions, MCP progress, and
// short translations of the tools' error texts.

import { lineDiff } from "./steps";

/** Input arguments, or an empty object when the input is not a JSON object. */
export function toolArgs(input: string): Record<string, unknown> {
  try {
    const v = JSON.parse(input);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export const textArg = (args: Record<string, unknown>, key: string): string =>
  typeof args[key] === "string" ? (args[key] as string) : "";

export interface NumberedLine {
  no: number;
  text: string;
  /** A gap mark goes before this line: line numbers jump from the previous one. */
  gap: boolean;
}

export interface ReadView {
  lines: NumberedLine[];
  /** The tool's notes after the lines ("... (3 more lines …)", "(showing lines …)"). */
  footer: string[];
}

const NUMBERED = /^\s*(\d+)\t(.*)$/;
/** The tool's content anchor: the path and a short hash of the text, e.g. "[/a/b.txt#1f2e]". */
const ANCHOR = /^\[.*#[0-9a-f]{4}\]$/i;

/**
 * The read tool's output as numbered lines; null when some line is neither numbered nor one of the
 * tool's own notes (then the output is shown as plain text).
 */
export function readView(output: string): ReadView | null {
  const lines: NumberedLine[] = [];
  const footer: string[] = [];
  for (const line of output.replace(/\r/g, "").split("\n")) {
    if (ANCHOR.test(line)) continue;
    const m = NUMBERED.exec(line);
    if (m && footer.length === 0) {
      const no = Number(m[1]);
      const prev = lines[lines.length - 1];
      lines.push({ no, text: m[2], gap: prev !== undefined && no !== prev.no + 1 });
    } else if (line === "") {
      continue;
    } else if (lines.length > 0 && (line.startsWith("... (") || line.startsWith("("))) {
      footer.push(line);
    } else {
      return null;
    }
  }
  return lines.length ? { lines, footer } : null;
}

const EXIT_LINE = /^\[exit code: (-?\d+)\]\r?\n?/;

/** A bash output without its leading exit-code line, and that code when it is not 0. */
export function bashResult(output: string): { exitCode: string | null; output: string } {
  const m = EXIT_LINE.exec(output);
  if (!m) return { exitCode: null, output };
  return { exitCode: m[1] === "0" ? null : m[1], output: output.slice(m[0].length) };
}

/** Non-empty lines of a glob output: one per file found. */
export const globCount = (output: string): number => output.split("\n").filter((l) => l.trim() !== "").length;

/** A skill's text without its wrapper and resource list; its front matter as a YAML code block. */
export function skillText(output: string): string {
  let text = output
    .replace(/<skill_resources>[\s\S]*?<\/skill_resources>/g, "")
    .replace(/<\/?skill_content(?:\s[^>]*)?>/g, "")
    .trim();
  const front = /^---\r?\n([\s\S]*?)\r?\n---\r?\n?/.exec(text);
  if (front) text = "```yaml\n" + front[1] + "\n```\n\n" + text.slice(front[0].length);
  return text;
}

/** The schema inside an "mcp_schema" wrapper, pretty-printed when it is JSON. */
export function mcpSchemaText(output: string): string {
  const inner = /<mcp_schema(?:\s[^>]*)?>([\s\S]*?)<\/mcp_schema>/.exec(output)?.[1] ?? output;
  try {
    return JSON.stringify(JSON.parse(inner), null, 2);
  } catch {
    return inner.trim();
  }
}

export interface AskUserAnswer {
  question: string;
  skipped: boolean;
  text: string;
  note: string | null;
}

export interface AskUserView {
  status: string;
  answers: AskUserAnswer[];
}

/** The answers of an ask_user call from its output's last line; null when that is not JSON. */
export function askUserView(output: string): AskUserView | null {
  const last = output.trimEnd().split("\n").pop() ?? "";
  let v: unknown;
  try {
    v = JSON.parse(last);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object") return null;
  const o = v as { status?: unknown; answers?: unknown };
  const answers: AskUserAnswer[] = [];
  for (const a of Array.isArray(o.answers) ? o.answers : []) {
    if (!a || typeof a !== "object") continue;
    const r = a as Record<string, unknown>;
    const options = Array.isArray(r.selected)
      ? r.selected.map(String)
      : Array.isArray(r.options)
        ? r.options.map(String)
        : [];
    const free = typeof r.text === "string" ? r.text : typeof r.free_text === "string" ? r.free_text : "";
    const parts = [...options, ...(free ? [free] : [])];
    answers.push({
      question: String(r.question ?? ""),
      skipped: r.skipped === true || parts.length === 0,
      text: parts.join(", "),
      note: typeof r.note === "string" && r.note ? r.note : null,
    });
  }
  return { status: typeof o.status === "string" ? o.status : "answered", answers };
}

/** The questions an ask_user call asked, for a view without answers. */
export function askUserQuestions(input: string): string[] {
  const qs = toolArgs(input).questions;
  if (!Array.isArray(qs)) return [];
  return qs
    .map((q) =>
      typeof q === "string"
        ? q
        : q && typeof q === "object"
          ? String((q as { question?: unknown }).question ?? "")
          : "",
    )
    .filter(Boolean);
}

export interface ProgressReport {
  progress: number;
  total: number | null;
  message: string | null;
}

/** "(message 3/10)", "(3/10)", "(message 3)" or "3". */
export function progressText(p: ProgressReport): string {
  const count = p.total != null ? `${p.progress}/${p.total}` : String(p.progress);
  return p.message ? `(${p.message} ${count})` : count;
}

const lineCount = (s: string) => (s === "" ? 0 : s.replace(/\n$/, "").split("\n").length);

/** Lines an edit or write call adds and removes, for its diff bar. */
export function diffCounts(toolName: string, input: string): { added: number; removed: number } {
  const args = toolArgs(input);
  if (toolName === "write") return { added: lineCount(textArg(args, "content")), removed: 0 };
  if (Array.isArray(args.edits)) {
    let added = 0;
    let removed = 0;
    for (const e of args.edits as unknown[]) {
      if (!e || typeof e !== "object") continue;
      const r = e as Record<string, unknown>;
      added += lineCount(textArg(r, "new_string"));
      removed += lineCount(textArg(r, "old_string"));
    }
    return { added, removed };
  }
  const { rows } = lineDiff(textArg(args, "old_string"), textArg(args, "new_string"), 0, Number.MAX_SAFE_INTEGER);
  return {
    added: rows.filter((r) => r.kind === "add").length,
    removed: rows.filter((r) => r.kind === "remove").length,
  };
}

/** Five cells split between additions and deletions in proportion; a non-zero side gets one at least. */
export function diffBarCells(added: number, removed: number, cells = 5): { added: number; removed: number } {
  const total = added + removed;
  if (total === 0) return { added: 0, removed: 0 };
  let a = Math.round((added / total) * cells);
  let r = Math.round((removed / total) * cells);
  if (added > 0 && a === 0) a = 1;
  if (removed > 0 && r === 0) r = 1;
  while (a + r > cells) {
    if (a >= r) a--;
    else r--;
  }
  return { added: a, removed: r };
}

export type ToolErrorKey =
  | "noopEdit"
  | "repeatedNoop"
  | "notUnique"
  | "notFound"
  | "stale"
  | "fileNotFound"
  | "notAFile"
  | "notUtf8"
  | "outsideProject"
  | "imageTooLarge"
  | "timedOut";

/** Short messages for the tools' error texts, the first matching pattern winning. */
const ERROR_TEXTS: readonly (readonly [RegExp, ToolErrorKey])[] = [
  [/old_string and new_string are identical|would leave the file byte-identical/i, "noopEdit"],
  [/identical no-op edit was already attempted/i, "repeatedNoop"],
  [/old_string appears \d+ times/i, "notUnique"],
  [/old_string was not found/i, "notFound"],
  [/Content anchor is stale|fuzzy matching is not applied to changed content/i, "stale"],
  [/File not found/i, "fileNotFound"],
  [/Not a file:|Path is a directory/i, "notAFile"],
  [/File is not valid UTF-8/i, "notUtf8"],
  [/Write blocked: outside project directory/i, "outsideProject"],
  [/Image too large/i, "imageTooLarge"],
  [/timed out/i, "timedOut"],
];

/** The translation key ("chat:toolErrors." + name) of an error text, or null when none matches. */
export function toolErrorKey(error: string): ToolErrorKey | null {
  for (const [re, key] of ERROR_TEXTS) if (re.test(error)) return key;
  return null;
}

export interface AnsiSpan {
  text: string;
  /** A colour class index: 0-7 normal, 8-15 bright; null for the default colour. */
  fg: number | null;
  bold: boolean;
}

/** Terminal output as coloured spans: colour and bold codes kept, every other escape dropped. */
export function ansiSpans(text: string): AnsiSpan[] {
  const spans: AnsiSpan[] = [];
  let fg: number | null = null;
  let bold = false;
  // eslint-disable-next-line no-control-regex
  const re = /\x1b\[([0-9;?]*)([A-Za-z])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_]/g;
  let last = 0;
  const push = (s: string) => {
    if (!s) return;
    const prev = spans[spans.length - 1];
    if (prev && prev.fg === fg && prev.bold === bold) prev.text += s;
    else spans.push({ text: s, fg, bold });
  };
  for (let m = re.exec(text); m; m = re.exec(text)) {
    push(text.slice(last, m.index));
    last = re.lastIndex;
    if (m[2] !== "m") continue;
    const codes = (m[1] || "0").split(";").map((c) => Number(c) || 0);
    for (let i = 0; i < codes.length; i++) {
      const c = codes[i];
      if (c === 0) {
        fg = null;
        bold = false;
      } else if (c === 1) bold = true;
      else if (c === 22) bold = false;
      else if (c >= 30 && c <= 37) fg = c - 30;
      else if (c >= 90 && c <= 97) fg = c - 90 + 8;
      else if (c === 39) fg = null;
      else if (c === 38 || c === 48) i += codes[i + 1] === 5 ? 2 : codes[i + 1] === 2 ? 4 : 0;
    }
  }
  push(text.slice(last));
  return spans;
}

/** The changed middle of two lines, for word-level highlighting; null when not worth it. */
export function changedSpan(a: string, b: string): { prefix: number; suffixA: number; suffixB: number } | null {
  if (!a || !b || a === b || a.length > 500 || b.length > 500) return null;
  let p = 0;
  while (p < a.length && p < b.length && a[p] === b[p]) p++;
  // Back up to a word start so the highlight covers whole words.
  while (p > 0 && /\w/.test(a[p - 1])) p--;
  let s = 0;
  while (s < a.length - p && s < b.length - p && a[a.length - 1 - s] === b[b.length - 1 - s]) s++;
  while (s > 0 && /\w/.test(a[a.length - s])) s--;
  return { prefix: p, suffixA: a.length - s, suffixB: b.length - s };
}

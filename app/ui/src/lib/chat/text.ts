// Text passes run on model output before it is rendered: separating inline reasoning from the
// answer, and keeping currency dollars from being read as math.

export interface ReasoningSplit {
  content: string;
  thinkingContent: string | null;
  isThinkingInProgress: boolean;
}

const REASONING_TAGS = ["think", "thinking", "reasoning"] as const;
const ANY_REASONING_TAG = new RegExp(`<(${REASONING_TAGS.join("|")})>`, "i");

/**
 * Removes every opening tag, its text and the first closing tag after it, collecting the texts.
 * Plain searches from where the last block ended: once an opening tag has no closing tag after
 * it, no later one has either, so the text is read once. (A lazy pattern retried every opening
 * tag against the rest of the text: a reply of unclosed tags took seconds, on every update.)
 */
function removeCompleteBlocks(text: string, tag: string, parts: string[]): string {
  const open = new RegExp(`<${tag}>`, "gi");
  const close = new RegExp(`</${tag}>`, "gi");
  let out = "";
  let pos = 0;
  for (;;) {
    open.lastIndex = pos;
    const o = open.exec(text);
    if (!o) break;
    close.lastIndex = o.index + o[0].length;
    const c = close.exec(text);
    if (!c) break;
    parts.push(text.slice(o.index + o[0].length, c.index).trim());
    out += text.slice(pos, o.index);
    pos = c.index + c[0].length;
  }
  return out + text.slice(pos);
}

/** Separates reasoning written between think tags from the answer. */
export function splitInlineReasoning(text: string): ReasoningSplit {
  // A streaming reply passes here on every update: one scan settles the usual text without tags.
  if (!ANY_REASONING_TAG.test(text))
    return { content: text.trim(), thinkingContent: null, isThinkingInProgress: false };
  const parts: string[] = [];
  let rest = text;
  for (const tag of REASONING_TAGS) rest = removeCompleteBlocks(rest, tag, parts);
  let inProgress = false;
  for (const tag of REASONING_TAGS) {
    const open = new RegExp(`<${tag}>`, "i").exec(rest);
    if (!open) continue;
    const after = rest.slice(open.index + open[0].length);
    if (new RegExp(`</${tag}>`, "i").test(after)) continue;
    const reasoning = after.trim();
    if (reasoning) parts.push(reasoning);
    rest = rest.slice(0, open.index);
    inProgress = true;
  }
  const nonEmpty = parts.filter((p) => p !== "");
  return {
    content: rest.trim(),
    thinkingContent: nonEmpty.length ? nonEmpty.join("\n\n") : null,
    isThinkingInProgress: inProgress,
  };
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

function countDoubleDollars(line: string): number {
  return line.split("$$").length - 1;
}

/**
 * Escapes dollars that are not math delimiters: inline math sits between single dollars with no
 * space inside its edges, display math between double dollars; code is left alone.
 */
export function escapeCurrencyDollars(text: string): string {
  if (!text.includes("$")) return text;
  const lines = text.split("\n");
  let fence: { char: string; len: number } | null = null;
  let inDisplayMath = false;
  for (let n = 0; n < lines.length; n++) {
    const line = lines[n];
    if (fence) {
      const close = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(line);
      if (close && close[1][0] === fence.char && close[1].length >= fence.len) fence = null;
      continue;
    }
    const open = FENCE.exec(line);
    if (open) {
      fence = { char: open[1][0], len: open[1].length };
      continue;
    }
    if (inDisplayMath) {
      if (countDoubleDollars(line) % 2 === 1) inDisplayMath = false;
      continue;
    }
    if (/^\s*\$\$/.test(line) && countDoubleDollars(line) % 2 === 1) {
      inDisplayMath = true;
      continue;
    }
    if (line.includes("$")) lines[n] = escapeLine(line);
  }
  return lines.join("\n");
}

const BACKSLASH = 92;
const BACKTICK = 96;
const DOLLAR = 36;
const BAR = 124;

// Character tests on codes, without patterns or one-letter strings: a line can hold a hundred
// thousand dollars.
function isSpaceCode(c: number): boolean {
  if (c === 32 || (c >= 9 && c <= 13)) return true;
  return c > 126 && /\s/.test(String.fromCharCode(c));
}
const isDigitCode = (c: number) => c >= 48 && c <= 57;

/**
 * One pass over the line: each single dollar either closes the group's open dollar as inline math
 * or, when it cannot, the open one is escaped and this one waits for a partner. A table cell ends
 * its group. Escapes are decided left to right, so the result is built as the scan goes.
 */
function escapeLine(line: string): string {
  const tableRow = line.trim().startsWith("|");
  const length = line.length;
  let out = "";
  let copied = 0;
  let open = -1;
  const afterCodeSpan = codeSpans(line);
  const escapeOpen = () => {
    out += line.slice(copied, open) + "\\";
    copied = open;
    open = -1;
  };
  let i = 0;
  while (i < length) {
    const ch = line.charCodeAt(i);
    if (ch === BACKSLASH) {
      i += 2;
      continue;
    }
    if (ch === BACKTICK) {
      let run = 1;
      while (line.charCodeAt(i + run) === BACKTICK) run++;
      i = afterCodeSpan(i, run);
      continue;
    }
    if (ch === DOLLAR && line.charCodeAt(i + 1) === DOLLAR) {
      const end = line.indexOf("$$", i + 2);
      i = end >= 0 ? end + 2 : i + 2;
      continue;
    }
    if (ch === BAR && tableRow) {
      if (open >= 0) escapeOpen();
      i++;
      continue;
    }
    if (ch === DOLLAR) {
      // Inline math: no space just inside either edge, and no digit right after the closing one.
      const pairs =
        open >= 0 &&
        open + 1 < length &&
        !isSpaceCode(line.charCodeAt(open + 1)) &&
        !isSpaceCode(line.charCodeAt(i - 1)) &&
        !isDigitCode(line.charCodeAt(i + 1));
      if (pairs) open = -1;
      else {
        if (open >= 0) escapeOpen();
        open = i;
      }
    }
    i++;
  }
  if (open >= 0) escapeOpen();
  return copied === 0 && out === "" ? line : out + line.slice(copied);
}

/**
 * For a line's code spans: where the text resumes after an opening backtick run of `run` ticks at
 * `start`, that is past the next run of exactly that length, or just past the opener when none
 * follows. The line's runs are listed once, by length, on the first backtick; openers come left to
 * right, so each length's list is walked once. (Searching the rest of the line for every unclosed
 * opener read a 300 KB line of runs of every length hundreds of times.)
 */
function codeSpans(line: string): (start: number, run: number) => number {
  let byLength: Map<number, { starts: number[]; next: number }> | null = null;
  const list = () => {
    const runs = new Map<number, { starts: number[]; next: number }>();
    for (let i = line.indexOf("`"); i >= 0; i = line.indexOf("`", i)) {
      let len = 1;
      while (line.charCodeAt(i + len) === BACKTICK) len++;
      const entry = runs.get(len);
      if (entry) entry.starts.push(i);
      else runs.set(len, { starts: [i], next: 0 });
      i += len;
    }
    return runs;
  };
  return (start, run) => {
    byLength ??= list();
    const entry = byLength.get(run);
    if (!entry) return start + run;
    const { starts } = entry;
    while (entry.next < starts.length && starts[entry.next] < start + run) entry.next++;
    return entry.next < starts.length ? starts[entry.next] + run : start + run;
  };
}

/** Markdown cut into top-level pieces, with what a later cut of longer text can reuse. */
export interface MarkdownBlocks {
  text: string;
  /** The pieces, in order; joined they are the text. */
  blocks: string[];
  /** Where the last piece starts. */
  lastStart: number;
}

// A line that opens a list item, or is indented: it may belong to the block before the blank line.
const CONTINUES = /^(\s|[-+*](\s|$)|\d{1,9}[.)](\s|$))/;
// A link reference or footnote definition: it applies to the whole text, so nothing is cut.
const DEFINITION = /^ {0,3}\[[^\]]+\]:/;
// The start of a raw HTML tag, comment or instruction: it may wrap what follows, so nothing after it is cut.
const TAG = /<[A-Za-z/!?]/;

/**
 * Cuts Markdown into top-level pieces that render the same one by one as the whole does, so a
 * streaming reply parses only its last piece again as it grows. A cut falls on a blank line outside
 * code fences and display math, before a line at the margin that is no list item; text with a
 * definition is not cut, nor text after raw HTML. `previous` (a cut of a prefix of this text) is
 * reused up to its last piece, whose strings stay the same objects.
 */
export function splitMarkdownBlocks(text: string, previous?: MarkdownBlocks | null): MarkdownBlocks {
  let blocks: string[] = [];
  let start = 0;
  // The last cut was made on the line then at its start; a line still streaming in can turn into a
  // list item ("1" into "1. first") that would not have been cut, so it is looked at again.
  if (
    previous &&
    previous.lastStart > 0 &&
    text.startsWith(previous.text.slice(0, previous.lastStart)) &&
    !CONTINUES.test(text.slice(previous.lastStart))
  ) {
    blocks = previous.blocks.slice(0, -1);
    start = previous.lastStart;
  }
  let fence: { char: string; len: number } | null = null;
  let inDisplayMath = false;
  let blank = false;
  let cuts = true;
  let pos = start;
  while (pos < text.length) {
    const nl = text.indexOf("\n", pos);
    const end = nl < 0 ? text.length : nl + 1;
    const line = text.slice(pos, nl < 0 ? text.length : nl);
    if (fence) {
      const close = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(line);
      if (close && close[1][0] === fence.char && close[1].length >= fence.len) fence = null;
      blank = false;
    } else if (inDisplayMath) {
      if (countDoubleDollars(line) % 2 === 1) inDisplayMath = false;
      blank = false;
    } else if (line.trim() === "") {
      blank = true;
    } else {
      if (DEFINITION.test(line)) return { text, blocks: [text], lastStart: 0 };
      if (blank && cuts && !CONTINUES.test(line)) {
        blocks.push(text.slice(start, pos));
        start = pos;
      }
      blank = false;
      const open = FENCE.exec(line);
      if (open) fence = { char: open[1][0], len: open[1].length };
      else if (/^\s*\$\$/.test(line) && countDoubleDollars(line) % 2 === 1) inDisplayMath = true;
      else if (TAG.test(line)) cuts = false;
    }
    pos = end;
  }
  blocks.push(text.slice(start));
  return { text, blocks, lastStart: start };
}

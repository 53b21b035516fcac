import { describe, expect, it } from "vitest";
import {
  ansiSpans,
  askUserView,
  bashResult,
  changedSpan,
  diffBarCells,
  diffCounts,
  mcpSchemaText,
  progressText,
  readView,
  skillText,
  toolErrorKey,
} from "./toolDetails";

describe("read view", () => {
  it("numbers lines, marks jumps, hides the content anchor and keeps the tool's notes apart", () => {
    const out =
      "[/w/a.txt#1f2e]\n" +
      "     2\tb\n     3\tc\n     9\ti\n\n(showing lines 2-9 of 20; 1 before, 11 after)\n" +
      "... (11 more lines after line 9 \u2014 continue with offset=10)";
    const v = readView(out)!;
    expect(v.lines.map((l) => [l.no, l.text, l.gap])).toEqual([
      [2, "b", false],
      [3, "c", false],
      [9, "i", true],
    ]);
    expect(v.footer).toEqual([
      "(showing lines 2-9 of 20; 1 before, 11 after)",
      "... (11 more lines after line 9 \u2014 continue with offset=10)",
    ]);
  });

  it.each([
    ["an unnumbered line among the lines", "     1\ta\nplain\n     2\tb"],
    ["a note before any line", "... (nothing)"],
    ["an empty file", "[/w/e.txt#2325]\n"],
  ])("is plain text for %s", (_, out) => {
    expect(readView(out)).toBeNull();
  });
});

describe("bash result", () => {
  it.each([
    ["[exit code: 2]\nboom\n", "2", "boom\n"],
    ["[exit code: 0]\nfine", null, "fine"],
    ["[exit code: -1]\n", "-1", ""],
    ["no code line\n[exit code: 3]", null, "no code line\n[exit code: 3]"],
  ])("%j", (out, code, rest) => {
    expect(bashResult(out)).toEqual({ exitCode: code, output: rest });
  });

  it("keeps colours and bold, drops other escapes", () => {
    const spans = ansiSpans("\x1b[1;31mERR\x1b[0m ok \x1b[2K\x1b]0;title\x07\x1b[38;5;208mx\x1b[92my\x1b[39mz");
    expect(spans).toEqual([
      { text: "ERR", fg: 1, bold: true },
      { text: " ok x", fg: null, bold: false },
      { text: "y", fg: 10, bold: false },
      { text: "z", fg: null, bold: false },
    ]);
  });
});

describe("diff sizes", () => {
  it.each([
    ["write counts the content's lines", "write", { content: "a\nb\nc\n" }, 3, 0],
    [
      "edits sum every entry",
      "edit",
      {
        edits: [
          { old_string: "a", new_string: "b\nc" },
          { old_string: "x\ny", new_string: "" },
        ],
      },
      2,
      3,
    ],
    ["a single edit diffs without context", "edit", { old_string: "a\nb\nc", new_string: "a\nB\nc" }, 1, 1],
    ["unreadable input", "edit", null, 0, 0],
  ])("%s", (_, tool, args, added, removed) => {
    expect(diffCounts(tool, args === null ? "{" : JSON.stringify(args))).toEqual({ added, removed });
  });

  it.each([
    [0, 0, 0, 0],
    [10, 0, 5, 0],
    [100, 1, 4, 1],
    [1, 100, 1, 4],
    [3, 2, 3, 2],
    [5, 5, 2, 3],
  ])("+%i -%i fills %i and %i cells", (a, r, ca, cr) => {
    const cells = diffBarCells(a, r);
    expect(cells).toEqual({ added: ca, removed: cr });
    expect(cells.added + cells.removed).toBeLessThanOrEqual(5);
  });

  it("marks the changed words of a replaced line, not short or equal ones", () => {
    const a = "const total = price * count;";
    const b = "const total = price * amount;";
    const s = changedSpan(a, b)!;
    expect(a.slice(s.prefix, s.suffixA)).toBe("count");
    expect(b.slice(s.prefix, s.suffixB)).toBe("amount");
    expect(changedSpan("same", "same")).toBeNull();
    expect(changedSpan("", "x")).toBeNull();
    expect(changedSpan("a".repeat(501), "b")).toBeNull();
  });
});

describe("error texts", () => {
  it.each([
    ["Edit failed: old_string and new_string are identical", "noopEdit"],
    ["the edit would leave the file byte-identical", "noopEdit"],
    ["An identical no-op edit was already attempted", "repeatedNoop"],
    ["old_string appears 3 times in the file", "notUnique"],
    ["OLD_STRING WAS NOT FOUND in /a", "notFound"],
    ["Content anchor is stale for /a", "stale"],
    ["File not found: /a", "fileNotFound"],
    ["Not a file: /a", "notAFile"],
    ["Path is a directory", "notAFile"],
    ["File is not valid UTF-8", "notUtf8"],
    ["Write blocked: outside project directory", "outsideProject"],
    ["Image too large (30 MB)", "imageTooLarge"],
    ["command timed out after 120 s", "timedOut"],
    ["permission denied", null],
  ])("%s", (text, key) => {
    expect(toolErrorKey(text)).toBe(key);
  });
});

describe("other views", () => {
  it("shows a skill without its wrapper and resources, front matter as YAML", () => {
    const out =
      '<skill_content name="pdf">\n---\nname: pdf\n---\nUse the scripts.\n\n<skill_resources>\n  <file>a.md</file>\n</skill_resources>\n</skill_content>';
    expect(skillText(out)).toBe("```yaml\nname: pdf\n```\n\nUse the scripts.");
  });

  it("pretty-prints the schema inside its wrapper, and keeps text that is not JSON", () => {
    expect(mcpSchemaText('<mcp_schema server="s" tool="t">{"a":1}</mcp_schema>')).toBe('{\n  "a": 1\n}');
    expect(mcpSchemaText('<mcp_schema server="s" tool="t">\nhints\n</mcp_schema>')).toBe("hints");
  });

  it("reads ask_user answers from the last line", () => {
    const out =
      "The user answered your questions.\n" +
      JSON.stringify({
        status: "answered",
        answers: [
          { id: "a", question: "Colour?", selected: ["Red", "Blue"], free_text: "teal too" },
          { id: "b", question: "Size?", skipped: true },
          { id: "c", question: "Why?", selected: ["Because"], note: "later" },
        ],
      });
    expect(askUserView(out)).toEqual({
      status: "answered",
      answers: [
        { question: "Colour?", skipped: false, text: "Red, Blue, teal too", note: null },
        { question: "Size?", skipped: true, text: "", note: null },
        { question: "Why?", skipped: false, text: "Because", note: "later" },
      ],
    });
    expect(askUserView('closed\n{"status":"declined"}')?.status).toBe("declined");
    expect(askUserView("not json")).toBeNull();
  });

  it.each([
    [{ progress: 3, total: 10, message: "Indexing" }, "(Indexing 3/10)"],
    [{ progress: 3, total: 10, message: null }, "3/10"],
    [{ progress: 0.5, total: null, message: null }, "0.5"],
    [{ progress: 7, total: null, message: "Pages" }, "(Pages 7)"],
  ])("progress %o reads %s", (p, text) => {
    expect(progressText(p)).toBe(text);
  });
});

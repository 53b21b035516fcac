import { describe, expect, it } from "vitest";
import {
  bashSummary,
  grepCounts,
  lineDiff,
  producedFiles,
  splitFold,
  stepsToItems,
  toolSummary,
  type StoredStep,
} from "./steps";

const thinking = (order: number, content: string): StoredStep => ({
  id: `t${order}`,
  type: "thinking",
  display_order: order,
  content,
});
const tool = (order: number, name: string, status = "success"): StoredStep => ({
  id: `c${order}`,
  type: "tool_call",
  display_order: order,
  tool_name: name,
  tool_input: "{}",
  status,
});
const block = (order: number, content: string): StoredStep => ({
  id: `b${order}`,
  type: "content_block",
  display_order: order,
  content,
});

describe("process steps", () => {
  it("attaches each thought to its tool call and puts the answer below one fold", () => {
    const items = stepsToItems([
      block(5, "The answer"),
      tool(4, "grep"),
      thinking(3, "then"),
      tool(2, "read"),
      thinking(1, "first"),
    ]);
    expect(items.map((i) => i.kind)).toEqual(["tool", "tool", "content"]);
    expect(items[0]).toMatchObject({ thought: "first" });
    expect(items[1]).toMatchObject({ thought: "then" });
    const split = splitFold(items);
    expect(split).toMatchObject({ status: "completed", steps: 4, failed: 0 });
    expect(split?.after).toEqual([{ kind: "content", text: "The answer" }]);
  });

  it("orders a thought before a tool call of the same order and joins consecutive thoughts", () => {
    const items = stepsToItems([
      tool(1, "bash"),
      thinking(1, "a"),
      thinking(1, "b"),
      { ...block(2, "x"), type: "search_decision" },
    ]);
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ kind: "tool", thought: "a\n\nb" });
  });

  it("marks the fold by the outcome, a cancelled call, and counts failures", () => {
    expect(splitFold(stepsToItems([tool(1, "bash", "cancelled")]))?.status).toBe("stopped");
    expect(splitFold(stepsToItems([tool(1, "bash")]), "failed")?.status).toBe("failed");
    expect(splitFold(stepsToItems([tool(1, "bash", "error"), tool(2, "read")]))?.failed).toBe(1);
    expect(splitFold(stepsToItems([thinking(1, "only"), block(2, "text")]))).toBeNull();
  });
});

describe("tool summaries", () => {
  it.each([
    ["cd /tmp && ls -la | grep foo", "cd, ls, grep"],
    ["FOO=1 sudo /usr/bin/make install; make test", "make"],
    ['echo "a | b" && git status', "echo, git"],
    ["cat <<EOF\nrm -rf /\nEOF", "cat"],
    ["for f in *; do echo $f; done", "echo"],
    ["env X=1 python3 script.py > out.txt", "python3"],
  ])("bash %j → %j", (command, expected) => {
    expect(bashSummary(command)).toBe(expected);
  });

  it.each([
    ["src/a.ts:12:hit\nsrc/a.ts:14:hit\nsrc/b.ts-3:ctx\n--\n", { matches: 3, files: 2 }],
    ["src/a.ts:4\nsrc/b.ts:2\n", { matches: 6, files: 2 }],
    ["src/a.ts\nsrc/b.ts\n", { matches: 0, files: 2 }],
  ])("grep counts of %j", (output, expected) => {
    expect(grepCounts(output)).toEqual(expected);
  });

  it("summarises by tool and falls back to the first useful field", () => {
    expect(toolSummary("read", '{"path":"/a/b/c.txt"}')).toBe("c.txt");
    expect(toolSummary("web_fetch", '{"url":"https://example.org/x"}')).toBe("example.org");
    expect(toolSummary("other", `{"query":"${"q".repeat(100)}"}`)).toBe(`${"q".repeat(80)}…`);
    expect(toolSummary("bash", "not json")).toBe("");
  });
});

describe("produced files and diffs", () => {
  const call = (name: string, input: object, output = "", status = "success") => ({
    id: name,
    tool_name: name,
    tool_input: JSON.stringify(input),
    tool_output: output,
    status,
  });

  it("lists written and edited files once, by their first role, skipping failed calls", () => {
    expect(
      producedFiles([
        call("write", { path: "/p/new.ts", content: "x" }, "Created /p/new.ts"),
        call("edit", { path: "/p/new.ts" }),
        call("edit", { file_path: "rel/old.ts" }),
        call("write", { path: "/p/fail.ts" }, "", "error"),
        call("read", { path: "/p/read.ts" }),
      ]),
    ).toEqual([
      { path: "/p/new.ts", role: "created" },
      { path: "rel/old.ts", role: "modified" },
    ]);
  });

  it("diffs lines with three lines of context and unified hunk headers", () => {
    const before = ["a", "b", "c", "d", "e", "f", "g", "h", "i"].join("\n");
    const after = ["a", "b", "c", "d", "E", "f", "g", "h", "i"].join("\n");
    const { rows } = lineDiff(before, after);
    expect(rows[0]).toEqual({ kind: "hunk", text: "@@ -2,7 +2,7 @@" });
    expect(rows.filter((r) => r.kind === "remove").map((r) => [r.text, r.oldNo])).toEqual([["e", 5]]);
    expect(rows.filter((r) => r.kind === "add").map((r) => [r.text, r.newNo])).toEqual([["E", 5]]);
    expect(rows.filter((r) => r.kind === "context")).toHaveLength(6);
    // A replaced line reads as in any unified diff: the old line first, then the new one.
    expect(rows.filter((r) => r.kind === "remove" || r.kind === "add").map((r) => r.kind)).toEqual(["remove", "add"]);
  });

  it("caps the rows and counts the rest", () => {
    const { rows, more } = lineDiff("", Array.from({ length: 600 }, (_, i) => `l${i}`).join("\n"));
    expect(rows).toHaveLength(500);
    expect(more).toBe(101);
  });
});

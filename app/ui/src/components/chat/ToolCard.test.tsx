import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ToolCallView } from "@/lib/chat/steps";
import { useMcpStore } from "@/stores/mcpStore";
import { ToolCard } from "./ToolCard";

const call = (over: Partial<ToolCallView>): ToolCallView => ({
  id: "t1",
  tool_name: "read",
  tool_input: "{}",
  tool_output: null,
  status: "success",
  ...over,
});

function open(c: ToolCallView) {
  const view = render(<ToolCard call={c} />);
  fireEvent.click(view.container.querySelector("button[aria-expanded]")!);
  return view;
}

describe("tool card details", () => {
  it("an edit with two entries shows two numbered diffs and a diff bar summing both", () => {
    const { container } = open(
      call({
        tool_name: "edit",
        tool_input: JSON.stringify({
          path: "/w/a.ts",
          edits: [
            { old_string: "let a = 1;", new_string: "let a = 2;" },
            { old_string: "x\ny", new_string: "x\ny\nz" },
          ],
        }),
        tool_output: "Successfully replaced 2 edits in /w/a.ts\n[/w/a.ts#1a2b]",
      }),
    );
    expect(container.querySelector("[data-diff-bar]")?.getAttribute("data-diff-bar")).toBe("+4 -3");
    expect(container.querySelectorAll("[data-diff-view]")).toHaveLength(2);
    expect(screen.getByText("edit 1")).toBeInTheDocument();
    expect(screen.getByText("edit 2")).toBeInTheDocument();
    expect(screen.getByText("Successfully replaced 2 edits in /w/a.ts")).toBeInTheDocument();
    // The changed number is marked inside the replaced line.
    expect([...container.querySelectorAll("[data-diff-word]")].map((m) => m.textContent)).toEqual(["1", "2"]);
  });

  it("a bash output with a non-zero exit line shows the badge and the text without that line", () => {
    const { container } = open(
      call({
        tool_name: "bash",
        tool_input: JSON.stringify({ command: "make test" }),
        tool_output: "[exit code: 2]\n\x1b[31mFAILED\x1b[0m 3 tests",
      }),
    );
    expect(container.querySelector("[data-exit-code]")?.textContent).toBe("exit 2");
    expect(container.querySelector("[data-bash-output]")?.textContent).toBe("FAILED 3 tests");
    expect(screen.getByText("$ make test")).toBeInTheDocument();
  });

  it("exit code 0 shows no badge", () => {
    const { container } = open(
      call({ tool_name: "bash", tool_input: JSON.stringify({ command: "ls" }), tool_output: "[exit code: 0]\na" }),
    );
    expect(container.querySelector("[data-exit-code]")).toBeNull();
  });

  it("a read output is shown as numbered lines with a gap and its note apart", () => {
    const { container } = open(
      call({
        tool_input: JSON.stringify({ path: "/w/notes.txt" }),
        tool_output: "[/w/notes.txt#00ff]\n     1\tfirst\n     7\tseventh\n\n... (3 more lines after line 7)",
      }),
    );
    expect(container.querySelector("[data-read-view]")).not.toBeNull();
    expect(container.querySelectorAll("[data-read-gap]")).toHaveLength(1);
    expect(container.querySelector("[data-read-footer]")?.textContent).toBe("... (3 more lines after line 7)");
    expect(container.textContent).not.toContain("#00ff");
  });

  it("translates a known error and keeps the raw text under Details", () => {
    const raw = "old_string appears 4 times in /w/a.ts; add context";
    const { container } = open(call({ tool_name: "edit", status: "error", error: raw, tool_input: "{}" }));
    expect(screen.getByText("old_string is not unique; add context or use replace_all")).toBeInTheDocument();
    expect(container.querySelector("details")?.textContent).toContain(raw);
  });

  it("an MCP call shows its arguments and result, and its latest progress while it runs", () => {
    const mcp = call({
      tool_name: "mcp__files__index",
      tool_input: JSON.stringify({ root: "/w", depth: 2 }),
      status: "running",
    });
    const { container, rerender } = render(<ToolCard call={mcp} live />);
    expect(container.querySelector("[data-tool-progress]")).toBeNull();
    act(() =>
      useMcpStore
        .getState()
        .setToolProgress("c1", "mcp__files__index", { progress: 3, total: 10, message: "Indexing" }),
    );
    expect(container.querySelector("[data-tool-progress]")?.textContent).toBe("(Indexing 3/10)");
    expect(screen.getByText("files/index")).toBeInTheDocument();

    rerender(<ToolCard call={{ ...mcp, status: "success", tool_output: '"indexed 12 files"' }} />);
    expect(container.querySelector("[data-tool-progress]")).toBeNull();
    fireEvent.click(container.querySelector("button[aria-expanded]")!);
    expect(container.querySelector("[data-mcp-arguments]")?.textContent).toContain("depth2");
    expect(container.querySelector("[data-mcp-result]")?.textContent).toContain("indexed 12 files");
  });

  it("ask_user shows the answers, skipped questions and the user's choice to talk instead", () => {
    const answered = open(
      call({
        tool_name: "ask_user",
        tool_output:
          'The user wants to discuss these questions in chat.\n{"status":"discuss","answers":[{"id":"a","question":"Deploy now?","skipped":true}]}',
      }),
    );
    expect(answered.getByText("The user chose to discuss in chat instead.")).toBeInTheDocument();
    expect(answered.getByText("Deploy now?")).toBeInTheDocument();
    expect(answered.getByText("Skipped")).toBeInTheDocument();
  });
});

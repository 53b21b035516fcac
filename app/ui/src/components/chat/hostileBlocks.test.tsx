// Blocks a model could write to freeze the page. Each is decided by a bound or a single pass: past
// the bound it is shown as its text. (How long each takes is measured in bench/hostile_blocks.ts.)
import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { boundedTokenize, HIGHLIGHT_BLOCK_CHARS, HIGHLIGHT_LINE_CHARS } from "@/lib/chat/codeTokens";
import { drawableFormula, MAX_FORMULA_CHARS } from "@/lib/chat/rehypeKatexCached";
import { splitInlineReasoning } from "@/lib/chat/text";
import { Prism } from "prism-react-renderer";
import { MAX_DIAGRAM_CHARS, svgTitle } from "./figureImage";
import { MarkdownView } from "./MarkdownView";
import { MermaidDiagram } from "./MermaidDiagram";

afterEach(() => vi.useRealTimers());

const plain = (tokens: ReturnType<typeof boundedTokenize>) => tokens.every((t) => typeof t === "string");

describe("hostile blocks", () => {
  it.each([
    ["a formula past the length bound", "$$\n" + "x+".repeat(MAX_FORMULA_CHARS) + "y\n$$", "x+x+"],
    ["2,000 nested braces", "$" + "{".repeat(2000) + "x" + "}".repeat(2000) + "$", "{{{x}}}"],
  ])("math: %s is shown as its source", (_, reply, source) => {
    const { container } = render(<MarkdownView content={reply} />);
    expect(container.querySelector(".katex")).toBeNull();
    expect(container.textContent).toContain(source);
  });

  it("math: a formula within the bounds is still drawn", () => {
    const { container } = render(<MarkdownView content={"$\\frac{a}{b}$"} />);
    expect(container.querySelector(".katex")).not.toBeNull();
    expect(drawableFormula("{".repeat(64) + "}".repeat(64))).toBe(true);
    expect(drawableFormula("{".repeat(65) + "}".repeat(65))).toBe(false);
    expect(drawableFormula("\\{".repeat(100))).toBe(true);
  });

  it.each([
    ["a small block, whole", "const s = `a\nb`;", false],
    ["a block past the size bound", "x = 1;\n".repeat(HIGHLIGHT_BLOCK_CHARS / 6), true],
    ["a block of more than a thousand lines", "`${`\n".repeat(1001), true],
  ])("code: %s", (_, code, isPlain) => {
    expect(plain(boundedTokenize(code, Prism.languages.javascript))).toBe(isPlain);
  });

  it("code: a larger block is highlighted per line, its long lines plain", () => {
    const long = "'".repeat(HIGHLIGHT_LINE_CHARS + 1);
    const code = ["const a = 'x';", long, ...Array(100).fill("let b = 2;")].join("\n");
    const tokens = boundedTokenize(code, Prism.languages.javascript);
    expect(tokens).toContain(long);
    expect(tokens.some((t) => typeof t !== "string" && t.type === "keyword")).toBe(true);
    // Joined back, the tokens are the code.
    const text = (t: (typeof tokens)[number]): string =>
      typeof t === "string" ? t : Array.isArray(t.content) ? t.content.map(text).join("") : text(t.content);
    expect(tokens.map(text).join("")).toBe(code);
  });

  it.each([
    ["unclosed title tags", "<svg>" + "<title".repeat(50_000), "Figure"],
    ["openings without a close", "<svg>" + "<title>".repeat(20_000), "Figure"],
    ["a title after a stray opening", "<svg><title id='t'> Pulse </title><title>Two</title></svg>", "Pulse"],
  ])("svg: %s", (_, svg, title) => {
    expect(svgTitle(svg, "Figure")).toBe(title);
  });

  it.each([
    ["30,000 unclosed think tags", "<think>".repeat(30_000), "", true],
    ["blocks closed by another kind of tag", "<think>a</thinking>".repeat(20_000), "", true],
    ["a complete block before the answer", "<THINK> plan </think> answer", "answer", false],
  ])("reply: %s", (_, text, content, inProgress) => {
    const split = splitInlineReasoning(text);
    expect(split.content).toBe(content);
    expect(split.isThinkingInProgress).toBe(inProgress);
  });

  it("mermaid: a source past the bound is not laid out and says why", async () => {
    vi.useFakeTimers();
    render(<MermaidDiagram code={"graph TD\n" + "a-->b\n".repeat(MAX_DIAGRAM_CHARS / 6)} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    expect(screen.getByText("Failed to render diagram")).toBeInTheDocument();
    expect(screen.getByText(/too large to draw/)).toBeInTheDocument();
  });
});

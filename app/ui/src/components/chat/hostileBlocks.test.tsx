// Blocks a model could write to freeze the page. Each is decided by a bound or a single pass: past
// the bound it is shown as its text. (How long each takes is measured in bench/hostile_blocks.ts.)
import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { boundedTokenize, HIGHLIGHT_BLOCK_CHARS, HIGHLIGHT_LINE_CHARS } from "@/lib/chat/codeTokens";
import { drawableFormula, MAX_FORMULA_CHARS } from "@/lib/chat/rehypeKatexCached";
import { splitInlineReasoning } from "@/lib/chat/text";
import { Prism } from "prism-react-renderer";
import { diagramTooLarge, MAX_DIAGRAM_CHARS, MAX_DIAGRAM_LINKS, MAX_DIAGRAM_STATEMENTS, svgTitle } from "./figureImage";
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

  // Sources the renderer must never be handed: each is refused before anything is laid out.
  const chain = (n: number) => "graph LR\n" + Array.from({ length: n + 1 }, (_, i) => `n${i}`).join("-->");
  it.each([
    ["a source past the size bound", "graph TD\n" + "a-->b\n".repeat(MAX_DIAGRAM_CHARS / 6), /20007 characters/],
    ["one line chaining more links than the bound", chain(MAX_DIAGRAM_LINKS + 1), /201 links/],
    ["more node statements than the bound", "graph TD\n" + "x;".repeat(MAX_DIAGRAM_STATEMENTS), /301 statements/],
    [
      "sequence messages past the link bound",
      "sequenceDiagram\n" + "A->>B: hi\n".repeat(MAX_DIAGRAM_LINKS + 1),
      /201 links/,
    ],
  ])("mermaid: %s is not laid out and says why", async (_, code, reason) => {
    vi.useFakeTimers();
    render(<MermaidDiagram code={code} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    expect(screen.getByText("Failed to render diagram")).toBeInTheDocument();
    expect(screen.getByText(/too large to draw/)).toHaveTextContent(reason);
  });

  it.each([
    ["a chain at the link bound", chain(MAX_DIAGRAM_LINKS)],
    ["labelled and dotted links", "graph TD\nA -- yes --> B\nB -.-> C\nC ==> D\nD ~~~ E"],
    ["a class diagram", "classDiagram\nA <|-- B\nB *-- C\nC ..> D"],
  ])("mermaid: %s may be drawn", (_, code) => {
    expect(diagramTooLarge(code)).toBeNull();
  });
});

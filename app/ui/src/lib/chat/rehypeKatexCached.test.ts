import rehypeKatex from "rehype-katex";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified, type PluggableList } from "unified";
import { describe, expect, it } from "vitest";
import { rehypeKatexCached } from "./rehypeKatexCached";

const toHtml = (tree: unknown) => JSON.stringify(tree);

const render = (markdown: string, math: PluggableList) => {
  const processor = unified().use(remarkParse).use(remarkMath).use(remarkRehype).use(math);
  return processor.runSync(processor.parse(markdown));
};

describe("rehypeKatexCached", () => {
  it.each([
    ["inline", "Pythagoras: $a^2+b^2=c^2$, twice: $a^2+b^2=c^2$."],
    ["display", "$$\n\\int_0^1 x\\,dx = \\frac12\n$$"],
    ["fenced", "```math\n\\sqrt{2}\n```"],
    ["invalid", "Broken: $\\frac{1$ and fine: $x$"],
    ["inline and display of one text", "$x^2$\n\n$$\nx^2\n$$"],
  ])("draws %s math as KaTeX does, from the cache too", (_, markdown) => {
    const expected = toHtml(render(markdown, [rehypeKatex]));
    expect(toHtml(render(markdown, [rehypeKatexCached]))).toBe(expected);
    expect(toHtml(render(markdown, [rehypeKatexCached]))).toBe(expected);
  });

  it("gives every tree its own nodes", () => {
    const first = render("$y$", [rehypeKatexCached]);
    const again = toHtml(render("$y$", [rehypeKatexCached]));
    // The paragraph's KaTeX span, emptied.
    const paragraph = (first as { children: { children: { children: unknown[] }[] }[] }).children[0];
    paragraph.children[0].children.length = 0;
    expect(toHtml(render("$y$", [rehypeKatexCached]))).toBe(again);
  });
});

import { describe, expect, it } from "vitest";
import { escapeCurrencyDollars, splitInlineReasoning, splitMarkdownBlocks } from "./text";

describe("inline reasoning split", () => {
  it.each([
    [
      "a complete block before the answer",
      "<think> weighing it </think>\n\nThe answer.",
      "The answer.",
      "weighing it",
      false,
    ],
    ["an unclosed tag at the end", "Intro <thinking>still going", "Intro", "still going", true],
    ["tags in any case, all three kinds", "<THINK>a</THINK><reasoning>b</reasoning>Done", "Done", "a\n\nb", false],
    ["no tags", "Just text", "Just text", null, false],
    ["an empty open tag", "Answer <think>", "Answer", null, true],
  ])("%s", (_, input, content, thinking, inProgress) => {
    expect(splitInlineReasoning(input)).toEqual({
      content,
      thinkingContent: thinking,
      isThinkingInProgress: inProgress,
    });
  });
});

describe("currency dollars", () => {
  it.each([
    ["prices with spaces stay text", "It costs $5 and then $10 more", "It costs \\$5 and then \\$10 more"],
    ["a formula between dollars stays math", "Let $x^2$ be", "Let $x^2$ be"],
    ["two formulas on one line", "$a$ and $b$", "$a$ and $b$"],
    ["a closing dollar followed by a digit is a price", "from $5 to$6", "from \\$5 to\\$6"],
    ["display math on a line is untouched", "$$x = 1$$ costs $3", "$$x = 1$$ costs \\$3"],
    ["inline code keeps its dollars", "run `echo $HOME` for $5", "run `echo $HOME` for \\$5"],
    ["escaped dollars stay escaped", "\\$5 and $x$", "\\$5 and $x$"],
    ["text without dollars is unchanged", "plain", "plain"],
    ["table cells never pair across the bar", "| $5 | $6 |", "| \\$5 | \\$6 |"],
    ["a formula inside one cell stays math", "| $x$ | y |", "| $x$ | y |"],
    ["a code span closes only on a run of its own length", "``a ` $b`` costs $5", "``a ` $b`` costs \\$5"],
    ["an unclosed run is text, a later span still holds", "`` $5 `$x` $6", "`` \\$5 `$x` \\$6"],
    ["an escaped backtick opens nothing", "\\` $5 `x`", "\\` \\$5 `x`"],
    ["a lone dollar before a formula is escaped, the formula kept", "$ a $b$ c", "\\$ a $b$ c"],
    ["non-ASCII space inside an edge makes it a price", "$\u00a0x$ and $y\u2003$", "\\$\u00a0x\\$ and \\$y\u2003\\$"],
  ])("%s", (_, input, expected) => {
    expect(escapeCurrencyDollars(input)).toBe(expected);
  });

  it("leaves fenced code and display-math blocks alone", () => {
    const input = ["```sh", "echo $A $B", "```", "$$", "a $ b", "$$", "pay $5"].join("\n");
    expect(escapeCurrencyDollars(input)).toBe(
      ["```sh", "echo $A $B", "```", "$$", "a $ b", "$$", "pay \\$5"].join("\n"),
    );
  });

  it("closes a fence only with the same character at least as long", () => {
    const input = ["````", "```", "$x", "````", "$y"].join("\n");
    expect(escapeCurrencyDollars(input)).toBe(["````", "```", "$x", "````", "\\$y"].join("\n"));
  });
});

describe("Markdown pieces", () => {
  it.each([
    ["paragraphs", "one\n\ntwo\n\n\nthree", ["one\n\n", "two\n\n\n", "three"]],
    [
      "blank lines inside a fence or display math",
      "```\na\n\nb\n```\n\n$$\nx\n\ny\n$$\n\nend",
      ["```\na\n\nb\n```\n\n", "$$\nx\n\ny\n$$\n\n", "end"],
    ],
    [
      "list items and indented lines stay with the block before",
      "- a\n\n- b\n\n  more\n\n1. c\n\n    code\n\nafter",
      ["- a\n\n- b\n\n  more\n\n1. c\n\n    code\n\n", "after"],
    ],
    [
      "a definition keeps the text whole",
      "see [x]\n\nmore\n\n[x]: https://example.org",
      ["see [x]\n\nmore\n\n[x]: https://example.org"],
    ],
    ["nothing is cut after raw HTML", "intro\n\n<div>\n\ninside\n\n</div>", ["intro\n\n", "<div>\n\ninside\n\n</div>"]],
    ["an unclosed fence runs to the end", "a\n\n~~~\nx\n\ny", ["a\n\n", "~~~\nx\n\ny"]],
  ])("cuts %s", (_, text, blocks) => {
    expect(splitMarkdownBlocks(text).blocks).toEqual(blocks);
  });

  it("cuts growing text, reusing the earlier pieces, as it cuts it afresh", () => {
    const text =
      "Some $x$ prose.\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\n- item\n\n- item\n\nDone at $5.\n\n[d]: /x";
    let previous = null;
    for (let n = 0; n <= text.length; n++) {
      const next = splitMarkdownBlocks(text.slice(0, n), previous);
      const fresh = splitMarkdownBlocks(text.slice(0, n));
      expect(next.blocks, `at ${n}`).toEqual(fresh.blocks);
      expect(next.blocks.join("")).toBe(text.slice(0, n));
      previous = next;
    }
    // The definition at the end keeps it whole after all.
    expect(previous?.blocks).toEqual([text]);
  });
});

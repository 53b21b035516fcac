// Generated inputs for the passes that read model text: random compositions of the constructs each
// pass knows (and stray pieces of them), cut at random points as a streaming reply is. Every case
// is drawn from a seeded generator, so a failure names its seed and case and replays the same.
import { Prism } from "prism-react-renderer";
import { describe, expect, it } from "vitest";
import { type BlockSpec, MAX_BLOCK_DEPTH, tryParseBlock } from "./chartBlock";
import { boundedTokenize, WHOLE_BLOCK_CHARS } from "./codeTokens";
import { escapeCurrencyDollars, splitInlineReasoning, splitMarkdownBlocks } from "./text";

const CASES = 300;

// mulberry32: small, seeded and good enough to spread cases.
function generator(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T>(items: readonly T[]): T => items[int(items.length)];
  const many = <T>(max: number, make: () => T): T[] => Array.from({ length: int(max + 1) }, make);
  return { next, int, pick, many };
}
type Gen = ReturnType<typeof generator>;

function eachCase(run: (g: Gen, seed: number) => void) {
  for (let seed = 1; seed <= CASES; seed++) {
    try {
      run(generator(seed), seed);
    } catch (e) {
      throw new Error(`seed ${seed}: ${e instanceof Error ? e.message : String(e)}`, { cause: e });
    }
  }
}

const isSubsequence = (part: string, whole: string) => {
  let i = 0;
  for (let j = 0; j < whole.length && i < part.length; j++) if (whole[j] === part[i]) i++;
  return i === part.length;
};
// Text made of the pieces the passes look for, in any order: the hostile compositions.
const soup = (g: Gen, pieces: readonly string[], max = 40) => g.many(max, () => g.pick(pieces)).join("");

describe("chart blocks", () => {
  const quote = (s: string) => `"${s.replace(/\\/g, "\\\\").replace(/"/g, '\\"').replace(/\n/g, "\\n")}"`;
  const TEXTS = ['He said "hi"', "back\\slash", "two\nlines", "Q1", "", "$4.5k", "=", "//", "(", "[,]"];

  // A random valid block and the chart it describes: each value written inline or under a name,
  // names defined in random order.
  function validBlock(g: Gen): { source: string; spec: BlockSpec } {
    const defs: string[] = [];
    let n = 0;
    const named = (expr: string) => {
      if (g.next() < 0.5) return expr;
      const name = `v${n++}`;
      defs.push(`${name} = ${expr}`);
      return name;
    };
    let root: string;
    let spec: BlockSpec;
    if (g.next() < 0.3) {
      const items = g.many(3, () => ({ label: g.pick(TEXTS), value: g.pick(TEXTS) }));
      if (items.length === 0) items.push({ label: "a", value: "b" });
      const stats = items.map((s) => named(`Stat(${quote(s.label)}, ${quote(s.value)})`));
      root = `Stats([${stats.join(", ")}])`;
      spec = { kind: "stats", items };
    } else {
      const type = g.pick(["bar", "line", "area", "pie", "radar", "radial"] as const);
      const title = g.pick(TEXTS);
      const labels = g.many(4, () => g.pick(TEXTS));
      const series = g.many(3, () => ({ name: g.pick(TEXTS), values: g.many(4, () => g.int(2001) - 1000) }));
      if (series.length === 0) series.push({ name: "s", values: [1] });
      const seriesExprs = series.map((s) => named(`Series(${quote(s.name)}, ${named(`[${s.values.join(", ")}]`)})`));
      root = `Chart(${quote(type)}, ${quote(title)}, ${named(`[${labels.map(quote).join(", ")}]`)}, [${seriesExprs.join(", ")}])`;
      spec = { kind: "chart", type, title, labels, series };
    }
    defs.push(`root = ${root}`);
    for (let i = defs.length - 1; i > 0; i--) {
      const j = g.int(i + 1);
      [defs[i], defs[j]] = [defs[j], defs[i]];
    }
    return { source: defs.join("\n"), spec };
  }

  it("reads any valid block back as the chart it was written from, names in any order", () => {
    eachCase((g) => {
      const { source, spec } = validBlock(g);
      expect(tryParseBlock(source)).toEqual(spec);
    });
  });

  it("never throws on a block cut anywhere or spliced with stray pieces, and what it returns is whole", () => {
    const PIECES = [
      "root",
      " = ",
      "Chart(",
      "Stats(",
      "Series(",
      "Stat(",
      "[",
      "]",
      "(",
      ")",
      ", ",
      '"',
      "\\",
      "\n",
      "null",
      "-1.5e3",
      "v0",
      "v1",
      "//",
      "#",
      '"bar"',
      '"x"',
      "__proto__",
      "constructor",
      "1e999",
      "=",
    ];
    eachCase((g) => {
      const { source } = validBlock(g);
      const cut = source.slice(0, g.int(source.length + 1));
      const at = g.int(source.length + 1);
      const spliced = source.slice(0, at) + soup(g, PIECES, 8) + source.slice(at);
      for (const input of [cut, spliced, soup(g, PIECES)]) {
        const spec = tryParseBlock(input);
        if (spec === null) continue;
        if (spec.kind === "stats") {
          for (const s of spec.items) expect([typeof s.label, typeof s.value]).toEqual(["string", "string"]);
        } else {
          expect(typeof spec.title).toBe("string");
          for (const l of spec.labels) expect(typeof l).toBe("string");
          for (const s of spec.series) for (const v of s.values) expect(typeof v).toBe("number");
        }
      }
    });
  });

  it("falls back to text for blocks nested or referenced past the bounds, without overflowing the stack", () => {
    eachCase((g) => {
      const depth = MAX_BLOCK_DEPTH + 1 + g.int(5000);
      const open = g.pick(["[", "Series(", "Chart("]);
      const nested = `root = ${open.repeat(depth)}1`;
      const chain = Array.from(
        { length: MAX_BLOCK_DEPTH + 1 + g.int(200) },
        (_, i) => `v${i} = [v${i + 1}, v${i + 1}]`,
      );
      const doubling = `root = Chart("bar", "t", [], [Series("s", v0)])\n${chain.join("\n")}\nv${chain.length} = 1`;
      expect(tryParseBlock(nested)).toBeNull();
      expect(tryParseBlock(doubling)).toBeNull();
    });
  });
});

describe("inline reasoning", () => {
  const TAGS = ["think", "thinking", "reasoning", "THINK", "Thinking"];
  // Plain text with no tag in it, so the generator knows what the answer is.
  const PLAIN = ["Answer", " ", "\n", "x > 1", "a < b", "\t", "😀", "<thin", "think>", "< think>"];

  it("takes out every complete and trailing unclosed block and leaves the answer as written", () => {
    eachCase((g) => {
      const answer: string[] = [];
      const bodies: string[] = [];
      let text = "";
      for (const _ of g.many(6, () => 0)) {
        if (g.next() < 0.5) {
          const plain = soup(g, PLAIN, 4);
          answer.push(plain);
          text += plain;
        } else {
          const tag = g.pick(TAGS);
          const body = soup(g, PLAIN, 4);
          bodies.push(body.trim());
          text += `<${tag}>${body}</${tag.toLowerCase()}>`;
        }
      }
      const unclosed = g.next() < 0.3;
      if (unclosed) {
        const body = soup(g, PLAIN, 4);
        bodies.push(body.trim());
        text += `<${g.pick(TAGS)}>${body}`;
      }
      const split = splitInlineReasoning(text);
      expect(split.content).toBe(answer.join("").trim());
      expect(split.isThinkingInProgress).toBe(unclosed);
      const shown = bodies.filter((b) => b !== "");
      if (shown.length === 0) expect(split.thinkingContent).toBeNull();
      else {
        // Blocks of different tags may come out grouped by tag: the same texts, joined.
        expect(split.thinkingContent?.length).toBe(shown.join("\n\n").length);
        for (const b of shown) expect(split.thinkingContent).toContain(b);
      }
    });
  });

  it("never throws on stray, nested and mismatched tags, and never makes text up", () => {
    const PIECES = [
      "<think>",
      "</think>",
      "<thinking>",
      "</thinking>",
      "<reasoning>",
      "</REASONING>",
      "<",
      ">",
      "/",
      "think",
      " ",
      "\n",
      "a",
      "😀",
    ];
    eachCase((g) => {
      const text = soup(g, PIECES, 60);
      const split = splitInlineReasoning(text);
      expect(isSubsequence(split.content, text), JSON.stringify(split)).toBe(true);
      for (const part of split.thinkingContent?.split("\n\n") ?? []) expect(isSubsequence(part, text)).toBe(true);
    });
  });
});

describe("currency dollars", () => {
  const PIECES = [
    "$5",
    "$",
    "$$",
    "$x^2$",
    " ",
    "\\$",
    "`$a`",
    "``",
    "`",
    "|",
    "1",
    "a",
    "\\",
    "\n",
    "\n```\n",
    "\n~~~\n",
    "\n$$\n",
    "€",
    "😀",
  ];

  it("only ever adds a backslash before a dollar, and leaves text without dollars and fenced code alone", () => {
    eachCase((g) => {
      const fencedLines = g.many(3, () =>
        soup(
          g,
          PIECES.filter((p) => !p.includes("\n") && !p.includes("`")),
          6,
        ),
      );
      const fenced = g.next() < 0.5 ? `\`\`\`\n${fencedLines.join("\n")}\n\`\`\`\n` : "";
      const text = fenced + soup(g, PIECES, 30);
      const out = escapeCurrencyDollars(text);
      let i = 0;
      for (let j = 0; j < out.length; j++) {
        if (out[j] === text[i]) i++;
        else expect(out.slice(j, j + 2), `at ${j} of ${JSON.stringify(out)}`).toBe("\\$");
      }
      expect(i).toBe(text.length);
      expect(out.startsWith(fenced)).toBe(true);
      const plain = text.replace(/\$/g, "S");
      expect(escapeCurrencyDollars(plain)).toBe(plain);
    });
  });
});

describe("markdown pieces", () => {
  const LINES = [
    "para",
    "",
    "",
    "- item",
    "  indented",
    "1. first",
    "2) second",
    "```",
    "~~~",
    "$$",
    "$$x$$",
    "[ref]: http://x",
    "<div>",
    "# head",
    "> quote",
    "| a | b |",
    "*",
    "-",
    "10.",
    "  ",
    "text $$ open",
  ];

  it("cuts into pieces that join to the text, and a streamed cut ends as a fresh one", () => {
    eachCase((g) => {
      const text = g.many(25, () => g.pick(LINES)).join("\n") + (g.next() < 0.5 ? "\n" : "");
      const fresh = splitMarkdownBlocks(text);
      expect(fresh.blocks.join("")).toBe(text);
      expect(fresh.lastStart).toBe(text.length - fresh.blocks[fresh.blocks.length - 1].length);
      // A reply streams in: each update reuses the cut of the text before it.
      let previous = null;
      let at = 0;
      while (at < text.length) {
        at = Math.min(text.length, at + 1 + g.int(12));
        previous = splitMarkdownBlocks(text.slice(0, at), previous);
        expect(previous.blocks.join("")).toBe(text.slice(0, at));
      }
      if (previous) expect(previous.blocks).toEqual(fresh.blocks);
    });
  });
});

describe("code tokens", () => {
  const PIECES = [
    '"',
    "'",
    "`",
    "/*",
    "*/",
    "//",
    "\\",
    "${",
    "}",
    "\n",
    " ",
    "a",
    "1",
    "<",
    ">",
    "--",
    "#",
    "x =",
    "function",
    "SELECT",
    "\u2028",
  ];
  const flatten = (t: unknown): string =>
    typeof t === "string"
      ? t
      : Array.isArray(t)
        ? t.map(flatten).join("")
        : flatten((t as { content: unknown }).content);

  const LANGUAGES = ["javascript", "typescript", "sql", "markdown", "python", "json", "cpp"].filter(
    (l) => Prism.languages[l],
  );

  it("keeps every character of the code, whole, per line or plain", () => {
    eachCase((g) => {
      const grammar = Prism.languages[g.pick(LANGUAGES)];
      const size = g.pick([40, 200, WHOLE_BLOCK_CHARS / 2]);
      const code = soup(g, PIECES, size);
      expect(flatten(boundedTokenize(code, grammar))).toBe(code);
    });
  });
});

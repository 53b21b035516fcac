// Hostile mermaid, SVG, math and code blocks, and the passes every reply goes through, as a model
// could write them: each is decided (drawn, or shown as text past a bound) within its budget, since
// a streaming reply runs them again at every update. Target: every case under 33 ms (two frames at
// 60 Hz); printed with the best of several runs, and "over target" when a case misses it.
import katex from "katex";
import {
  boundedTokenize,
  HIGHLIGHT_BLOCK_CHARS,
} from "../app/ui/src/lib/chat/codeTokens";
import {
  drawableFormula,
  MAX_FORMULA_CHARS,
} from "../app/ui/src/lib/chat/rehypeKatexCached";
import {
  escapeCurrencyDollars,
  splitInlineReasoning,
  splitMarkdownBlocks,
} from "../app/ui/src/lib/chat/text";
import {
  diagramTooLarge,
  MAX_DIAGRAM_CHARS,
  svgDataUrl,
  svgTitle,
} from "../app/ui/src/components/chat/figureImage";
import { Prism } from "prism-react-renderer";

const js = Prism.languages.javascript;
const sql = Prism.languages.sql;
const quotes = 'a = "' + "\\\\".repeat(10) + "/* x ' ` <a b='c'> ";
const lines = (width: number, total: number) => {
  const line = quotes.repeat(Math.ceil(width / quotes.length)).slice(0, width);
  return Array.from(
    { length: Math.floor(total / (width + 1)) },
    () => line,
  ).join("\n");
};
// KaTeX, as the page calls it, for a formula it is allowed to draw; a refused one costs the check.
const math = (source: string) => () =>
  drawableFormula(source)
    ? katex.renderToString(source, { throwOnError: false })
    : source;

const cases: [string, () => unknown][] = [
  [
    "code: quotes and comments, one 4 KB line",
    () => boundedTokenize(quotes.repeat(100), js),
  ],
  [
    "code: quotes and comments, 20 KB of 80-col lines",
    () => boundedTokenize(lines(80, HIGHLIGHT_BLOCK_CHARS), js),
  ],
  [
    "code: quotes, 20 KB of 1000-col lines",
    () => boundedTokenize(lines(1000, HIGHLIGHT_BLOCK_CHARS), js),
  ],
  [
    "code: SQL, 20 KB of 80-col lines",
    () => boundedTokenize(lines(80, HIGHLIGHT_BLOCK_CHARS), sql),
  ],
  [
    "code: template opens, 1,000 lines",
    () => boundedTokenize("`${`\n".repeat(999) + "`${`", js),
  ],
  [
    "code: template opens, 3,000 lines (plain past the bound)",
    () => boundedTokenize("`${`\n".repeat(3000), js),
  ],
  [
    "code: 1 MB block (plain past the bound)",
    () => boundedTokenize("x = 'y';\n".repeat(110_000), js),
  ],
  ["math: longest formula drawn", math("x+".repeat(MAX_FORMULA_CHARS / 2))],
  ["math: 100 KB formula (refused)", math("x+".repeat(50_000))],
  [
    "math: 2,000 nested braces (refused)",
    math("{".repeat(2000) + "x" + "}".repeat(2000)),
  ],
  [
    "math: 60 nested fractions",
    math("\\frac{".repeat(60) + "1" + "}{2}".repeat(60)),
  ],
  [
    "math: macros doubling",
    math(
      "\\def\\a{x}\\def\\b{\\a\\a}\\def\\c{\\b\\b}\\def\\d{\\c\\c}\\def\\e{\\d\\d}\\e\\e\\e\\e",
    ),
  ],
  [
    "svg: 50,000 unclosed title tags",
    () => svgTitle("<svg>" + "<title".repeat(50_000), "Figure"),
  ],
  [
    "svg: 20,000 title openings, no close",
    () => svgTitle("<svg>" + "<title>".repeat(20_000), "Figure"),
  ],
  [
    "svg: 1 MB figure to an image address",
    () =>
      svgDataUrl("<svg>" + "<path d='M0 0L1 1'/>".repeat(50_000) + "</svg>"),
  ],
  [
    "mermaid: source past the size bound (refused)",
    () => diagramTooLarge("a-->b\n".repeat(MAX_DIAGRAM_CHARS / 5)),
  ],
  [
    "mermaid: 20 KB chain of 3,000 links (refused)",
    () => diagramTooLarge("graph LR\na" + "-->a".repeat(3000)),
  ],
  [
    "mermaid: 20 KB of 6,000 node statements (refused)",
    () => diagramTooLarge("graph TD\n" + "x;y\n".repeat(3000)),
  ],
  [
    "mermaid: 20 KB of dots and dashes (checked)",
    () =>
      diagramTooLarge("graph TD\n" + "-.=~".repeat(MAX_DIAGRAM_CHARS / 4 - 3)),
  ],
  [
    "reply: 30,000 unclosed think tags",
    () => splitInlineReasoning("<think>".repeat(30_000)),
  ],
  [
    "reply: 20,000 mismatched think tags",
    () => splitInlineReasoning("<think>a</thinking>".repeat(20_000)),
  ],
  [
    "reply: 100,000 dollars",
    () => escapeCurrencyDollars("$a ".repeat(100_000)),
  ],
  [
    "reply: 100,000 one-letter formulas",
    () => escapeCurrencyDollars("$a$ ".repeat(100_000)),
  ],
  [
    "reply: table of 20,000 priced cells",
    () => escapeCurrencyDollars("|" + " $1 | $2 |".repeat(20_000)),
  ],
  [
    "reply: 3,000 backtick runs beside a dollar",
    () =>
      escapeCurrencyDollars(
        "$ " +
          Array.from({ length: 3000 }, (_, i) => "`".repeat((i % 50) + 1)).join(
            " a ",
          ),
      ),
  ],
  [
    "reply: 300 KB line of unclosed backtick runs",
    () =>
      escapeCurrencyDollars(
        "$ " +
          Array.from({ length: 770 }, (_, i) => "`".repeat(i + 1)).join(" a "),
      ),
  ],
  [
    "reply: 20,000 fence lines",
    () => splitMarkdownBlocks("```\n".repeat(20_000)),
  ],
];

const budgetMs = 33;
let over = 0;
for (const [name, run] of cases) {
  let best = Infinity;
  for (let r = 0; r < 5; r++) {
    const start = performance.now();
    run();
    best = Math.min(best, performance.now() - start);
  }
  const verdict = best <= budgetMs ? "ok" : "over target";
  if (best > budgetMs) over++;
  console.log(
    `${name.padEnd(48)} ${best.toFixed(2).padStart(9)} ms  (${verdict})`,
  );
}
console.log(
  over
    ? `${over} case(s) over the ${budgetMs} ms target`
    : `every case within ${budgetMs} ms`,
);

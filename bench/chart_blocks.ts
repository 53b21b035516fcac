// Hostile chart blocks, as a model could write them, through the page's block parser: each must be
// decided (drawn or shown as text) within a frame, since a streaming reply parses its blocks again at
// every update. Target: every case under 4 ms (a quarter of a 60 Hz frame); printed beside a plain
// block of the same length as the reference.
import { tryParseBlock } from "../app/ui/src/lib/chat/chartBlock";

const doubling = (lines: number) => {
  const out = ['root = Stats([Stat("label", n0)])'];
  for (let i = 0; i < lines; i++) out.push(`n${i} = [n${i + 1}, n${i + 1}]`);
  out.push(`n${lines} = "x"`);
  return out.join("\n");
};
const plain = (bytes: number) => {
  const labels: string[] = [];
  const values: number[] = [];
  let text = "";
  for (let i = 0; text.length < bytes; i++) {
    labels.push(`"L${i}"`);
    values.push(i);
    text = `root = Chart("bar", "t", [${labels.join(",")}], Series("s", [${values.join(",")}]))`;
  }
  return text;
};

const cases: [string, string][] = [
  ["names doubling over 60 lines", doubling(60)],
  ["names doubling over 2,000 lines", doubling(2000)],
  ["10,000 nested brackets", `root = Stats([Stat("a", ${"[".repeat(10000)}"x"${"]".repeat(10000)})])`],
  ["a 64 KB plain chart (reference)", plain(64 * 1024)],
];

const budgetMs = 4;
for (const [name, source] of cases) {
  const runs = 20;
  let best = Infinity;
  for (let r = 0; r < runs; r++) {
    const start = performance.now();
    tryParseBlock(source);
    best = Math.min(best, performance.now() - start);
  }
  const verdict = best <= budgetMs ? "ok" : "over target";
  console.log(`${name.padEnd(36)} ${String(source.length).padStart(7)} B  ${best.toFixed(3).padStart(8)} ms  (${verdict})`);
}

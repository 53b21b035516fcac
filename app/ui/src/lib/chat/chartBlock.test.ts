import { describe, expect, it } from "vitest";
import {
  changeDirection,
  dateAxis,
  dateTicks,
  drawnSeries,
  formatValue,
  parseBlock,
  tryParseBlock,
} from "./chartBlock";

const BAR = `root = Chart("bar", "Quarterly revenue", quarters, [north, south], "USD thousands")
quarters = ["Q1", "Q2", "Q3", "Q4"]
north = Series("North", [120, 135, 150, 170])
south = Series("South", [90, 110, 105, 130])`;

describe("the block language", () => {
  it("reads a chart whose names are defined after their use", () => {
    expect(parseBlock(BAR)).toEqual({
      kind: "chart",
      type: "bar",
      title: "Quarterly revenue",
      labels: ["Q1", "Q2", "Q3", "Q4"],
      series: [
        { name: "North", values: [120, 135, 150, 170] },
        { name: "South", values: [90, 110, 105, 130] },
      ],
      description: "USD thousands",
    });
  });

  it("reads a stat row, a single series, a skipped variant written as null, and escaped quotes", () => {
    expect(
      parseBlock(`root = Stats([revenue, churn])
revenue = Stat("Revenue", "$48.2k", "+8.1%", "vs last month")
churn = Stat("Churn \\"net\\"", "1.8%")`),
    ).toEqual({
      kind: "stats",
      items: [
        { label: "Revenue", value: "$48.2k", change: "+8.1%", note: "vs last month" },
        { label: 'Churn "net"', value: "1.8%" },
      ],
    });
    const line = parseBlock(`root = Chart("line", "Share", days, close, "Daily close", null, "USD")
days = ["2026-05-11", "2026-05-12"]
close = Series("Close", [-1.5, 2e2], "7,324")`);
    expect(line).toMatchObject({ type: "line", unit: "USD", series: [{ values: [-1.5, 200], total: "7,324" }] });
    expect(line).not.toHaveProperty("variant");
  });

  // Each of these must end in the fallback (null), never in a thrown error or a half chart.
  it.each([
    ["no root", `chart = Chart("bar", "t", [], [])`],
    ["an undefined name", `root = Chart("bar", "t", labels, [s])\ns = Series("a", [1])`],
    ["a circular name", `root = Stats([a])\na = Stat("x", b)\nb = a`],
    ["an unknown chart type", `root = Chart("donut", "t", ["a"], Series("s", [1]))`],
    ["a root of another kind", `root = Series("s", [1])`],
    ["an unfinished stream", `root = Chart("bar", "Quarterly rev`],
    ["a line that is no statement", `root = Stats([Stat("a", "1")])\nthis is prose`],
    ["named arguments", `root = Chart(type: "bar")`],
    ["labels that are no list", `root = Chart("bar", "t", "Q1", Series("s", [1]))`],
    ["an empty stat row", `root = Stats([])`],
    ["a chart without series", `root = Chart("bar", "t", ["a"], [])`],
  ])("refuses %s", (_, source) => {
    expect(tryParseBlock(source)).toBeNull();
  });

  // A model can write a block whose names double at every line; a reply that streams such a block
  // is parsed again at every update, so each parse must stay linear in the text.
  const doubling = (lines: number, leaf = `"x"`) => {
    const out = ['root = Stats([Stat("label", n0)])'];
    for (let i = 0; i < lines; i++) out.push(`n${i} = [n${i + 1}, n${i + 1}]`);
    out.push(`n${lines} = ${leaf}`);
    return out.join("\n");
  };
  it.each([
    ["names that double at every line", doubling(60)],
    ["names that double into numbers", doubling(45, "1")],
    ["brackets nested past the bound", `root = Stats([Stat("a", ${"[".repeat(5000)}"x"${"]".repeat(5000)})])`],
    ["calls nested past the bound", `root = ${"Stats(".repeat(3000)}${")".repeat(3000)}`],
    [
      "a chain of names past the bound",
      [
        'root = Stats([Stat("a", n0)])',
        ...Array.from({ length: 500 }, (_, i) => `n${i} = n${i + 1}`),
        `n500 = "x"`,
      ].join("\n"),
    ],
  ])("shows as text, at once, %s", (_, source) => {
    expect(tryParseBlock(source)).toBeNull();
  });

  // Labels and values as the reader takes them: escapes at either end of a text and side by side,
  // white space of other scripts between tokens, and every way a number may be written.
  it.each([
    [`"\\"a"`, ['"a']],
    [`"a\\n\\t\\\\"`, ["a\n\t\\"]],
    [`"\\\\\\"x"`, ['\\"x']],
    [`""`, [""]],
    [`"é \u00a0ü"`, ["é \u00a0ü"]],
    [`\u00a0"a",\u3000"b"\u2003`, ["a", "b"]],
  ])("reads the labels %s", (labels, expected) => {
    const block = parseBlock(`root = Chart("bar", "t", [${labels}], Series("s", [1]))`);
    expect(block.kind === "chart" && block.labels).toEqual(expected);
  });
  it("reads numbers in each form", () => {
    const block = parseBlock(`root = Chart("bar", "t", ["a"], Series("s", [.5, -0.25e-3, 7., 12E+2, -3, 0]))`);
    expect(block.kind === "chart" && block.series[0].values).toEqual([0.5, -0.00025, 7, 1200, -3, 0]);
  });
  it.each([
    ["a text ending in a lone backslash", `root = Stats([Stat("a", "1\\`],
    ["a text whose last quote is escaped", `root = Stats([Stat("a", "1\\")])`],
    ["a sign without digits", `root = Chart("bar", "t", ["a"], Series("s", [-]))`],
  ])("refuses the token in %s", (_, source) => {
    expect(tryParseBlock(source)).toBeNull();
  });

  it("still reads a shared name used many times below the bound", () => {
    const block = parseBlock(`root = Chart("bar", "t", labels, [a, a, a])
labels = ["Q1", "Q2"]
a = Series("s", values)
values = [1, 2]`);
    expect(block.kind === "chart" && block.series.map((x) => x.values)).toEqual([
      [1, 2],
      [1, 2],
      [1, 2],
    ]);
  });

  it("draws one series of a pie, and the chosen one when every series has a total", () => {
    const pie = parseBlock(`root = Chart("pie", "Share", ["a", "b"], [Series("x", [1, 2]), Series("y", [3, 4])])`);
    expect(pie.kind === "chart" && drawnSeries(pie, 0).map((s) => s.name)).toEqual(["x"]);
    const totals = parseBlock(
      `root = Chart("area", "Visits", ["a", "b"], [Series("Web", [1, 2], "3"), Series("App", [3, 4], "7")])`,
    );
    expect(totals.kind === "chart" && drawnSeries(totals, 1).map((s) => s.name)).toEqual(["App"]);
    const bar = parseBlock(BAR);
    expect(bar.kind === "chart" && drawnSeries(bar, 1).length).toBe(2);
  });
});

describe("values, changes and dates", () => {
  it.each([
    [1234.5, "USD", false, "$1,234.50"],
    [1234567, "USD", true, "$1.23M"],
    [42.123, "%", false, "42.12%"],
    [12, "ms", false, "12 ms"],
    [3, "averyverylongunit", false, "3"],
    [2.5, undefined, false, "2.5"],
    [15300, undefined, true, "15.3K"],
  ])("%d with unit %j (compact %j) reads %s", (value, unit, compact, want) => {
    expect(formatValue(value, unit, compact)).toBe(want);
  });

  it.each([
    ["+8.1%", "up"],
    ["-0.3 pt", "down"],
    ["\u22122", "down"],
    ["flat", null],
    [undefined, null],
  ])("a change of %j points %s", (change, want) => {
    expect(changeDirection(change)).toBe(want);
  });

  it("takes labels as a time axis only when all are real dates in strictly increasing order", () => {
    expect(dateAxis(["2026-05-11", "2026-05-12"])).toEqual([Date.UTC(2026, 4, 11), Date.UTC(2026, 4, 12)]);
    expect(dateAxis(["2026-05-12", "2026-05-11"])).toBeNull();
    expect(dateAxis(["2026-05-11", "2026-05-11"])).toBeNull();
    expect(dateAxis(["2026-02-30", "2026-03-01"])).toBeNull();
    expect(dateAxis(["Q1", "Q2"])).toBeNull();
  });

  it("labels both ends and at most five ticks between, away from the ends; month starts for long spans", () => {
    const first = Date.UTC(2026, 0, 1);
    const year = dateTicks(first, Date.UTC(2026, 11, 31));
    expect(year.at(0)?.label).toBe("Jan 1");
    expect(year.at(-1)?.label).toBe("Dec 31");
    const inner = year.slice(1, -1);
    expect(inner.length).toBeLessThanOrEqual(5);
    const span = Date.UTC(2026, 11, 31) - first;
    for (const t of inner) {
      expect(new Date(t.time).getUTCDate()).toBe(1);
      expect(t.time - first).toBeGreaterThanOrEqual(span * 0.12);
    }
    const week = dateTicks(first, Date.UTC(2026, 0, 8)).map((t) => t.label);
    expect(week.at(0)).toBe("Jan 1");
    expect(week.length).toBeLessThanOrEqual(7);
    const across = dateTicks(Date.UTC(2025, 11, 20), Date.UTC(2026, 0, 10));
    expect(across.at(-1)?.label).toBe("Jan 10, 2026");
  });
});

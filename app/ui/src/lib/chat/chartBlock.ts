// Chart and KPI blocks of replies: the small block language (one `name = Expression` statement a
// line, `root` first), its parsing into a chart or a row of stat cards, and the value formats and
// date ticks the renderer uses.

export type ChartType = "bar" | "line" | "area" | "pie" | "radar" | "radial";
const CHART_TYPES: readonly string[] = ["bar", "line", "area", "pie", "radar", "radial"];
const VARIANTS: readonly string[] = ["stacked", "horizontal", "donut"];

export interface Series {
  name: string;
  values: number[];
  total?: string;
}
export interface ChartSpec {
  kind: "chart";
  type: ChartType;
  title: string;
  labels: string[];
  series: Series[];
  description?: string;
  variant?: "stacked" | "horizontal" | "donut";
  unit?: string;
}
export interface Stat {
  label: string;
  value: string;
  change?: string;
  note?: string;
}
export interface StatsSpec {
  kind: "stats";
  items: Stat[];
}
export type BlockSpec = ChartSpec | StatsSpec;

type Expr =
  | { t: "str"; v: string }
  | { t: "num"; v: number }
  | { t: "null" }
  | { t: "list"; items: Expr[] }
  | { t: "call"; name: string; args: Expr[] }
  | { t: "ref"; name: string };

class ParseError extends Error {}

// A reply is written by a model: names that refer to names can double a block's size at every line,
// and brackets can nest without end. Past these bounds a block is shown as its text.
/** Nodes of a block once every name is expanded. */
export const MAX_BLOCK_NODES = 20_000;
/** Nesting of brackets and calls in one expression, and of names referring to names. */
export const MAX_BLOCK_DEPTH = 64;

// Sticky patterns read a token where the reader stands, without cutting the rest of the text off
// first: a block is parsed again at every update of a streaming reply.
const NUMBER = /-?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/y;
const WORD = /[A-Za-z_][A-Za-z0-9_]*/y;
const SPACE = /\s/;
const QUOTE = 34;
const BACKSLASH = 92;

/** Whether the character code is white space as `\s` counts it. */
const isSpace = (code: number) =>
  code === 32 || (code >= 9 && code <= 13) || (code >= 160 && SPACE.test(String.fromCharCode(code)));

function parseExpression(src: string): Expr {
  let i = 0;
  let depth = 0;
  const ws = () => {
    while (i < src.length && isSpace(src.charCodeAt(i))) i++;
  };
  const fail = (what: string): never => {
    throw new ParseError(`${what} at ${i}`);
  };
  const match = (pattern: RegExp): string | null => {
    pattern.lastIndex = i;
    const m = pattern.exec(src);
    return m && m[0];
  };
  const expr = (): Expr => {
    if (++depth > MAX_BLOCK_DEPTH) fail("nested too deeply");
    try {
      return term();
    } finally {
      depth--;
    }
  };
  // The text between quotes, taken in runs between escapes.
  const string = (): Expr => {
    let out = "";
    let from = ++i;
    for (; i < src.length; i++) {
      const code = src.charCodeAt(i);
      if (code === QUOTE) break;
      if (code === BACKSLASH && i + 1 < src.length) {
        const n = src[i + 1];
        out += src.slice(from, i) + (n === "n" ? "\n" : n === "t" ? "\t" : n);
        from = ++i + 1;
      }
    }
    if (i >= src.length) fail("unterminated string");
    out += src.slice(from, i);
    i++;
    return { t: "str", v: out };
  };
  const term = (): Expr => {
    ws();
    const c = src[i];
    if (c === '"') return string();
    if (c === "[") {
      i++;
      const items = list("]");
      return { t: "list", items };
    }
    const num = match(NUMBER);
    if (num) {
      i += num.length;
      return { t: "num", v: Number(num) };
    }
    const word = match(WORD);
    if (!word) return fail("unexpected input");
    i += word.length;
    if (word === "null") return { t: "null" };
    ws();
    if (src[i] === "(") {
      i++;
      return { t: "call", name: word, args: list(")") };
    }
    return { t: "ref", name: word };
  };
  const list = (close: string): Expr[] => {
    const items: Expr[] = [];
    ws();
    if (src[i] === close) {
      i++;
      return items;
    }
    for (;;) {
      items.push(expr());
      ws();
      if (src[i] === ",") {
        i++;
        ws();
        if (src[i] === close) {
          i++;
          return items;
        }
        continue;
      }
      if (src[i] === close) {
        i++;
        return items;
      }
      return fail(`expected "," or "${close}"`);
    }
  };
  const e = expr();
  ws();
  if (i < src.length) fail("unexpected trailing input");
  return e;
}

/** Statements by name; a line that is not `name = Expression` fails the block. */
function statements(source: string): Map<string, Expr> {
  const out = new Map<string, Expr>();
  for (const raw of source.split("\n")) {
    const line = raw.trim();
    if (!line || line.startsWith("//") || line.startsWith("#")) continue;
    const m = /^([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.+)$/.exec(line);
    if (!m) throw new ParseError(`not a statement: ${line}`);
    out.set(m[1], parseExpression(m[2]));
  }
  return out;
}

type Value = string | number | null | Value[] | { call: string; args: Value[] };

/**
 * The value of `name` with every name expanded. Each name is resolved once and its value shared, and
 * each value knows its expanded size, so the work is linear in the source whatever the references.
 */
function resolveName(name: string, defs: Map<string, Expr>): Value {
  const memo = new Map<string, { value: Value; size: number }>();
  const active = new Set<string>();
  const walk = (e: Expr, depth: number): { value: Value; size: number } => {
    if (depth > MAX_BLOCK_DEPTH) throw new ParseError("names nested too deeply");
    const children = (items: Expr[]) => {
      let size = 1;
      const values = items.map((x) => {
        const r = walk(x, depth + 1);
        size += r.size;
        if (size > MAX_BLOCK_NODES) throw new ParseError("block too large");
        return r.value;
      });
      return { values, size };
    };
    switch (e.t) {
      case "str":
      case "num":
        return { value: e.v, size: 1 };
      case "null":
        return { value: null, size: 1 };
      case "list": {
        const { values, size } = children(e.items);
        return { value: values, size };
      }
      case "call": {
        const { values, size } = children(e.args);
        return { value: { call: e.name, args: values }, size };
      }
      case "ref":
        return named(e.name, depth);
    }
  };
  const named = (n: string, depth: number) => {
    const known = memo.get(n);
    if (known) return known;
    const d = defs.get(n);
    if (!d) throw new ParseError(`undefined name ${n}`);
    if (active.has(n)) throw new ParseError(`circular name ${n}`);
    active.add(n);
    const r = walk(d, depth + 1);
    active.delete(n);
    memo.set(n, r);
    return r;
  };
  return named(name, 0).value;
}

const isCall = (v: Value, name: string): v is { call: string; args: Value[] } =>
  typeof v === "object" && v !== null && !Array.isArray(v) && v.call === name;
const text = (v: Value | undefined, what: string): string => {
  if (typeof v === "string") return v;
  if (typeof v === "number") return String(v);
  throw new ParseError(`${what} must be text`);
};
const optText = (v: Value | undefined): string | undefined =>
  v === undefined || v === null ? undefined : typeof v === "string" ? v : typeof v === "number" ? String(v) : undefined;
const oneOrList = (v: Value | undefined): Value[] => (Array.isArray(v) ? v : v === undefined || v === null ? [] : [v]);

function toSeries(v: Value): Series {
  if (!isCall(v, "Series")) throw new ParseError("series must be Series(...)");
  const [name, values, total] = v.args;
  if (!Array.isArray(values)) throw new ParseError("series values must be a list");
  return {
    name: text(name, "series name"),
    values: values.map((x) => (typeof x === "number" ? x : Number.NaN)),
    ...(optText(total) !== undefined ? { total: optText(total) } : {}),
  };
}

function toStat(v: Value): Stat {
  if (!isCall(v, "Stat")) throw new ParseError("stats items must be Stat(...)");
  const [label, value, change, note] = v.args;
  return {
    label: text(label, "stat label"),
    value: text(value, "stat value"),
    ...(optText(change) !== undefined ? { change: optText(change) } : {}),
    ...(optText(note) !== undefined ? { note: optText(note) } : {}),
  };
}

/** The block's root as a chart or stat row; a block that does not describe one is an error. */
export function parseBlock(source: string): BlockSpec {
  const defs = statements(source);
  if (!defs.has("root")) throw new ParseError("no root");
  const root = resolveName("root", defs);
  if (isCall(root, "Stats")) {
    const items = oneOrList(root.args[0]).map(toStat);
    if (items.length === 0) throw new ParseError("no stats");
    return { kind: "stats", items };
  }
  if (isCall(root, "Chart")) {
    const [type, title, labels, series, description, variant, unit] = root.args;
    const chartType = text(type, "chart type");
    if (!CHART_TYPES.includes(chartType)) throw new ParseError(`unknown chart type ${chartType}`);
    if (!Array.isArray(labels)) throw new ParseError("labels must be a list");
    const list = oneOrList(series).map(toSeries);
    if (list.length === 0) throw new ParseError("no series");
    const v = optText(variant);
    return {
      kind: "chart",
      type: chartType as ChartType,
      title: text(title, "chart title"),
      labels: labels.map((l) => text(l, "label")),
      series: list,
      ...(optText(description) ? { description: optText(description) } : {}),
      ...(v && VARIANTS.includes(v) ? { variant: v as ChartSpec["variant"] } : {}),
      ...(optText(unit) ? { unit: optText(unit) } : {}),
    };
  }
  throw new ParseError("root must be Chart(...) or Stats(...)");
}

/** The parsed block, or null when the text does not describe one (yet, while it streams). */
export function tryParseBlock(source: string): BlockSpec | null {
  try {
    return parseBlock(source);
  } catch (e) {
    if (e instanceof ParseError) return null;
    throw e;
  }
}

/** Up, down or no arrow for a stat's change. */
export function changeDirection(change: string | undefined): "up" | "down" | null {
  if (!change) return null;
  if (change.startsWith("+")) return "up";
  if (change.startsWith("-") || change.startsWith("\u2212")) return "down";
  return null;
}

/** Formats a value with the block's unit: a currency code, a short suffix, or a plain number. */
export function formatValue(value: number, unit: string | undefined, compact = false): string {
  if (!Number.isFinite(value)) return "";
  const notation = compact ? ("compact" as const) : ("standard" as const);
  if (unit && /^[A-Z]{3}$/.test(unit)) {
    try {
      return new Intl.NumberFormat("en-US", {
        style: "currency",
        currency: unit,
        notation,
        maximumFractionDigits: 2,
      }).format(value);
    } catch {
      // An unknown code is shown as a suffix below.
    }
  }
  const plain = new Intl.NumberFormat("en-US", { notation, maximumFractionDigits: 2 }).format(value);
  if (unit && unit.length <= 8) return /^[A-Za-z0-9]/.test(unit) ? `${plain} ${unit}` : `${plain}${unit}`;
  return plain;
}

const DAY = 86_400_000;
const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** The labels as UTC times when all are dates (YYYY-MM-DD) in strictly increasing order. */
export function dateAxis(labels: string[]): number[] | null {
  if (labels.length < 2) return null;
  const times: number[] = [];
  for (const l of labels) {
    const m = ISO_DATE.exec(l);
    if (!m) return null;
    const t = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    if (Number.isNaN(t) || new Date(t).getUTCDate() !== Number(m[3])) return null;
    if (times.length && t <= times[times.length - 1]) return null;
    times.push(t);
  }
  return times;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export interface DateTick {
  time: number;
  label: string;
}

/**
 * Ticks of a time axis from `first` to `last`: both ends, and between them at most 5 ticks none
 * closer to an end than 12 % of the span; month starts for spans of 45 days or more, else days.
 */
export function dateTicks(first: number, last: number): DateTick[] {
  const span = last - first;
  const crossesYears = new Date(first).getUTCFullYear() !== new Date(last).getUTCFullYear();
  const dayLabel = (t: number) => {
    const d = new Date(t);
    const base = `${MONTHS[d.getUTCMonth()]} ${d.getUTCDate()}`;
    return crossesYears ? `${base}, ${d.getUTCFullYear()}` : base;
  };
  const margin = span * 0.12;
  const inside = (t: number) => t - first >= margin && last - t >= margin;
  let interior: DateTick[] = [];
  if (span >= 45 * DAY) {
    for (const step of [1, 2, 3, 6, 12]) {
      const ticks: DateTick[] = [];
      const start = new Date(first);
      let y = start.getUTCFullYear();
      let m = start.getUTCMonth() + 1;
      for (;;) {
        if (m > 11) {
          y += Math.floor(m / 12);
          m %= 12;
        }
        const t = Date.UTC(y, m, 1);
        if (t >= last) break;
        if ((y * 12 + m) % step === 0 && inside(t)) {
          const yearLabel = m === 0 || (step === 12 && crossesYears);
          ticks.push({ time: t, label: yearLabel ? String(y) : dayLabel(t) });
        }
        m++;
      }
      interior = ticks;
      if (ticks.length <= 5) break;
    }
  } else {
    for (const step of [1, 2, 7, 14]) {
      const ticks: DateTick[] = [];
      for (let t = first + DAY; t < last; t += DAY) {
        if (Math.round(t / DAY) % step === 0 && inside(t)) ticks.push({ time: t, label: dayLabel(t) });
      }
      interior = ticks;
      if (ticks.length <= 5) break;
    }
  }
  return [{ time: first, label: dayLabel(first) }, ...interior, { time: last, label: dayLabel(last) }];
}

/** The series a chart draws: one chosen by its total tile when every series has a total. */
export function drawnSeries(spec: ChartSpec, chosen: number): Series[] {
  if (spec.type === "pie" || spec.type === "radial") return spec.series.slice(0, 1);
  const switchable = ["bar", "line", "area"].includes(spec.type) && spec.series.every((s) => s.total !== undefined);
  return switchable ? [spec.series[Math.min(chosen, spec.series.length - 1)]] : spec.series;
}

export const hasTotals = (spec: ChartSpec) =>
  ["bar", "line", "area"].includes(spec.type) &&
  spec.series.length > 0 &&
  spec.series.every((s) => s.total !== undefined);

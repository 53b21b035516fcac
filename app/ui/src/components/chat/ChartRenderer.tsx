// Draws a parsed chart or stat row with the chart library (its own chunk, loaded on first use).

import { ArrowDown, ArrowUp } from "lucide-react";
import { useState } from "react";
import {
  Area,
  AreaChart,
  Bar,
  BarChart,
  CartesianGrid,
  Cell,
  LabelList,
  Line,
  LineChart,
  Pie,
  PieChart,
  PolarAngleAxis,
  PolarGrid,
  PolarRadiusAxis,
  Radar,
  RadarChart,
  RadialBar,
  RadialBarChart,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from "recharts";
import {
  changeDirection,
  dateAxis,
  dateTicks,
  drawnSeries,
  formatValue,
  hasTotals,
  type ChartSpec,
  type StatsSpec,
} from "@/lib/chat/chartBlock";
import { cn } from "@/lib/utils";

const color = (i: number) => `var(--chart-${(i % 6) + 1})`;

function Stats({ spec }: { spec: StatsSpec }) {
  return (
    <div
      className="grid gap-2"
      style={{ gridTemplateColumns: `repeat(${Math.min(4, spec.items.length)}, minmax(0, 1fr))` }}
    >
      {spec.items.map((s, i) => {
        const dir = changeDirection(s.change);
        return (
          <div key={i} className="rounded-md border p-3" data-stat>
            <p className="text-xs text-muted-foreground">{s.label}</p>
            <p className="text-xl font-semibold">{s.value}</p>
            {(s.change || s.note) && (
              <p className="flex items-center gap-1 text-xs">
                {dir === "up" && <ArrowUp className="size-3 text-green-600" />}
                {dir === "down" && <ArrowDown className="size-3 text-red-600" />}
                {s.change && <span>{s.change}</span>}
                {s.note && <span className="text-muted-foreground">{s.note}</span>}
              </p>
            )}
          </div>
        );
      })}
    </div>
  );
}

function Chart({ spec }: { spec: ChartSpec }) {
  const [chosen, setChosen] = useState(0);
  const series = drawnSeries(spec, chosen);
  const full = (v: unknown) => formatValue(Number(v), spec.unit);
  const short = (v: unknown) => formatValue(Number(v), spec.unit, true);
  const times = spec.type === "line" || spec.type === "area" ? dateAxis(spec.labels) : null;
  const rows = spec.labels.map((label, i) => {
    const row: Record<string, string | number> = { label, x: times ? times[i] : label };
    series.forEach((s, j) => (row[`s${j}`] = s.values[i]));
    return row;
  });
  const ticks = times ? dateTicks(times[0], times[times.length - 1]) : null;
  const tickLabel = (v: unknown) => ticks?.find((t) => t.time === v)?.label ?? String(v);
  const xAxis = times ? (
    <XAxis
      dataKey="x"
      type="number"
      scale="time"
      domain={[times[0], times[times.length - 1]]}
      ticks={ticks!.map((t) => t.time)}
      tickFormatter={tickLabel}
      fontSize={11}
    />
  ) : (
    <XAxis dataKey="x" fontSize={11} />
  );
  const tooltip = <Tooltip formatter={full} labelFormatter={(_, p) => String(p?.[0]?.payload?.label ?? "")} />;
  const dots = spec.labels.length <= 12;
  const stacked = spec.variant === "stacked";
  let body: React.ReactElement;
  let height = 250;

  if (spec.type === "pie" || spec.type === "radial") {
    const s = spec.series[0];
    const slices = spec.labels
      .map((label, i) => ({ label, value: s.values[i], fill: color(i) }))
      .filter((d) => Number.isFinite(d.value));
    body =
      spec.type === "pie" ? (
        <PieChart>
          <Pie data={slices} dataKey="value" nameKey="label" innerRadius={spec.variant === "donut" ? 60 : 0}>
            {slices.map((d, i) => (
              <Cell key={i} fill={d.fill} />
            ))}
          </Pie>
          <Tooltip formatter={full} />
        </PieChart>
      ) : (
        <RadialBarChart data={slices} innerRadius={30} outerRadius={110}>
          <RadialBar dataKey="value" background />
          <Tooltip formatter={full} />
        </RadialBarChart>
      );
  } else if (spec.type === "radar") {
    body = (
      <RadarChart data={rows}>
        <PolarGrid />
        <PolarAngleAxis dataKey="label" fontSize={11} />
        <PolarRadiusAxis tickFormatter={short} fontSize={10} />
        {series.map((s, i) => (
          <Radar
            key={i}
            name={s.name}
            dataKey={`s${i}`}
            stroke={color(i)}
            fill={color(i)}
            fillOpacity={series.length > 1 ? 0.35 : 0.6}
          />
        ))}
        {tooltip}
      </RadarChart>
    );
  } else if (spec.type === "bar") {
    const horizontal = spec.variant === "horizontal";
    if (horizontal && spec.labels.length > 8) height = 360;
    body = (
      <BarChart data={rows} layout={horizontal ? "vertical" : "horizontal"}>
        <CartesianGrid strokeDasharray="3 3" />
        {horizontal ? (
          <>
            <XAxis type="number" tickFormatter={short} fontSize={11} domain={[0, "auto"]} />
            <YAxis type="category" dataKey="x" fontSize={11} width={100} />
          </>
        ) : (
          <>
            {xAxis}
            <YAxis tickFormatter={short} fontSize={11} domain={[0, "auto"]} />
          </>
        )}
        {tooltip}
        {series.map((s, i) => (
          <Bar
            key={i}
            name={s.name}
            dataKey={`s${i}`}
            fill={color(spec.series.indexOf(s))}
            stackId={stacked ? "a" : undefined}
            radius={stacked ? 0 : 4}
          />
        ))}
      </BarChart>
    );
  } else if (spec.type === "line") {
    body = (
      <LineChart data={rows}>
        <CartesianGrid strokeDasharray="3 3" />
        {xAxis}
        <YAxis tickFormatter={short} fontSize={11} domain={["auto", "auto"]} />
        {tooltip}
        {series.map((s, i) => (
          <Line
            key={i}
            name={s.name}
            dataKey={`s${i}`}
            stroke={color(spec.series.indexOf(s))}
            strokeWidth={2}
            dot={dots}
            isAnimationActive={false}
          >
            {series.length === 1 && dots && (
              <LabelList dataKey={`s${i}`} position="top" formatter={short} fontSize={10} />
            )}
          </Line>
        ))}
      </LineChart>
    );
  } else {
    body = (
      <AreaChart data={rows}>
        <CartesianGrid strokeDasharray="3 3" />
        {xAxis}
        <YAxis tickFormatter={short} fontSize={11} domain={[0, "auto"]} />
        {tooltip}
        {series.map((s, i) => (
          <Area
            key={i}
            name={s.name}
            dataKey={`s${i}`}
            stroke={color(spec.series.indexOf(s))}
            fill={color(spec.series.indexOf(s))}
            fillOpacity={0.4}
            stackId={stacked ? "a" : undefined}
            dot={dots}
          />
        ))}
      </AreaChart>
    );
  }

  return (
    <div>
      <p className="text-sm font-medium">{spec.title}</p>
      {spec.description && <p className="text-xs text-muted-foreground">{spec.description}</p>}
      {hasTotals(spec) && (
        <div className="my-2 flex flex-wrap gap-2">
          {spec.series.map((s, i) => (
            <button
              key={i}
              type="button"
              onClick={() => setChosen(i)}
              className={cn("rounded-md border px-3 py-1 text-left text-xs", i === chosen && "border-primary bg-muted")}
            >
              <span className="block text-muted-foreground">{s.name}</span>
              <span className="block text-base font-semibold">{s.total}</span>
            </button>
          ))}
        </div>
      )}
      <div style={{ height }}>
        <ResponsiveContainer width="100%" height="100%">
          {body}
        </ResponsiveContainer>
      </div>
    </div>
  );
}

export default function ChartRenderer({ spec }: { spec: ChartSpec | StatsSpec }) {
  return spec.kind === "stats" ? <Stats spec={spec} /> : <Chart spec={spec} />;
}

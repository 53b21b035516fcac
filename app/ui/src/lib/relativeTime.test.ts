import { describe, expect, it } from "vitest";
import i18n from "@/i18n";
import { formatRelativeTime, relativeTimeParts } from "./relativeTime";

const NOW = Date.parse("2026-12-17T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const S = 1000;
const MIN = 60 * S;
const H = 60 * MIN;
const D = 24 * H;

describe("relative time buckets", () => {
  it.each([
    ["30 s", ago(30 * S), { key: "justNow" }],
    ["the future", ago(-5 * MIN), { key: "justNow" }],
    ["90 s", ago(90 * S), { key: "minutesAgo", count: 1 }],
    ["59 min", ago(59 * MIN + 59 * S), { key: "minutesAgo", count: 59 }],
    ["60 min", ago(60 * MIN), { key: "hoursAgo", count: 1 }],
    ["23 h 59 min", ago(23 * H + 59 * MIN), { key: "hoursAgo", count: 23 }],
    ["25 h", ago(25 * H), { key: "yesterday" }],
    ["47 h", ago(47 * H), { key: "yesterday" }],
    ["48 h", ago(48 * H), { key: "daysAgo", count: 2 }],
    ["6 days 23 h", ago(6 * D + 23 * H), { key: "daysAgo", count: 6 }],
  ])("%s", (_, timestamp, expected) => {
    expect(relativeTimeParts(timestamp, NOW)).toEqual(expected);
  });

  it("gives a plain date after a week", () => {
    const parts = relativeTimeParts(ago(8 * D), NOW);
    expect("date" in parts && parts.date.getTime()).toBe(NOW - 8 * D);
  });

  it("formats through the resources, with the plural form in English", async () => {
    await i18n.changeLanguage("en");
    const t = i18n.getFixedT("en");
    expect(formatRelativeTime(t, ago(30 * S), NOW)).toBe("Just now");
    expect(formatRelativeTime(t, ago(90 * S), NOW)).toBe("1 min ago");
    expect(formatRelativeTime(t, ago(1 * H), NOW)).toBe("1 hour ago");
    expect(formatRelativeTime(t, ago(5 * H), NOW)).toBe("5 hours ago");
    expect(formatRelativeTime(t, ago(25 * H), NOW)).toBe("Yesterday");
    expect(formatRelativeTime(t, ago(3 * D), NOW)).toBe("3 days ago");
    expect(formatRelativeTime(t, ago(8 * D), NOW)).toBe(new Date(NOW - 8 * D).toLocaleDateString());
  });
});

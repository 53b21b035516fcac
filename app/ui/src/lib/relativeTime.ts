import type { TFunction } from "i18next";

export type RelativeTime =
  | { key: "justNow" }
  | { key: "minutesAgo"; count: number }
  | { key: "hoursAgo"; count: number }
  | { key: "yesterday" }
  | { key: "daysAgo"; count: number }
  | { date: Date };

/** Buckets the age of a time stamp; future time stamps count as "just now". */
export function relativeTimeParts(timestamp: string, now: number = Date.now()): RelativeTime {
  const then = new Date(timestamp);
  const d = now - then.getTime();
  const minutes = Math.floor(d / 60_000);
  const hours = Math.floor(d / 3_600_000);
  const days = Math.floor(d / 86_400_000);
  if (Number.isNaN(d)) return { date: then };
  if (minutes < 1) return { key: "justNow" };
  if (minutes < 60) return { key: "minutesAgo", count: minutes };
  if (hours < 24) return { key: "hoursAgo", count: hours };
  if (days === 1) return { key: "yesterday" };
  if (days < 7) return { key: "daysAgo", count: days };
  return { date: then };
}

/**
 * Short relative text of an RFC 3339 time stamp. Older dates use the system locale's short date
 * format, not the interface language.
 */
export function formatRelativeTime(t: TFunction, timestamp: string, now: number = Date.now()): string {
  const parts = relativeTimeParts(timestamp, now);
  if ("date" in parts) {
    return Number.isNaN(parts.date.getTime()) ? timestamp : parts.date.toLocaleDateString();
  }
  return "count" in parts ? t(`common:${parts.key}`, { count: parts.count }) : t(`common:${parts.key}`);
}

// Small readings of a message's web contexts: hosts, engine names, counts, and which links of a
// user message are shown as fetched pages or still being fetched.

const ENGINE_NAMES: Record<string, string> = { duckduckgo: "DuckDuckGo", yahoo: "Yahoo", baidu: "Baidu" };

export const engineName = (engine: string) => ENGINE_NAMES[engine] ?? engine;

export function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

/** A search card's count: the first non-zero of tracked URLs, result items, fetched pages, the total. */
export function searchResultCount(tracked: number, items: number, fetched: number, total: number): number {
  return [tracked, items, fetched, total].find((n) => n > 0) ?? 0;
}

interface Context {
  type?: string;
  source_type?: string;
  url?: string;
}

/** Fetched pages of links the user gave (not those a search fetched). */
export function userLinkResults<T extends Context>(contexts: T[] | undefined): T[] {
  return (contexts ?? []).filter((c) => c.type === "fetch_result" && c.source_type !== "search");
}

/** Links of a user message still being fetched, unless the message has a search of its own. */
export function pendingUrls(
  statuses: Record<string, "fetching" | "fetched"> | undefined,
  contexts: Context[] | undefined,
): string[] {
  if ((contexts ?? []).some((c) => c.type === "search_result")) return [];
  return Object.entries(statuses ?? {})
    .filter(([, s]) => s === "fetching")
    .map(([url]) => url);
}

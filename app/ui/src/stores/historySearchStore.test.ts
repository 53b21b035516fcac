import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { SEARCH_DEBOUNCE_MS, useHistorySearchStore } from "./historySearchStore";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

const store = () => useHistorySearchStore.getState();
const RESULTS = { conversations: [], messages: [], total_message_count: 0, search_time_ms: 4 };

describe("history search", () => {
  it("sends one search for quick typing, after the pause that follows the last key", async () => {
    const bridge = installFakeBridge({ search_chat_history: () => RESULTS });
    for (const q of ["a", "ab", " abc "]) {
      store().setQuery(q);
      store().search(q);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(bridge.calls).toEqual([]);
    expect(store().isSearching).toBe(true);
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    expect(bridge.calls.map((c) => c.args)).toEqual([{ query: "abc", limit: 20, offset: 0 }]);
    expect(store().results).toEqual(RESULTS);
    expect(store().isSearching).toBe(false);
  });

  it("clearing the field cancels the pending search and drops the results", async () => {
    const bridge = installFakeBridge({ search_chat_history: () => RESULTS });
    useHistorySearchStore.setState({ results: RESULTS });
    store().search("abc");
    store().search("  ");
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS * 2);
    expect(bridge.calls).toEqual([]);
    expect(store().results).toBeNull();
    expect(store().isSearching).toBe(false);
  });

  it("shows no results after a failed search", async () => {
    installFakeBridge({ search_chat_history: () => Promise.reject("fts5 syntax error") });
    useHistorySearchStore.setState({ results: RESULTS });
    store().search('"');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    expect(store().results).toBeNull();
    expect(store().isSearching).toBe(false);
  });
});

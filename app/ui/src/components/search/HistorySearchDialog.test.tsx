import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useHistorySearchStore, type SearchResults } from "@/stores/historySearchStore";
import { HistorySearchDialog } from "./HistorySearchDialog";

const results = (extra: Partial<SearchResults> = {}): SearchResults => ({
  conversations: [],
  messages: [
    {
      message_id: "m1",
      conversation_id: "c1",
      conversation_title: "Trip",
      content_snippet: "a <mark>common</mark> word",
      created_at: new Date().toISOString(),
    },
  ],
  total_message_count: 1,
  search_time_ms: 3,
  ...extra,
});

afterEach(() => act(() => useHistorySearchStore.setState({ isOpen: false, query: "", results: null })));

describe("HistorySearchDialog", () => {
  it("says the hits may miss messages while the index is still being built", () => {
    act(() => useHistorySearchStore.setState({ isOpen: true, query: "common", results: results({ partial: true }) }));
    render(<HistorySearchDialog />);
    expect(screen.getByRole("status").textContent).toMatch(/still being built/);
  });

  it("says nothing of the index once it is whole", () => {
    act(() => useHistorySearchStore.setState({ isOpen: true, query: "common", results: results() }));
    render(<HistorySearchDialog />);
    expect(screen.queryByText(/still being built/)).toBeNull();
  });
});

import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { engineName, pendingUrls, searchResultCount, userLinkResults } from "@/lib/chat/webContext";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { FetchResultChip, SearchResultCard } from "./WebContextCards";

describe("reading a message's web contexts", () => {
  it.each([
    [[3, 9, 2, 40], 3],
    [[0, 9, 2, 40], 9],
    [[0, 0, 2, 40], 2],
    [[0, 0, 0, 40], 40],
    [[0, 0, 0, 0], 0],
  ])("counts %j as %d", (n, want) => {
    expect(searchResultCount(n[0], n[1], n[2], n[3])).toBe(want);
  });

  it("names the known engines and keeps others as given", () => {
    expect(["duckduckgo", "yahoo", "baidu", "bing"].map(engineName)).toEqual(["DuckDuckGo", "Yahoo", "Baidu", "bing"]);
  });

  it("shows the user's own links and those still fetching, unless the message searched", () => {
    const contexts = [
      { type: "fetch_result", source_type: "user", url: "https://a.example" },
      { type: "fetch_result", source_type: "search", url: "https://b.example" },
    ];
    expect(userLinkResults(contexts).map((c) => c.url)).toEqual(["https://a.example"]);
    const statuses = { "https://a.example": "fetched", "https://c.example": "fetching" } as const;
    expect(pendingUrls(statuses, contexts)).toEqual(["https://c.example"]);
    expect(pendingUrls(statuses, [...contexts, { type: "search_result" }])).toEqual([]);
  });
});

describe("the cards", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge({
      get_search_result_items: () => [{ title: "Result one", url: "https://one.example/", snippet: "First hit" }],
      get_fetch_results_by_message: () => [],
      read_fetch_content: () => "# Stored page\n\nBody text",
    });
  });
  afterEach(() => {
    removeFakeBridge();
    vi.useRealTimers();
  });

  it("says which engine runs a search, then lists its items when no page was fetched, reading pages again at most 5 times", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const result = { id: "s1", query: "weather oslo", engine: "duckduckgo", total_results: null };
    const { rerender } = render(<SearchResultCard result={result} messageId="u1" urlStatuses={undefined} />);
    expect(screen.getByText("Searching DuckDuckGo...")).toBeInTheDocument();
    rerender(<SearchResultCard result={{ ...result, total_results: 8 }} messageId="u1" urlStatuses={undefined} />);
    await screen.findByText("Result one");
    expect(screen.getByText(/1 results/)).toBeInTheDocument();
    for (let i = 0; i < 8; i++) await act(() => vi.advanceTimersByTimeAsync(1000));
    const reads = bridge.calls.filter((c) => c.cmd === "get_fetch_results_by_message");
    expect(reads).toHaveLength(6);
  });

  it("opens a fetched page's stored text, and shows a failed fetch with its error", async () => {
    const ok = { id: "f1", url: "https://docs.example/page", title: "Docs", status: "success", storage_path: "p/1.md" };
    const { unmount } = render(<FetchResultChip result={ok} />);
    fireEvent.click(screen.getByText("Fetched Docs"));
    await screen.findByText("Stored page");
    expect(bridge.calls.find((c) => c.cmd === "read_fetch_content")?.args).toEqual({ storagePath: "p/1.md" });
    unmount();
    render(
      <FetchResultChip result={{ id: "f2", url: "https://down.example/x", status: "failed", error: "HTTP 503" }} />,
    );
    fireEvent.click(screen.getByText("Failed down.example"));
    await waitFor(() => expect(screen.getByText("Failed to fetch: HTTP 503")).toBeInTheDocument());
  });
});

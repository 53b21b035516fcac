import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { useConversationStore } from "@/stores/conversationStore";
import { useMessageStore } from "@/stores/messageStore";
import { useUserStore } from "@/stores/userStore";
import { previewText } from "@/lib/previewText";
import { ConversationList, ROW_HEIGHT, SUMMARY_SETTLE_MS, summaryAvatars, useAnimatedTitle } from "./ConversationList";

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

const conv = (id: string, title: string, last_message?: string) => ({
  id,
  title,
  created_at: "2026-01-01T00:00:00Z",
  updated_at: new Date().toISOString(),
  last_message,
});

describe("items", () => {
  it.each([
    ["x".repeat(50), "x".repeat(50)],
    ["x".repeat(51), `${"x".repeat(50)}...`],
    // Characters, not UTF-16 units: an emoji is not cut in half.
    [`${"x".repeat(49)}😀😀`, `${"x".repeat(49)}😀...`],
    [`${"x".repeat(49)}😀`, `${"x".repeat(49)}😀`],
    [`${"😀".repeat(50)}x`, `${"😀".repeat(50)}...`],
    // A lone surrogate counts as one character, as it did when the text was split whole.
    [`${"x".repeat(49)}\ud800y`, `${"x".repeat(49)}\ud800...`],
    ["", ""],
  ])("shows a last message of %#", (text, shown) => {
    expect(previewText(text)).toBe(shown);
  });

  it("cuts a text drawn on one line at the length asked for", () => {
    expect(previewText("é".repeat(300_000), 300)).toBe(`${"é".repeat(300)}...`);
    expect(previewText("é".repeat(300), 300)).toBe("é".repeat(300));
  });

  it("draws avatars by participant kind and skips entries without a name", () => {
    expect(
      summaryAvatars([
        { participant_type: "user", participant_id: "u", display_name: "me" },
        { participant_type: "assistant", participant_id: "a", display_name: "helper", avatar_text: "🤖" },
        { participant_type: "model", participant_id: "", display_name: "no id" },
        { participant_type: "model", participant_id: "m", display_name: "  " },
        { participant_type: "model", participant_id: "m2", display_name: "house model" },
        { participant_type: "model", participant_id: "gpt-4o", display_name: "Work" },
      ]).map((a) => [a.text, a.bg, a.logo?.key]),
    ).toEqual([
      ["M", "#6366f1", undefined],
      ["🤖", "#3b82f6", undefined],
      ["H", "#64748b", undefined],
      ["W", "transparent", "gpt"],
    ]);
  });

  it("types a generated title over the placeholder, but shows a rename at once", () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ title }) => useAnimatedTitle(title, "New conversation"), {
      initialProps: { title: "" },
    });
    rerender({ title: "Trip plan" });
    expect(result.current).toBe("New conversation");
    act(() => vi.advanceTimersByTime(18 * 3));
    expect(result.current).toBe("New conversat");
    act(() => vi.advanceTimersByTime(18 * 13 + 15 * 9));
    expect(result.current).toBe("Trip plan");

    rerender({ title: "Holiday" });
    expect(result.current).toBe("Holiday");
  });
});

describe("a running reply", () => {
  it("shows a spinner in its conversation's row instead of the time", () => {
    installFakeBridge();
    useConversationStore.setState({ conversations: [conv("a", "First"), conv("b", "Second")] });
    render(<ConversationList />);
    const row = (title: string) => screen.getByText(title).closest("[data-conversation-id]") as HTMLElement;
    expect(screen.queryByLabelText("Generating response…")).toBeNull();
    act(() => useMessageStore.getState().setIsStreaming("b", true));
    expect(within(row("Second")).getByLabelText("Generating response…")).toBeInTheDocument();
    expect(within(row("First")).queryByLabelText("Generating response…")).toBeNull();
  });
});

describe("menus", () => {
  it("renames with the trimmed title, and deletes after confirmation", async () => {
    const bridge = installFakeBridge({
      update_conversation: (a) => ({ ...conv(String(a.id), String(a.title)) }),
      delete_conversation: () => null,
    });
    useConversationStore.setState({ conversations: [conv("a", "First", "hi"), conv("b", "Second")] });
    render(<ConversationList />);
    const item = () => screen.getByText("First").closest("[data-conversation-id]") as HTMLElement;

    const openMenu = (el: HTMLElement) => {
      fireEvent.click(within(el).getByRole("button", { name: "More actions" }));
    };
    openMenu(item());
    fireEvent.click(await screen.findByRole("menuitem", { name: "Rename" }));
    const input = await screen.findByPlaceholderText("Conversation title");
    fireEvent.change(input, { target: { value: "  Renamed  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    await screen.findByText("Renamed");
    expect(bridge.calls.find((c) => c.cmd === "update_conversation")?.args).toEqual({ id: "a", title: "Renamed" });

    openMenu(screen.getByText("Second").closest("[data-conversation-id]") as HTMLElement);
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    const confirm = await screen.findByRole("alertdialog");
    fireEvent.click(within(confirm).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByText("Second")).not.toBeInTheDocument());
    expect(useConversationStore.getState().conversations.map((c) => c.id)).toEqual(["a"]);
  });

  it("draws only the rows in view of a long list", () => {
    useConversationStore.setState({
      conversations: Array.from({ length: 10_000 }, (_, i) => conv(`c${i}`, `Conversation ${i}`)),
    });
    render(<ConversationList />);
    const drawn = () =>
      screen
        .getAllByRole("button")
        .filter((b) => b.hasAttribute("data-conversation-id"))
        .map((b) => b.getAttribute("data-conversation-id"));
    expect(drawn().length).toBeLessThan(40);
    expect(drawn()).toContain("c0");

    // Scrolled to the end: the last rows are drawn, the first ones are gone.
    const list = screen.getByTestId("conversation-list");
    list.scrollTop = 10_000 * ROW_HEIGHT - 900;
    fireEvent.scroll(list);
    expect(drawn()).toContain("c9999");
    expect(drawn()).not.toContain("c0");
    expect(drawn().length).toBeLessThan(40);
  });

  it("asks for the avatars of the rows a scroll passes over only once it holds still", async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge({ get_conversation_participant_summary: () => [] });
    useUserStore.setState({ selfUser: { id: "me" } as never });
    useConversationStore.setState({
      conversations: Array.from({ length: 10_000 }, (_, i) => conv(`c${i}`, `Conversation ${i}`)),
    });
    render(<ConversationList />);
    const asked = () =>
      bridge.calls
        .filter((c) => c.cmd === "get_conversation_participant_summary")
        .map((c) => String(c.args.conversationId));
    // The first screen's rows at once.
    expect(asked()).toContain("c0");
    const firstScreen = asked().length;

    // A scroll of one frame per step through the list: no row it passes over is asked for.
    const list = screen.getByTestId("conversation-list");
    for (let step = 1; step <= 50; step++) {
      list.scrollTop = step * 100 * ROW_HEIGHT;
      fireEvent.scroll(list);
      await act(async () => void vi.advanceTimersByTime(16));
    }
    expect(asked().length).toBe(firstScreen);

    // Held still: the rows in view are asked for, and only they.
    await act(async () => void vi.advanceTimersByTime(SUMMARY_SETTLE_MS));
    const later = asked().slice(firstScreen);
    expect(later).toContain("c5000");
    expect(later.length).toBeLessThan(40);
  });
});

import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Message } from "@/lib/contract.gen";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useConversationStore } from "@/stores/conversationStore";
import { useHistorySearchStore } from "@/stores/historySearchStore";
import { useMessageStore } from "@/stores/messageStore";
import { composerHeight } from "./ComposerResizeHandle";
import { scrollBus, type ScrollRequest } from "./scrollBus";
import { MessageItem } from "./MessageItem";
import { findAnchor, SEARCH_HIGHLIGHT_MS, Transcript } from "./Transcript";
import { SEARCH_JUMP_DELAY_MS } from "./useSearchJump";

// Each message row's renders, by message id: the real row inside a memo with the same props, so a
// count is a render the real row would do.
const rowRenders = vi.hoisted(() => new Map<string, number>());
vi.mock("./MessageItem", async (importOriginal) => {
  const real = await importOriginal<typeof import("./MessageItem")>();
  const { createElement, memo } = await import("react");
  const Counted = memo(function Counted(p: import("./MessageItem").MessageItemProps) {
    rowRenders.set(p.message.id, (rowRenders.get(p.message.id) ?? 0) + 1);
    return createElement(real.MessageItem, p);
  });
  return { ...real, MessageItem: Counted };
});
// The list's own renders: it reads the resources once per render.
const listRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("./useMessageResources", async (importOriginal) => {
  const real = await importOriginal<typeof import("./useMessageResources")>();
  return {
    ...real,
    useMessageResources: (...args: Parameters<typeof real.useMessageResources>) => {
      listRenders.count++;
      return real.useMessageResources(...args);
    },
  };
});

const msg = (n: number): Message => ({
  id: `m${String(n).padStart(3, "0")}`,
  conversation_id: "c1",
  sender_type: n % 2 ? "user" : "model",
  content: `message ${n}`,
  created_at: new Date(Date.UTC(2026, 0, 1, 0, 0, n)).toISOString(),
});

// 250 stored messages: the newest page holds 100, the one asked for sits on the oldest page.
const all = Array.from({ length: 250 }, (_, i) => msg(i + 1));

/** Sends "A question" in c1: the send's promise and the id of the page's own copy of the message. */
function sendQuestion(): { stored: Promise<Message>; sentId: string } {
  let stored!: Promise<Message>;
  act(() => {
    stored = useMessageStore
      .getState()
      .sendMessage({ conversationId: "c1", content: "A question", provider: "openai", model: "m" });
  });
  return { stored, sentId: useMessageStore.getState().conversationStates.c1.messages.at(-1)!.id };
}

function page(args: Record<string, unknown>): Message[] {
  const before = args.beforeId ? all.findIndex((m) => m.id === args.beforeId) : all.length;
  return all.slice(Math.max(0, before - Number(args.limit)), before);
}

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({
    list_messages_by_conversation: page,
    get_sibling_groups: () => [],
    get_message_resources_batch: () => ({}),
    list_auto_review_markers: () => [],
    set_active_message: () => null,
  });
  useConversationStore.setState({ currentConversation: { id: "c1", title: "", created_at: "", updated_at: "" } });
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe("history-search jump", () => {
  it("loads older pages until the message is there, centres and highlights it, then clears the target", async () => {
    await useMessageStore.getState().loadMessages("c1");
    expect(useMessageStore.getState().conversationStates.c1.messages).toHaveLength(100);
    const requests: ScrollRequest[] = [];
    const stop = scrollBus.subscribe("c1", (r) => requests.push(r));
    const { container } = render(
      <TooltipProvider>
        <Transcript conversationId="c1" />
      </TooltipProvider>,
    );
    vi.useFakeTimers({ shouldAdvanceTime: true });
    act(() => useHistorySearchStore.setState({ targetMessageId: "m003" }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_JUMP_DELAY_MS);
    });
    await waitFor(() => expect(useHistorySearchStore.getState().targetMessageId).toBeNull());
    expect(useMessageStore.getState().conversationStates.c1.messages.some((m) => m.id === "m003")).toBe(true);
    expect(requests.filter((r) => r.reason === "search")).toEqual([
      expect.objectContaining({ messageId: "m003", placement: "center", smooth: true, highlight: true }),
    ]);
    // Every message is drawn at once, so the target exists and carries the highlight.
    const target = () => container.querySelector("#message-m003");
    await waitFor(() => expect(target()).toHaveClass("search-highlight"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_HIGHLIGHT_MS);
    });
    expect(target()).not.toHaveClass("search-highlight");
    stop();
  });
});

describe("opening a conversation", () => {
  it("keeps the transcript hidden until the opening message has held its place", async () => {
    await useMessageStore.getState().loadMessages("c1");
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "queueMicrotask"] });
    const { container } = render(
      <TooltipProvider>
        <Transcript conversationId="c1" />
      </TooltipProvider>,
    );
    const transcript = container.querySelector("[data-transcript]")!;
    // The opening request moves the last user message to the top; each frame it drifts 30 px more
    // (an image above it laying out) until the fourth, and only two still frames after that show it.
    const opening = container.querySelector<HTMLElement>("#message-m249")!;
    let frame = 0;
    vi.spyOn(opening, "getBoundingClientRect").mockImplementation(() => ({ top: 30 * Math.min(frame, 4) }) as DOMRect);
    act(() => vi.runAllTicks());
    expect(transcript).toHaveAttribute("data-settling");
    expect(transcript).toHaveClass("opacity-0");
    for (frame = 1; frame <= 6; frame++) {
      act(() => vi.advanceTimersToNextFrame());
      expect(transcript.hasAttribute("data-settling")).toBe(frame < 6);
    }
    expect(transcript).not.toHaveClass("opacity-0");
  });
});

describe("scroll place", () => {
  it("finds the first message at or below the top, else the last one above it", () => {
    const box = document.createElement("div");
    const tops = [-300, -120, -5, 40, 400];
    box.innerHTML = tops.map((_, i) => `<div data-message-id="a${i}"></div>`).join("");
    vi.spyOn(box, "getBoundingClientRect").mockReturnValue({ top: 0 } as DOMRect);
    box
      .querySelectorAll<HTMLElement>("[data-message-id]")
      .forEach((el, i) =>
        vi.spyOn(el, "getBoundingClientRect").mockImplementation(() => ({ top: tops[i] }) as DOMRect),
      );
    expect(findAnchor(box)).toEqual({ id: "a3", offset: 40 });

    tops.splice(0, tops.length, -900, -500, -200, -100, -10);
    expect(findAnchor(box)).toEqual({ id: "a4", offset: -10 });
  });

  it("a version switch asks for the new version where the old one stands", async () => {
    await useMessageStore.getState().loadMessages("c1");
    const requests: ScrollRequest[] = [];
    const stop = scrollBus.subscribe("c1", (r) => requests.push(r));
    const state = useMessageStore.getState().conversationStates.c1;
    const last = state.messages.at(-1)!;
    act(() =>
      useMessageStore.setState((s) => {
        s.conversationStates.c1.siblingGroups = { [last.parent_id ?? ""]: [last.id, "other"] };
      }),
    );
    const { getByLabelText } = render(
      <TooltipProvider>
        <Transcript conversationId="c1" />
      </TooltipProvider>,
    );
    act(() => getByLabelText(/next/i).click());
    await waitFor(() => expect(requests.some((r) => r.reason === "branch")).toBe(true));
    expect(requests.find((r) => r.reason === "branch")).toEqual(
      expect.objectContaining({ messageId: "other", placement: "swap", fromMessageId: last.id }),
    );
    stop();
  });

  it.each([
    ["the pointer's distance from the bottom", 600, 1000, 1000, 140, 400],
    ["never below the first drawn height", 950, 1000, 1000, 140, 140],
    ["never above half the view", 100, 1000, 1000, 140, 500],
  ])("composer height is %s", (_, y, bottom, height, least, expected) => {
    expect(composerHeight(y, bottom, height, least)).toBe(expected);
  });
});

describe("sending", () => {
  it("draws the sent message, the live reply and its first text without drawing the rows already there", async () => {
    let answer!: (m: Message) => void;
    bridge.handlers.send_message = () => new Promise<Message>((resolve) => (answer = resolve));
    await useMessageStore.getState().loadMessages("c1");
    // A row with versions shows a switcher that a running turn disables: that one row follows the turn.
    const withVersions = all.at(-2)!;
    act(() =>
      useMessageStore.setState((s) => {
        s.conversationStates.c1.siblingGroups = { [withVersions.parent_id ?? ""]: [withVersions.id, "other"] };
      }),
    );
    const { container } = render(
      <TooltipProvider>
        <Transcript conversationId="c1" />
      </TooltipProvider>,
    );
    await waitFor(() => expect(container.querySelectorAll("[data-message-id]")).toHaveLength(100));
    rowRenders.clear();

    const { stored, sentId } = sendQuestion();
    let resourcesOf: ((r: Record<string, unknown>) => void) | undefined;
    bridge.handlers.get_message_resources_batch = () => new Promise((resolve) => (resourcesOf = resolve));
    await act(async () => {
      answer({ id: sentId, conversation_id: "c1", sender_type: "user", content: "A question", created_at: "" });
      await stored;
    });
    // The stored message's resources are read once it is in place; an answer that holds none
    // changes nothing.
    await waitFor(() => expect(resourcesOf).toBeDefined());
    listRenders.count = 0;
    await act(async () => resourcesOf!({}));
    expect(listRenders.count).toBe(0);
    listRenders.count = 0;
    act(() => useMessageStore.getState().appendStreamingChunk("c1", "First words"));
    await waitFor(() => expect(container.querySelector("[data-streaming-message]")).toHaveTextContent("First words"));
    // The first words are the live reply's to draw; the list around it stays as it was.
    expect(listRenders.count).toBe(0);

    const others = [...rowRenders].filter(([id]) => id !== sentId && id !== withVersions.id);
    expect(others).toEqual([]);
    expect(rowRenders.get(withVersions.id)).toBe(1);
  });
});

describe("a sent message's first layout", () => {
  it("draws the page's own copy in full and skips the stored one while off screen, at the height it was drawn", async () => {
    let answer!: (m: Message) => void;
    bridge.handlers.send_message = () => new Promise<Message>((resolve) => (answer = resolve));
    await useMessageStore.getState().loadMessages("c1");
    const { container } = render(
      <TooltipProvider>
        <Transcript conversationId="c1" />
      </TooltipProvider>,
    );
    await waitFor(() => expect(container.querySelectorAll("[data-message-id]")).toHaveLength(100));
    const row = (id: string) => container.querySelector<HTMLElement>(`[data-message-id="${id}"]`)!;
    expect(row(all.at(-1)!.id).style.contentVisibility).toBe("auto");

    const { stored, sentId } = sendQuestion();
    // Laid out at its height in the send's frame, not at an estimate corrected in the next one.
    expect(row(sentId).style.contentVisibility).toBe("");
    expect(row(sentId).style.containIntrinsicSize).toBe("");
    await act(async () => {
      answer({ id: sentId, conversation_id: "c1", sender_type: "user", content: "A question", created_at: "" });
      await stored;
    });
    await waitFor(() => expect(row(sentId).style.contentVisibility).toBe("auto"));
    expect(row(sentId).style.containIntrinsicSize).toMatch(/^auto \d+px$/);
  });
});

describe("the send's placement", () => {
  it("puts the sent message at the top when the frame that shows it begins, reading no layout in the send's task", async () => {
    bridge.handlers.send_message = () => new Promise<Message>(() => {});
    await useMessageStore.getState().loadMessages("c1");
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const { container } = render(
      <TooltipProvider>
        <Transcript conversationId="c1" />
      </TooltipProvider>,
    );
    for (let i = 0; i < 12; i++) act(() => vi.advanceTimersToNextFrame());
    await waitFor(() => expect(container.querySelectorAll("[data-message-id]")).toHaveLength(100));

    // jsdom lays nothing out: every row stands 500 px below the transcript's top.
    let reads = 0;
    const scrolledTo: number[] = [];
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      reads++;
      return { top: this.matches("[data-transcript]") ? 0 : 500, bottom: 0 } as DOMRect;
    });
    for (const name of ["offsetTop", "offsetHeight", "clientHeight", "scrollHeight"] as const)
      vi.spyOn(HTMLElement.prototype, name, "get").mockImplementation(() => (reads++, 0));
    vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation((top: number) => void scrolledTo.push(top));

    act(() => {
      void useMessageStore
        .getState()
        .sendMessage({ conversationId: "c1", content: "A question", provider: "openai", model: "m" }, (sent) =>
          scrollBus.post({ conversationId: "c1", reason: "send", messageId: sent.id, placement: "top" }),
        );
    });
    // The scroll request is delivered in a microtask of the same task.
    await act(async () => {});
    const sent = useMessageStore.getState().conversationStates.c1.messages.at(-1)!;
    expect(container.querySelector(`#message-${sent.id}`)).not.toBeNull();
    expect(reads).toBe(0);
    expect(scrolledTo).toEqual([]);

    act(() => vi.advanceTimersToNextFrame());
    expect(scrolledTo.length).toBeGreaterThan(0);
    expect(new Set(scrolledTo)).toEqual(new Set([500 - 16]));
  });
});

describe("a row's screenshot menu", () => {
  it("opens at the first click, though its popover is made only then, and hands back the picked scope", async () => {
    const picked: [string, string][] = [];
    const noop = () => {};
    render(
      <TooltipProvider>
        <MessageItem
          message={msg(2)}
          siblings={undefined}
          resources={undefined}
          localAttachments={undefined}
          outcome={undefined}
          streaming={false}
          onSwitch={noop}
          onRegenerate={noop}
          onResend={noop}
          onDeleteFrom={noop}
          onFork={noop}
          onDownload={noop}
          onScreenshot={(id, scope) => picked.push([id, scope])}
        />
      </TooltipProvider>,
    );
    expect(document.querySelector("[data-screenshot-scope]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Screenshot" }));
    fireEvent.click(await screen.findByText("Export Current Message"));
    expect(picked).toEqual([["m002", "message"]]);
    await waitFor(() => expect(document.querySelector("[data-screenshot-scope]")).toBeNull());
    // Open again: the popover that is there now opens as before.
    fireEvent.click(screen.getByRole("button", { name: "Screenshot" }));
    expect(await screen.findByText("Export Current Message")).toBeInTheDocument();
  });
});

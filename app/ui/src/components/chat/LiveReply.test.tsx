import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDefaultConversationState, useMessageStore } from "@/stores/messageStore";
import { LiveReply } from "./LiveReply";

// jsdom lays nothing out: the reply's drawn height is what the test says it is.
let drawn = 0;
let reads = 0;

// A new state of the reply, then the frame that paints it. The commit's own task reads no layout:
// the height is read when the frame begins.
function stream(content: string) {
  reads = 0;
  act(() =>
    useMessageStore.setState((s) => {
      s.conversationStates.c1 = { ...createDefaultConversationState(), isStreaming: true, streamingContent: content };
    }),
  );
  expect(reads).toBe(0);
  act(() => vi.advanceTimersToNextFrame());
}

describe("the room a growing live reply keeps below it", () => {
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(() => {
      reads++;
      return drawn;
    });
    window.innerHeight = 800;
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    useMessageStore.setState({ conversationStates: {} });
  });

  it("keeps none while the reply is shorter than the window, then grows it in steps", () => {
    drawn = 300;
    stream("short");
    const { container } = render(<LiveReply conversationId="c1" />);
    act(() => vi.advanceTimersToNextFrame());
    const box = () => container.querySelector<HTMLElement>("[data-streaming-message]")!;
    expect(box().style.minHeight).toBe("");

    drawn = 900;
    stream("taller than the window");
    const first = parseInt(box().style.minHeight);
    expect(first).toBeGreaterThanOrEqual(900 + 800);

    drawn = 1200; // within the room: the height of the transcript does not change
    stream("taller than the window, growing");
    expect(parseInt(box().style.minHeight)).toBe(first);

    drawn = first + 10; // past it: a new step, at least a window ahead and at most four
    stream("taller than the window, growing past its room");
    const second = parseInt(box().style.minHeight);
    expect(second).toBeGreaterThanOrEqual(first + 10 + 800);
    expect(second).toBeLessThanOrEqual(first + 10 + 4 * 800);

    drawn = 200; // a part folded away: no screens of blank space under the text
    stream("folded");
    expect(parseInt(box().style.minHeight)).toBeLessThanOrEqual(200 + 800);
  });
});

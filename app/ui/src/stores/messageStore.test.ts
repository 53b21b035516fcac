import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Message } from "@/lib/contract.gen";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { useConversationSettingsStore } from "./conversationSettingsStore";
import { useConversationStore } from "./conversationStore";
import { useMcpStore } from "./mcpStore";
import { CHUNK_FLUSH_MS, base64Size, useMessageStore, type SendRequest } from "./messageStore";

const store = () => useMessageStore.getState();
const conv = (id: string) => store().getConversationState(id);
const msg = (id: string, sender = "user", extra: Partial<Message> = {}): Message => ({
  id,
  conversation_id: "c1",
  sender_type: sender,
  content: id,
  created_at: "2026-01-01T00:00:00Z",
  ...extra,
});
const request = (extra: Partial<SendRequest> = {}): SendRequest => ({
  content: "hello",
  conversationId: "c1",
  provider: "openai",
  model: "gpt",
  ...extra,
});

/** A promise with its resolve and reject at hand, for commands the test answers later. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({
    list_messages_by_conversation: () => [],
    get_sibling_groups: () => [],
    set_active_message: () => null,
    create_conversation: (a) => ({
      id: (a.req as { id?: string }).id ?? "new-conv",
      title: "",
      created_at: "",
      updated_at: "",
    }),
  });
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe("sending", () => {
  it("creates a conversation when none is given and shows the optimistic message with its previews at once", async () => {
    const created: string[] = [];
    store().setNewConversationCallback((id) => created.push(id));
    const sent = deferred<Message>();
    bridge.handlers.send_message = () => sent.promise;
    const p = store().sendMessage(
      request({ conversationId: null, images: [{ name: "a.png", base64: "AAAA", mimeType: "image/png" }] }),
    );
    await vi.waitFor(() => expect(conv("new-conv").messages).toHaveLength(1));
    expect(bridge.calls.find((c) => c.cmd === "create_conversation")?.args).toEqual({ req: { title: "" } });
    expect(created).toEqual(["new-conv"]);
    const optimistic = conv("new-conv").messages[0];
    expect(conv("new-conv")).toMatchObject({ isSending: true, isStreaming: true, isWaitingForAI: true });
    expect(conv("new-conv").localAttachments[optimistic.id]).toEqual([
      {
        id: `local-${optimistic.id}-image-0`,
        name: "a.png",
        mimeType: "image/png",
        size: 3,
        dataUrl: "data:image/png;base64,AAAA",
      },
    ]);
    const args = bridge.calls.find((c) => c.cmd === "send_message")?.args;
    expect(args?.messageId).toBe(optimistic.id);
    expect(optimistic.id[14]).toBe("7");
    sent.resolve(msg(optimistic.id, "user", { content: "hello" }));
    await p;
    expect(conv("new-conv")).toMatchObject({ isSending: false, isStreaming: true });
  });

  it("asks the core within the call for a stored conversation, before the page can render the sent message", () => {
    bridge.handlers.send_message = () => new Promise(() => {});
    void store().sendMessage(request());
    expect(bridge.commands()).toContain("send_message");
    expect(conv("c1")).toMatchObject({ isSending: true, isStreaming: true, isWaitingForAI: true });
  });

  it("keeps the optimistic message through a page load that overlaps the send, without duplicates", async () => {
    const page = deferred<Message[]>();
    const sent = deferred<Message>();
    bridge.handlers.list_messages_by_conversation = () => page.promise;
    bridge.handlers.send_message = () => sent.promise;
    const load = store().loadMessages("c1");
    const send = store().sendMessage(request());
    await vi.waitFor(() => expect(bridge.commands()).toContain("send_message"));
    const id = conv("c1").messages.at(-1)!.id;
    page.resolve([msg("old")]);
    await load;
    expect(conv("c1").messages.map((m) => m.id)).toEqual(["old", id]);
    sent.resolve(msg(id, "user", { content: "stored" }));
    await send;
    await vi.waitFor(() =>
      expect(conv("c1").messages.map((m) => [m.id, m.content])).toEqual([
        ["old", "old"],
        [id, "stored"],
      ]),
    );
  });

  it("takes back the optimistic message when the send fails, and reloads after a failed resend", async () => {
    useMessageStore.setState({});
    bridge.handlers.send_message = () => Promise.reject("boom");
    bridge.handlers.list_messages_by_conversation = () => [msg("u1"), msg("a1", "model")];
    await store().loadMessages("c1");
    await expect(store().sendMessage(request({ siblingOfMessageId: "u1", urlsToFetch: ["https://x"] }))).rejects.toBe(
      "boom",
    );
    expect(conv("c1")).toMatchObject({ isSending: false, isStreaming: false, isWaitingForAI: false, urlStatuses: {} });
    expect(conv("c1").messages.map((m) => m.id)).toEqual(["u1", "a1"]);
    expect(bridge.commands().filter((c) => c === "list_messages_by_conversation")).toHaveLength(2);
  });
});

describe("streaming", () => {
  // Fake frames as well as timers: a buffered update is applied at the start of the frame after the
  // interval, so that the page draws it in that frame.
  const FRAMES: Parameters<typeof vi.useFakeTimers>[0] = {
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
  };
  const FRAME_MS = 16;

  it("applies the first text at once, then batches chunks into one update per interval, and drops chunks after the turn ended", async () => {
    vi.useFakeTimers(FRAMES);
    useMessageStore.setState((s) => ({ conversationStates: { ...s.conversationStates } }));
    store().setIsStreaming("c1", true);
    store().setIsWaitingForAI("c1", true);
    let updates = 0;
    const stop = useMessageStore.subscribe(() => updates++);
    // The first words wait for neither the interval nor a frame.
    store().appendStreamingChunk("c1", "He");
    expect(conv("c1")).toMatchObject({ streamingContent: "He", isWaitingForAI: false });
    store().appendStreamingReasoningChunk("c1", "hmm");
    expect(conv("c1").streamingReasoningContent).toBe("hmm");
    expect(updates).toBe(2);

    // Once the reply flows, chunks gather for an interval and land in the frame after it.
    for (const part of ["l", "lo"]) store().appendStreamingChunk("c1", part);
    vi.advanceTimersByTime(CHUNK_FLUSH_MS);
    expect(conv("c1").streamingContent).toBe("He");
    store().appendStreamingChunk("c1", "!"); // still in time for that frame
    vi.advanceTimersByTime(FRAME_MS);
    stop();
    expect(conv("c1").streamingContent).toBe("Hello!");
    expect(updates).toBe(3);

    store().appendStreamingChunk("c1", " world");
    store().setIsStreaming("c1", false);
    store().appendStreamingChunk("c1", "late");
    vi.advanceTimersByTime(CHUNK_FLUSH_MS * 2);
    expect(conv("c1").streamingContent).toBe("Hello!");
  });

  it("ends a turn that ends right after its first text in the frame after the one that paints that text", () => {
    vi.useFakeTimers(FRAMES);
    const ends: Array<[string, () => void]> = [
      ["a stored reply", () => store().completeTurn("c1", msg("r1", "model"), null)],
      ["an error", () => store().errorTurn("c1", "[HTTP 500] boom")],
    ];
    for (const [what, end] of ends) {
      useMessageStore.setState({ conversationStates: {} });
      store().setIsStreaming("c1", true);
      store().appendStreamingChunk("c1", "Hi");
      end();
      // The live reply with its first words stays for the frame that paints them.
      expect(conv("c1"), what).toMatchObject({ isStreaming: true, streamingContent: "Hi" });
      vi.advanceTimersByTime(FRAME_MS);
      expect(conv("c1").isStreaming, what).toBe(true);
      vi.advanceTimersByTime(FRAME_MS);
      expect(conv("c1").isStreaming, what).toBe(false);
    }
    expect(conv("c1").failedTurn).toMatchObject({ error: "[HTTP 500] boom" });

    // Once the first words are on screen, the end is applied as it comes.
    useMessageStore.setState({ conversationStates: {} });
    store().setIsStreaming("c1", true);
    store().appendStreamingChunk("c1", "Hi");
    vi.advanceTimersByTime(2 * FRAME_MS);
    store().completeTurn("c1", msg("r2", "model"), null);
    expect(conv("c1")).toMatchObject({ isStreaming: false, streamingContent: "" });
    expect(conv("c1").messages.map((m) => m.id)).toEqual(["r2"]);

    // A window that draws no frames still ends the turn, an interval for each awaited frame later.
    const noFrames = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    store().setIsStreaming("c1", true);
    store().appendStreamingChunk("c1", "Hidden");
    store().completeTurn("c1", msg("r3", "model"), null);
    vi.advanceTimersByTime(CHUNK_FLUSH_MS);
    expect(conv("c1").isStreaming).toBe(true);
    vi.advanceTimersByTime(CHUNK_FLUSH_MS);
    expect(conv("c1").messages.map((m) => m.id)).toEqual(["r2", "r3"]);
    noFrames.mockRestore();
  });

  it("applies the send's answer after the paint of the reply's first text, and before whatever follows it", async () => {
    vi.useFakeTimers(FRAMES);
    const stored = (content: string) => (a: Record<string, unknown>) => msg(a.messageId as string, "user", { content });
    // The sidebar's move: the conversation goes to the top of the list, once per send.
    let bumps = 0;
    useConversationStore.setState({
      conversations: ["other", "c1"].map((id) => ({ id, title: id, created_at: "", updated_at: "" })),
    });
    const stopCounting = useConversationStore.subscribe((s, before) => {
      if (s.conversations !== before.conversations) bumps++;
    });
    const answerApplied = () => conv("c1").messages.at(-1)?.content === "stored";

    // The answer, then the first text in the next task: the text is drawn first, the answer two
    // frames after that text's paint began.
    bridge.handlers.send_message = stored("stored");
    await store().sendMessage(request());
    expect(conv("c1")).toMatchObject({ isSending: false, isStreaming: true });
    expect([answerApplied(), bumps]).toEqual([false, 0]);
    store().appendStreamingChunk("c1", "Hi");
    expect(conv("c1").streamingContent).toBe("Hi");
    vi.advanceTimersByTime(FRAME_MS);
    expect([answerApplied(), bumps]).toEqual([false, 0]);
    vi.advanceTimersByTime(2 * FRAME_MS);
    expect([answerApplied(), bumps]).toEqual([true, 1]);

    // Without a text, two frames later; in a window that draws no frames, an interval for each.
    store().completeTurn("c1", null, null);
    bridge.handlers.send_message = stored("stored");
    await store().sendMessage(request({ content: "again" }));
    vi.advanceTimersByTime(2 * FRAME_MS);
    expect([answerApplied(), bumps]).toEqual([true, 2]);
    const noFrames = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    store().completeTurn("c1", null, null);
    await store().sendMessage(request({ content: "hidden" }));
    vi.advanceTimersByTime(CHUNK_FLUSH_MS);
    expect(bumps).toBe(2);
    vi.advanceTimersByTime(CHUNK_FLUSH_MS);
    expect([answerApplied(), bumps]).toEqual([true, 3]);
    noFrames.mockRestore();

    // The turn's end, a failure, a stop or the next send apply a held answer first: the stored
    // message is in place before the reply, and the next send's flag is its own.
    const follows: Array<[string, () => unknown]> = [
      ["the turn's end", () => store().completeTurn("c1", msg("r1", "model"), null)],
      ["an error", () => store().errorTurn("c1", "boom")],
      ["a stop", () => store().markGenerationStopped("c1")],
      ["the next send", () => void store().sendMessage(request({ content: "next" }))],
    ];
    for (const [what, follow] of follows) {
      useMessageStore.setState({ conversationStates: {} });
      bridge.handlers.send_message = stored("stored");
      await store().sendMessage(request());
      const before = bumps;
      bridge.handlers.send_message = () => new Promise(() => {});
      follow();
      expect(bumps, what).toBe(before + 1);
      expect(
        conv("c1").messages.find((m) => m.content === "stored"),
        what,
      ).toBeDefined();
      if (what === "the turn's end")
        expect(
          conv("c1")
            .messages.map((m) => m.id)
            .at(-1),
        ).toBe("r1");
      if (what === "the next send") expect(conv("c1").isSending, what).toBe(true);
      vi.advanceTimersByTime(4 * FRAME_MS);
      expect(bumps, what).toBe(before + 1);
    }

    // A conversation deleted meanwhile gets no state back from its held answer.
    useMessageStore.setState({ conversationStates: {} });
    bridge.handlers.send_message = stored("stored");
    await store().sendMessage(request());
    store().removeConversationState("c1");
    vi.advanceTimersByTime(4 * FRAME_MS);
    expect("c1" in store().conversationStates).toBe(false);
    stopCounting();
  });

  it("keeps two conversations' streams apart", async () => {
    vi.useFakeTimers(FRAMES);
    store().setIsStreaming("a", true);
    store().setIsStreaming("b", true);
    store().appendStreamingChunk("a", "one");
    store().appendStreamingChunk("b", "two");
    vi.advanceTimersByTime(CHUNK_FLUSH_MS + FRAME_MS);
    expect([conv("a").streamingContent, conv("b").streamingContent]).toEqual(["one", "two"]);
  });

  it("applies the buffered text in a window that draws no frames, one interval after it was due", () => {
    vi.useFakeTimers(FRAMES);
    const noFrames = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    store().setIsStreaming("c1", true);
    store().appendStreamingChunk("c1", "hidden");
    vi.advanceTimersByTime(CHUNK_FLUSH_MS);
    expect(conv("c1").streamingContent).toBe("hidden");
    store().appendStreamingChunk("c1", " text");
    vi.advanceTimersByTime(CHUNK_FLUSH_MS);
    expect(conv("c1").streamingContent).toBe("hidden");
    vi.advanceTimersByTime(CHUNK_FLUSH_MS);
    expect(conv("c1").streamingContent).toBe("hidden text");
    noFrames.mockRestore();
  });

  it("records the text that came before a tool call, including text still buffered", () => {
    vi.useFakeTimers();
    store().setIsStreaming("c1", true);
    store().appendStreamingChunk("c1", "Let me look.");
    store().addStreamingToolCall("c1", "t1", "read", "{}");
    store().addStreamingToolCall("c1", "t2", "grep", "{}");
    store().updateStreamingToolCall("c1", "t1", "file text");
    store().updateStreamingToolCall("c1", "nope", "ignored");
    expect(conv("c1").streamingToolCalls.t1).toMatchObject({
      order: 0,
      contentBefore: "Let me look.",
      status: "success",
    });
    expect(conv("c1").streamingToolCalls.t2).toMatchObject({ order: 1, status: "running" });
  });

  it("keeps generated images unless their data is identical", () => {
    const a = "data:image/png;base64," + "A".repeat(1000);
    const b = "data:image/png;base64," + "B".repeat(1001);
    for (const img of [a, a, b]) store().appendStreamingImage("c1", img);
    expect(conv("c1").streamingImages).toEqual([a, b]);
  });

  it("sizes base64 data by its length and padding", () => {
    expect([base64Size("QUJD"), base64Size("QUI="), base64Size("data:x;base64,QQ==")]).toEqual([3, 2, 1]);
  });
});

describe("stop and regenerate", () => {
  it("settles the live state locally when nothing ran in the core", async () => {
    bridge.handlers.stop_generation = () => false;
    store().setIsStreaming("c1", true);
    store().setIsWaitingForAI("c1", true);
    store().addStreamingToolCall("c1", "t", "bash", "{}");
    await store().stopGeneration("c1");
    expect(conv("c1")).toMatchObject({
      isStreaming: false,
      isWaitingForAI: false,
      streamingToolCalls: {},
      stopRequested: false,
    });
    expect(bridge.commands()).toContain("list_messages_by_conversation");
  });

  it("marks the replies the core kept as stopped when the conversation loads, and only those", async () => {
    bridge.handlers.list_messages_by_conversation = () => [
      msg("u1"),
      msg("a1", "model"),
      msg("u2"),
      msg("a2", "model"),
    ];
    bridge.handlers.list_stopped_replies = () => ["a1"];
    await store().loadMessages("c1");
    expect(conv("c1").runOutcomes).toEqual({ a1: { kind: "stopped" } });
    // A store that cannot answer leaves the messages shown, unmarked.
    bridge.handlers.list_stopped_replies = () => Promise.reject("no store");
    await store().loadMessages("c2");
    expect(conv("c2").messages).toHaveLength(4);
    expect(conv("c2").runOutcomes).toEqual({});
  });

  it("remembers the reply to restore across a failed regeneration", async () => {
    bridge.handlers.list_messages_by_conversation = () => [msg("u1"), msg("a1", "model")];
    bridge.handlers.regenerate_message = () => null;
    await store().loadMessages("c1");
    await store().regenerateMessage("c1", "a1", { provider: "p", model: "m" });
    expect(conv("c1")).toMatchObject({ regenerateTargetId: "a1", isStreaming: true });
    expect(conv("c1").messages.map((m) => m.id)).toEqual(["u1"]);
    store().failTurn("c1", "failed", "oops");
    expect(conv("c1").failedTurn).toEqual({ kind: "failed", error: "oops", previousReplyId: "a1" });
    expect(bridge.calls.find((c) => c.cmd === "set_active_message")?.args).toEqual({
      conversationId: "c1",
      messageId: "a1",
    });
    // Retrying from the user message still knows which reply the regeneration replaces.
    await store().regenerateMessage("c1", "u1", { provider: "p", model: "m" });
    expect(conv("c1").regenerateTargetId).toBe("a1");
  });
});

describe("queue", () => {
  it("holds a failed queued send at the head until it is retried", async () => {
    bridge.handlers.send_message = () => Promise.reject("offline");
    store().enqueueMessage("c1", request({ content: "first" }));
    store().enqueueMessage("c1", request({ content: "second" }));
    await store().processNextPendingMessage("c1");
    expect(conv("c1").pendingMessages.map((m) => [m.content, m.error])).toEqual([
      ["first", "offline"],
      ["second", undefined],
    ]);
    await store().processNextPendingMessage("c1");
    expect(bridge.commands().filter((c) => c === "send_message")).toHaveLength(1);
    bridge.handlers.send_message = (a) => msg(String(a.messageId));
    store().retryPendingMessage("c1");
    await vi.waitFor(() => expect(conv("c1").pendingMessages.map((m) => m.content)).toEqual(["second"]));
  });

  it("does not advance while a failed turn is shown", async () => {
    store().enqueueMessage("c1", request());
    store().failTurn("c1", "failed", "x");
    await store().processNextPendingMessage("c1");
    expect(conv("c1").pendingMessages).toHaveLength(1);
  });

  it("sending a queued message now stops the running turn once", async () => {
    bridge.handlers.stop_generation = () => true;
    store().setIsStreaming("c1", true);
    store().enqueueMessage("c1", request({ content: "a" }));
    store().enqueueMessage("c1", request({ content: "b" }));
    store().sendPendingMessageNow("c1", 1);
    await vi.waitFor(() => expect(conv("c1").stopRequested).toBe(true));
    store().sendPendingMessageNow("c1", 1);
    expect(conv("c1").pendingMessages.map((m) => m.content)).toEqual(["a", "b"]);
    expect(bridge.commands().filter((c) => c === "stop_generation")).toHaveLength(1);
  });
});

describe("turn events as store actions", () => {
  it("a send while the turn runs is queued, and the reply's end sends it", async () => {
    bridge.handlers.send_message = (a) => msg(String(a.messageId));
    store().setIsStreaming("c1", true);
    expect(await store().submitMessage(request({ content: "later" }))).toBeNull();
    expect(conv("c1").pendingMessages.map((m) => m.content)).toEqual(["later"]);
    expect(bridge.commands()).not.toContain("send_message");

    store().completeTurn("c1", msg("r1", "model"), null);
    await vi.waitFor(() => expect(bridge.commands()).toContain("send_message"));
    expect(conv("c1").messages.map((m) => m.id)).toContain("r1");
  });

  it("a stored reply that carries an error is kept with a failed outcome", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    store().setIsStreaming("c1", true);
    store().appendStreamingChunk("c1", "partial");
    store().completeTurn("c1", msg("r1", "model"), "[HTTP 500] boom");
    vi.advanceTimersByTime(32); // the frame that paints the first text, then the next
    expect(conv("c1")).toMatchObject({
      isStreaming: false,
      streamingContent: "",
      runOutcomes: { r1: { kind: "failed", error: "[HTTP 500] boom" } },
    });
  });

  it("a reply is kept only by a conversation the page holds, and it is read again when the other one opens", async () => {
    store().setIsStreaming("c1", true);
    store().completeTurn("c1", msg("r1", "model"), null);
    store().completeTurn("elsewhere", msg("r2", "model", { conversation_id: "elsewhere" }), null);
    expect(conv("c1").messages.map((m) => m.id)).toEqual(["r1"]);
    expect(store().conversationStates.elsewhere?.messages ?? []).toEqual([]);

    bridge.handlers.list_messages_by_conversation = () => [msg("r2", "model", { conversation_id: "elsewhere" })];
    await store().loadMessages("elsewhere");
    expect(conv("elsewhere").messages.map((m) => m.id)).toEqual(["r2"]);
  });

  it("a completed tool call ends its tool's progress", () => {
    useMcpStore.getState().setToolProgress("c1", "mcp__s__t", { progress: 1, total: 2, message: null });
    store().addStreamingToolCall("c1", "t1", "mcp__s__t", "{}");
    store().completeToolCall("c1", "t1", "mcp__s__t", "done");
    expect(useMcpStore.getState().toolProgress).toEqual({});
    expect(conv("c1").streamingToolCalls.t1).toMatchObject({ status: "success", tool_output: "done" });
  });
});

describe("drafts", () => {
  it("stores the draft conversation and its settings once, before the first of two sends", async () => {
    bridge.handlers.get_conversation_settings = (a) => ({ conversation_id: a.conversationId });
    bridge.handlers.update_conversation_settings = (a) => ({ conversation_id: a.conversationId, ...(a.req as object) });
    const draft = await useConversationStore.getState().openDraftConversation();
    await useConversationSettingsStore.getState().setWorkingDirectory(draft.id, "/work/project");
    bridge.handlers.send_message = (a) => msg(String(a.messageId));
    await Promise.all([
      store().sendMessage(request({ conversationId: draft.id })),
      store().sendMessage(request({ conversationId: draft.id, content: "again" })),
    ]);
    const order = bridge.commands();
    expect(order.filter((c) => c === "create_conversation")).toHaveLength(1);
    expect(order.filter((c) => c === "update_conversation_settings")).toHaveLength(1);
    expect(order.indexOf("create_conversation")).toBeLessThan(order.indexOf("update_conversation_settings"));
    expect(order.indexOf("update_conversation_settings")).toBeLessThan(order.indexOf("send_message"));
    expect(bridge.calls.find((c) => c.cmd === "create_conversation")?.args).toEqual({
      req: { id: draft.id, title: "" },
    });
    expect(bridge.calls.find((c) => c.cmd === "update_conversation_settings")?.args).toMatchObject({
      conversationId: draft.id,
      req: { working_directory: "/work/project" },
    });
    expect(useConversationStore.getState().draftConversation).toBeNull();
    expect(useConversationStore.getState().conversations.map((c) => c.id)).toEqual([draft.id]);
  });
});

describe("a deleted conversation", () => {
  it("loses its messages, live turn and queue with it", async () => {
    bridge.handlers.delete_conversation = () => null;
    store().addMessage("c1", msg("u1"));
    store().setIsStreaming("c1", true);
    store().enqueueMessage("c1", request({ content: "later" }));
    store().addMessage("c2", msg("u2", "user", { conversation_id: "c2" }));
    await useConversationStore.getState().deleteConversation("c1");
    expect(store().conversationStates.c1).toBeUndefined();
    expect(store().conversationStates.c2?.messages.map((m) => m.id)).toEqual(["u2"]);
  });
});

describe("a reply completing while the stop is on its way", () => {
  it("is marked as stopped", async () => {
    const answer = deferred<boolean>();
    bridge.handlers.stop_generation = () => answer.promise;
    store().setIsStreaming("c1", true);
    const stopping = store().stopGeneration("c1");
    // The core's end of the turn arrives before the stop command answers.
    expect(conv("c1").stopRequested).toBe(true);
    answer.resolve(true);
    await stopping;
    expect(conv("c1").stopRequested).toBe(true);
  });

  it("forgets the request when the stop fails", async () => {
    bridge.handlers.stop_generation = () => Promise.reject("gone");
    store().setIsStreaming("c1", true);
    await store().stopGeneration("c1");
    expect(conv("c1").stopRequested).toBe(false);
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import type { Model } from "@/lib/types";
import { useConversationStore } from "./conversationStore";
import { useModelStore } from "./modelStore";

afterEach(() => {
  removeFakeBridge();
});

const store = () => useConversationStore.getState();
const model = (id: string, extra: Partial<Model> = {}): Model => ({
  id,
  name: id,
  provider_id: "p",
  model_id: id,
  description: null,
  is_starred: false,
  is_deleted: false,
  created_at: "",
  updated_at: "",
  ...extra,
});

describe("drafts", () => {
  it("keeps the current draft instead of making another, and stamps the id with its time", async () => {
    const before = Date.now();
    const draft = await store().openDraftConversation();
    expect(await store().openDraftConversation()).toBe(draft);
    expect(store().currentConversation).toBe(draft);
    expect(store().conversations).toEqual([]);
    const ms = parseInt(draft.id.replace(/-/g, "").slice(0, 12), 16);
    expect(ms).toBeGreaterThanOrEqual(before);
    expect(draft.id[14]).toBe("7");
  });

  it("carries the last explicit model into a new draft, but never a deleted one", async () => {
    store().setSelectedModel(model("m1"));
    useConversationStore.setState({ currentConversation: null, draftConversation: null, selectedModel: null });
    await store().openDraftConversation();
    expect(store().selectedModel?.id).toBe("m1");

    useConversationStore.setState({
      currentConversation: null,
      draftConversation: null,
      lastUsedModel: model("m1", { is_deleted: true }),
    });
    await store().openDraftConversation();
    expect(store().selectedModel).toBeNull();
  });

  it("refuses to select a deleted model", () => {
    store().setSelectedModel(model("ok"));
    store().setSelectedModel(model("gone", { is_deleted: true }));
    expect(store().selectedModel?.id).toBe("ok");
  });
});

describe("selecting a conversation", () => {
  it("selects the conversation's model, or nothing when that model was deleted", async () => {
    installFakeBridge({
      get_conversation: (a) => ({ id: a.id, title: "T", created_at: "", updated_at: "" }),
      list_conversation_participants: (a) => [
        { id: "p1", participant_type: "user", participant_id: "u" },
        { id: "p2", participant_type: "model", participant_id: a.conversationId === "c1" ? "m1" : "m2" },
      ],
    });
    useModelStore.setState({ models: [model("m1"), model("m2", { is_deleted: true })] });

    await store().selectConversation("c1");
    expect(store().selectedModel?.id).toBe("m1");
    expect(store().currentParticipants).toHaveLength(2);

    await store().selectConversation("c2");
    expect(store().currentConversation?.id).toBe("c2");
    expect(store().selectedModel).toBeNull();
    expect(store().selectedAssistant).toBeNull();
  });

  it("keeps the failure text and leaves the current conversation", async () => {
    installFakeBridge({ get_conversation: () => Promise.reject("no such conversation") });
    const draft = await store().openDraftConversation();
    await store().selectConversation("missing");
    expect(store().error).toBe("no such conversation");
    expect(store().currentConversation).toBe(draft);
  });
});

describe("saving a draft", () => {
  it("creates the conversation once for two sends into the same draft, then stores its settings", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const bridge = installFakeBridge({
      get_conversation_settings: (a) => ({ conversation_id: a.conversationId }),
      update_conversation_settings: (a) => ({ conversation_id: a.conversationId, ...(a.req as object) }),
      create_conversation: async (a) => {
        await gate;
        const req = a.req as { id: string; title: string };
        return { id: req.id, title: req.title, created_at: "t", updated_at: "t" };
      },
    });
    useConversationStore.setState({ conversations: [{ id: "old", title: "Old", created_at: "", updated_at: "" }] });
    const draft = await store().openDraftConversation();
    const first = store().saveDraftConversation(draft.id);
    const second = store().saveDraftConversation(draft.id);
    release();
    await Promise.all([first, second]);

    expect(bridge.calls.filter((c) => c.cmd === "create_conversation").map((c) => c.args.req)).toEqual([
      { id: draft.id, title: "" },
    ]);
    expect(store().conversations.map((c) => c.id)).toEqual([draft.id, "old"]);
    expect(store().draftConversation).toBeNull();
    expect(store().currentConversation?.id).toBe(draft.id);
    expect(bridge.commands().filter((c) => c === "update_conversation_settings")).toHaveLength(1);
  });
});

describe("the list", () => {
  const conv = (id: string, updated_at = "2026-01-01T00:00:00Z") => ({ id, title: id, created_at: "", updated_at });

  it("deleting the current conversation leaves none current and forgets its settings", async () => {
    installFakeBridge({ delete_conversation: () => null });
    useConversationStore.setState({ conversations: [conv("a"), conv("b")], currentConversation: conv("a") });
    await store().deleteConversation("a");
    expect(store().conversations.map((c) => c.id)).toEqual(["b"]);
    expect(store().currentConversation).toBeNull();
  });

  it("keeps the list when a delete or rename fails, and rethrows", async () => {
    installFakeBridge({
      delete_conversation: () => Promise.reject("locked"),
      update_conversation: () => Promise.reject("locked"),
    });
    useConversationStore.setState({ conversations: [conv("a")] });
    await expect(store().deleteConversation("a")).rejects.toBe("locked");
    await expect(store().updateConversation("a", "New")).rejects.toBe("locked");
    expect(store().conversations).toEqual([conv("a")]);
    expect(store().error).toBe("locked");
  });

  it("keeps a loaded list frozen, and the changes after the load still apply", async () => {
    installFakeBridge({
      list_conversations: () => [conv("a"), conv("b")],
      update_conversation: (a) => ({ ...conv(String(a.id)), title: String(a.title) }),
    });
    await store().loadConversations();
    const loaded = store().conversations;
    expect(Object.isFrozen(loaded) && loaded.every((c) => Object.isFrozen(c))).toBe(true);
    await store().updateConversation("a", "Renamed");
    store().bumpConversation("b", "hello");
    expect(store().conversations.map((c) => [c.id, c.title, c.last_message])).toEqual([
      ["b", "b", "hello"],
      ["a", "Renamed", undefined],
    ]);
    expect(loaded.map((c) => c.title)).toEqual(["a", "b"]);
  });

  it("moves a bumped conversation to the top with its new last message", () => {
    useConversationStore.setState({ conversations: [conv("a"), conv("b")] });
    store().bumpConversation("b", "hello");
    store().bumpConversation("missing", "ignored");
    expect(store().conversations.map((c) => [c.id, c.last_message])).toEqual([
      ["b", "hello"],
      ["a", undefined],
    ]);
    expect(store().conversations[0].updated_at > "2026-01-01").toBe(true);
  });

  it("fetches participant summaries only for conversations that are new or changed", async () => {
    const bridge = installFakeBridge({
      get_conversation_participant_summary: (a) =>
        a.conversationId === "bad"
          ? Promise.reject("gone")
          : [{ participant_type: "model", participant_id: "m", display_name: String(a.conversationId) }],
    });
    const asked = () =>
      bridge.calls.filter((c) => c.cmd === "get_conversation_participant_summary").map((c) => c.args.conversationId);
    useConversationStore.setState({ conversations: [conv("a"), conv("b"), conv("bad")] });
    await store().refreshParticipantSummaries("u1");
    expect(asked()).toEqual(["a", "b", "bad"]);
    expect(store().participantSummaries.bad).toEqual([]);

    useConversationStore.setState({ conversations: [conv("b", "2026-02-02T00:00:00Z"), conv("a"), conv("c")] });
    await store().refreshParticipantSummaries("u1");
    expect(asked().slice(3)).toEqual(["b", "c"]);

    // A finished turn names its conversation even when nothing in the list changed yet.
    await store().refreshParticipantSummaries("u1", ["a"]);
    expect(asked().slice(5)).toEqual(["a"]);
    expect(store().participantSummaries.a[0].display_name).toBe("a");

    // Only the rows in view are fetched: a new conversation off screen waits until it is drawn.
    useConversationStore.setState({ conversations: [conv("d"), conv("e"), conv("a")] });
    await store().refreshParticipantSummaries("u1", [], ["e", "a"]);
    expect(asked().slice(6)).toEqual(["e"]);
  });
});

describe("loading the list", () => {
  it("keeps the answer's rows whole and frozen", async () => {
    const rows = [
      { id: "b", title: 'Zweite "Unterhaltung" ✓', created_at: "1", updated_at: "2", last_message: null },
      { id: "a", title: "", created_at: "1", updated_at: "1", active_message_id: "m", last_message: "é\u2028" },
    ];
    installFakeBridge({ list_conversations: () => JSON.parse(JSON.stringify(rows)) });
    await store().loadConversations();
    expect(store().conversations).toEqual(rows);
    expect(Object.isFrozen(store().conversations)).toBe(true);
    expect(store().conversations.every((c) => Object.isFrozen(c))).toBe(true);
    expect(store().isLoading).toBe(false);
  });
});

describe("the list's head first, the rest after", () => {
  const conv = (id: string, updated_at: string) => ({ id, title: id, created_at: "", updated_at });
  const ids = () => store().conversations.map((c) => c.id);
  // The whole list of four, its head of two, and the whole list held until `release`.
  function listing() {
    const all = [conv("c3", "3"), conv("c2", "2"), conv("c1", "1"), conv("c0", "0")];
    let release = () => {};
    const held = new Promise<typeof all>((r) => (release = () => r(all)));
    const bridge = installFakeBridge({
      list_conversations: (a) => (a.limit === 2 ? all.slice(0, 2) : held),
      delete_conversation: () => null,
      update_conversation: (a) => ({ ...conv(String(a.id), "4"), title: String(a.title) }),
    });
    const asked = () => bridge.calls.filter((c) => c.cmd === "list_conversations").map((c) => c.args.limit ?? null);
    return { all, head: () => Promise.resolve(all.slice(0, 2)), release, asked };
  }

  it("reads the rest once after a full head, and takes it whole when nothing changed meanwhile", async () => {
    const { all, head, release, asked } = listing();
    await store().loadConversations(head(), 2);
    expect(store().hasMoreConversations).toBe(true);
    const rest = store().loadRemainingConversations();
    void store().loadRemainingConversations();
    release();
    await rest;
    expect(store().conversations).toEqual(all);
    expect(store().hasMoreConversations).toBe(false);
    await store().loadRemainingConversations();
    expect(asked()).toEqual([null]);
  });

  it("keeps what changed while the rest was read, and leaves out what was deleted meanwhile", async () => {
    const { head, release } = listing();
    await store().loadConversations(head(), 2);
    const rest = store().loadRemainingConversations();
    await store().updateConversation("c2", "Renamed");
    await store().deleteConversation("c3");
    await store().deleteConversation("c1");
    useConversationStore.setState((s) => ({ conversations: [conv("new", "5"), ...s.conversations] }));
    release();
    await rest;
    expect(store().conversations.map((c) => [c.id, c.title])).toEqual([
      ["new", "new"],
      ["c2", "Renamed"],
      ["c0", "c0"],
    ]);
    expect(Object.isFrozen(store().conversations)).toBe(true);
  });

  it("places rows of the rest among the shown ones by their update time", async () => {
    const { mergeListedRest } = await import("./conversationStore");
    const shown = [conv("b", "8"), conv("d", "5")];
    const all = [conv("a", "9"), conv("b", "7"), conv("c", "6"), conv("e", "4"), conv("x", "3")];
    expect(mergeListedRest(shown, all, new Set(["x"])).map((c) => c.id)).toEqual(["a", "b", "c", "d", "e"]);
  });

  it("asks for no rest after a head shorter than its limit, and drops one a whole reload overtook", async () => {
    const { head, release, asked } = listing();
    await store().loadConversations(Promise.resolve([conv("c3", "3")]), 2);
    await store().loadRemainingConversations();
    expect(asked()).toEqual([]);

    await store().loadConversations(head(), 2);
    const rest = store().loadRemainingConversations();
    await store().loadConversations(Promise.resolve([conv("c9", "9")]));
    release();
    await rest;
    expect(ids()).toEqual(["c9"]);
  });
});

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

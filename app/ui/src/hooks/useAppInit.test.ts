import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, startupHandlers } from "@/test/fakeBridge";
import type { Model } from "@/lib/types";
import { useConversationStore } from "@/stores/conversationStore";
import { useModelStore } from "@/stores/modelStore";
import { useOnboardingStore } from "@/stores/onboardingStore";
import { useSettingsStore } from "@/stores/settingsStore";
import { appInitSnapshot, initializeApp, pickDefaultModel, startAppInit, whenAppInitEndsOrAfter } from "./useAppInit";

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

/** Start-up handlers whose settings load waits until `release` is called. */
function heldSettings() {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  const bridge = installFakeBridge(startupHandlers({ get_all_settings: () => gate.then(() => []) }));
  return { bridge, release };
}

describe("start-up sequence", () => {
  it("loads everything in order, then checks the keychain and onboarding", async () => {
    const bridge = installFakeBridge(startupHandlers());
    await expect(initializeApp()).resolves.toEqual({ error: null, keychainAvailable: true });
    const order = bridge.commands();
    // The conversation list is asked for first (its step takes the answer in its place); providers
    // and models load in parallel, so their relative order is free.
    expect(order.slice(0, 3)).toEqual(["list_conversations", "get_all_settings", "get_self_user"]);
    expect(order.slice(3, 5).sort()).toEqual(["list_all_models", "list_providers"]);
    expect(order.slice(5)).toEqual([
      "list_assistants",
      "list_prompts",
      "list_model_parameter_presets",
      "list_mcp_servers",
      "is_keychain_available",
      "get_setting",
    ]);
  });

  it("opens onboarding on a first start and owns the sync offer", async () => {
    installFakeBridge(startupHandlers());
    await initializeApp();
    expect(useOnboardingStore.getState()).toMatchObject({ isDialogOpen: true, flowOwnsSyncOffer: true });
  });

  it("skips onboarding once it is complete", async () => {
    installFakeBridge(startupHandlers({ get_setting: (a) => (a.key === "onboarding_complete" ? "true" : null) }));
    await initializeApp();
    expect(useOnboardingStore.getState()).toMatchObject({ isDialogOpen: false, flowOwnsSyncOffer: false });
  });

  it.each([
    ["a denied keychain", () => false, false],
    ["a failed check", () => Promise.reject("no bus"), true],
  ])("reports %s", async (_, handler, expected) => {
    installFakeBridge(startupHandlers({ is_keychain_available: handler }));
    await expect(initializeApp()).resolves.toEqual({ error: null, keychainAvailable: expected });
  });

  it("completes even when every load command fails, keeping the failures in the stores", async () => {
    const failing = Object.fromEntries(
      ["get_all_settings", "get_self_user", "list_all_models", "list_assistants", "list_conversations"].map((c) => [
        c,
        () => Promise.reject(`${c} failed`),
      ]),
    );
    installFakeBridge(startupHandlers(failing));
    await expect(initializeApp()).resolves.toMatchObject({ error: null });
    expect(useSettingsStore.getState().error).toBe("get_all_settings failed");
    expect(useModelStore.getState().error).toBe("list_all_models failed");
  });

  it("ends with the failure text when a step throws outside its store", async () => {
    installFakeBridge(startupHandlers());
    useSettingsStore.setState({
      loadSettings: async () => {
        throw new Error("settings store broken");
      },
    });
    await expect(initializeApp()).resolves.toMatchObject({ error: "settings store broken" });
  });
});

describe("the conversation list asked for ahead of its step", () => {
  const conversation = (id: string) => ({ id, title: id, created_at: "", updated_at: "" });

  it("stores the answer only at its step, after the steps before it, whenever it arrived", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const seen: string[] = [];
    const bridge = installFakeBridge(
      startupHandlers({
        list_conversations: () => [conversation("a"), conversation("b")],
        list_model_parameter_presets: () => gate.then(() => []),
      }),
    );
    const unsubscribe = useConversationStore.subscribe((s, before) => {
      if (s.conversations !== before.conversations) seen.push(`conversations ${s.conversations.length}`);
    });
    const done = initializeApp();
    // The list has long been answered while an earlier step still waits: the store does not show it.
    await vi.waitFor(() => expect(bridge.commands()).toContain("list_model_parameter_presets"));
    expect(useConversationStore.getState().conversations).toEqual([]);
    expect(bridge.commands()).not.toContain("list_mcp_servers");
    release();
    await done;
    unsubscribe();
    expect(seen).toEqual(["conversations 2"]);
    expect(useConversationStore.getState().conversations.map((c) => c.id)).toEqual(["a", "b"]);
    expect(bridge.commands().filter((c) => c === "list_conversations")).toHaveLength(1);
  });

  it.each([
    ["an answer", () => Promise.resolve([conversation("early")]), { ids: ["early"], error: null }],
    ["a failure", () => Promise.reject("store closed"), { ids: [], error: "store closed" }],
  ])("takes the boot script's call with %s instead of asking again, once", async (_, early, expected) => {
    const bridge = installFakeBridge(startupHandlers({ list_conversations: () => [conversation("asked")] }));
    const call = early();
    call.catch(() => {});
    window.__LUMADRIFT_EARLY_LISTING__ = call;
    await expect(initializeApp()).resolves.toMatchObject({ error: null });
    const { conversations, error } = useConversationStore.getState();
    expect({ ids: conversations.map((c) => c.id), error }).toEqual(expected);
    expect(bridge.commands()).not.toContain("list_conversations");
    expect(window.__LUMADRIFT_EARLY_LISTING__).toBeUndefined();
    // A second sequence (a reset page) asks the core itself.
    await initializeApp();
    expect(bridge.commands()).toContain("list_conversations");
    expect(useConversationStore.getState().conversations.map((c) => c.id)).toEqual(["asked"]);
  });
});

describe("one sequence for the page", () => {
  it("runs once however often it is asked for, and publishes its outcome when it ends", async () => {
    const { bridge, release } = heldSettings();
    const first = startAppInit();
    expect(startAppInit()).toBe(first);
    expect(appInitSnapshot()).toEqual({ isInitialized: false, error: null, keychainAvailable: true });
    release();
    await first;
    await startAppInit();
    expect(bridge.commands().filter((c) => c === "get_all_settings")).toHaveLength(1);
    expect(appInitSnapshot()).toEqual({ isInitialized: true, error: null, keychainAvailable: true });
  });

  it.each([
    // [case, settings released before the wait is over, calls seen just before the wait ends]
    ["a quick sequence calls back when it ends, not again at the deadline", true, 1],
    ["a slow sequence calls back at the deadline, not again when it ends", false, 0],
  ])("%s", async (_, quick, callsBeforeDeadline) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { release } = heldSettings();
    const callback = vi.fn();
    whenAppInitEndsOrAfter(150, callback);
    if (quick) {
      release();
      await startAppInit();
    }
    await vi.advanceTimersByTimeAsync(149);
    expect(callback).toHaveBeenCalledTimes(callsBeforeDeadline);
    await vi.advanceTimersByTimeAsync(1);
    expect(callback).toHaveBeenCalledTimes(1);
    release();
    await startAppInit();
    await vi.advanceTimersByTimeAsync(1000);
    expect(callback).toHaveBeenCalledTimes(1);
  });
});

describe("default model after a catalogue change", () => {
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

  it.each([
    ["no models", [], null],
    [
      "the last starred live model",
      [model("a", { is_starred: true }), model("b", { is_starred: true }), model("c")],
      "b",
    ],
    ["the last live model without stars", [model("a"), model("b"), model("c", { is_deleted: true })], "b"],
    ["a deleted starred model is skipped", [model("a"), model("b", { is_starred: true, is_deleted: true })], "a"],
    ["only deleted models", [model("a", { is_deleted: true })], null],
  ])("%s", (_, models, expected) => {
    expect(pickDefaultModel(models)?.id ?? null).toBe(expected);
  });
});

import { readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, startupHandlers } from "@/test/fakeBridge";
import type { Model } from "@/lib/types";
import { useAssistantStore } from "@/stores/assistantStore";
import { CONVERSATION_HEAD_ROWS, useConversationStore } from "@/stores/conversationStore";
import { useModelStore } from "@/stores/modelStore";
import { useOnboardingStore } from "@/stores/onboardingStore";
import { usePresetStore } from "@/stores/presetStore";
import { usePromptStore } from "@/stores/promptStore";
import { useSettingsStore } from "@/stores/settingsStore";
import { useUserStore } from "@/stores/userStore";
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
  it("asks for every read of the start at once, then loads MCP servers and checks onboarding", async () => {
    const bridge = installFakeBridge(startupHandlers());
    await expect(initializeApp()).resolves.toEqual({ error: null, keychainAvailable: true });
    expect(bridge.commands()).toEqual([
      "list_conversations",
      "get_all_settings",
      "get_self_user",
      "list_all_models",
      "list_providers",
      "list_assistants",
      "list_prompts",
      "list_model_parameter_presets",
      "is_keychain_available",
      "list_mcp_servers",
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

describe("the reads asked for ahead of their steps", () => {
  const conversation = (id: string) => ({ id, title: id, created_at: "", updated_at: "" });

  it("fill their stores in the sequence's order, whenever their answers arrive", async () => {
    // The first step's answer comes last, after every later one has long arrived.
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const bridge = installFakeBridge(
      startupHandlers({
        get_all_settings: () => gate.then(() => [{ key: "k", value: "v" }]),
        list_all_models: () => [{ id: "m" }],
        list_assistants: () => [{ id: "a" }],
        list_prompts: () => [{ id: "p" }],
        list_model_parameter_presets: () => [{ id: "s" }],
        list_conversations: () => [conversation("c")],
      }),
    );
    const seen: string[] = [];
    const watch = <S>(
      name: string,
      store: { subscribe(f: (s: S, before: S) => void): () => void },
      pick: (s: S) => unknown,
    ) =>
      store.subscribe((s, before) => {
        if (pick(s) !== pick(before)) seen.push(name);
      });
    const unsubscribe = [
      watch("settings", useSettingsStore, (s) => s.settings),
      watch("self user", useUserStore, (s) => s.selfUser),
      watch("models", useModelStore, (s) => s.models),
      watch("assistants", useAssistantStore, (s) => s.assistants),
      watch("prompts", usePromptStore, (s) => s.prompts),
      watch("presets", usePresetStore, (s) => s.presets),
      watch("conversations", useConversationStore, (s) => s.conversations),
    ];
    const done = initializeApp();
    await vi.waitFor(() => expect(bridge.commands()).toContain("is_keychain_available"));
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([]);
    expect(bridge.commands()).not.toContain("list_mcp_servers");
    release();
    await done;
    for (const u of unsubscribe) u();
    expect(seen).toEqual(["settings", "self user", "models", "assistants", "prompts", "presets", "conversations"]);
    for (const command of ["get_all_settings", "list_conversations", "list_prompts"])
      expect(bridge.commands().filter((c) => c === command)).toHaveLength(1);
    // Only the list's head, as many rows as the boot script asks for when it sends the call itself.
    expect(bridge.calls.find((c) => c.cmd === "list_conversations")?.args).toEqual({ limit: CONVERSATION_HEAD_ROWS });
    const boot = readFileSync(path.resolve(__dirname, "../../public/boot.js"), "utf8");
    expect(boot).toContain(`invoke("list_conversations", { limit: ${CONVERSATION_HEAD_ROWS} })`);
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

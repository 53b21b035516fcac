import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge, startupHandlers } from "@/test/fakeBridge";
import { resetStores } from "@/test/resetStores";
import type { Model } from "@/lib/types";
import { modelStore } from "@/stores/modelStore";
import { onboardingStore } from "@/stores/onboardingStore";
import { settingsStore } from "@/stores/settingsStore";
import { initializeApp, pickDefaultModel } from "./useAppInit";

afterEach(() => {
  removeFakeBridge();
  resetStores();
});

describe("start-up sequence", () => {
  it("loads everything in order, then checks the keychain and onboarding", async () => {
    const bridge = installFakeBridge(startupHandlers());
    await expect(initializeApp()).resolves.toEqual({ error: null, keychainAvailable: true });
    const order = bridge.commands();
    // Providers and models load in parallel, so their relative order is free.
    expect(order.slice(0, 2)).toEqual(["get_all_settings", "get_self_user"]);
    expect(order.slice(2, 4).sort()).toEqual(["list_all_models", "list_providers"]);
    expect(order.slice(4)).toEqual([
      "list_assistants",
      "list_prompts",
      "list_model_parameter_presets",
      "list_conversations",
      "list_mcp_servers",
      "is_keychain_available",
      "get_setting",
    ]);
  });

  it("opens onboarding on a first start and owns the sync offer", async () => {
    installFakeBridge(startupHandlers());
    await initializeApp();
    expect(onboardingStore.getState()).toMatchObject({ isDialogOpen: true, flowOwnsSyncOffer: true });
  });

  it("skips onboarding once it is complete", async () => {
    installFakeBridge(startupHandlers({ get_setting: (a) => (a.key === "onboarding_complete" ? "true" : null) }));
    await initializeApp();
    expect(onboardingStore.getState()).toMatchObject({ isDialogOpen: false, flowOwnsSyncOffer: false });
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
    expect(settingsStore.getState().error).toBe("get_all_settings failed");
    expect(modelStore.getState().error).toBe("list_all_models failed");
  });

  it("ends with the failure text when a step throws outside its store", async () => {
    installFakeBridge(startupHandlers());
    settingsStore.setState({
      loadSettings: async () => {
        throw new Error("settings store broken");
      },
    });
    await expect(initializeApp()).resolves.toMatchObject({ error: "settings store broken" });
  });
});

describe("default model after a catalogue change", () => {
  const model = (id: string, extra: Partial<Model> = {}): Model => ({
    id,
    name: id,
    provider_id: "p",
    model_id: id,
    ...extra,
  });

  it.each([
    ["no models", [], null],
    ["the last starred live model", [model("a", { is_starred: true }), model("b", { is_starred: true }), model("c")], "b"],
    ["the last live model without stars", [model("a"), model("b"), model("c", { is_deleted: true })], "b"],
    ["a deleted starred model is skipped", [model("a"), model("b", { is_starred: true, is_deleted: true })], "a"],
    ["only deleted models", [model("a", { is_deleted: true })], null],
  ])("%s", (_, models, expected) => {
    expect(pickDefaultModel(models)?.id ?? null).toBe(expected);
  });
});

import { afterEach, describe, expect, it } from "vitest";
import type { Model, Provider } from "@/lib/types";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { getModelCapabilities, getProviderReadiness, useModelStore } from "./modelStore";

afterEach(() => removeFakeBridge());

const provider = (id: string, created_at: string, is_enabled = true) =>
  ({ id, name: id.toUpperCase(), provider_type: "openai", is_enabled, created_at }) as Provider;
const model = (provider_id: string, is_deleted = false) =>
  ({ id: `m-${provider_id}`, provider_id, is_deleted }) as Model;

describe("provider readiness", () => {
  it.each([
    ["a live model of an enabled provider", [provider("a", "2026-01-02T00:00:00Z")], [model("a")], { kind: "ready" }],
    ["no provider", [], [], { kind: "needsProvider" }],
    [
      "only a disabled provider",
      [provider("a", "2026-01-01T00:00:00Z", false)],
      [model("a")],
      { kind: "needsProvider" },
    ],
    [
      "enabled providers whose models are all deleted",
      [provider("new", "2026-03-01T00:00:00Z"), provider("old", "2026-01-01T00:00:00Z")],
      [model("new", true)],
      { kind: "needsModels", providerId: "old", providerName: "OLD" },
    ],
  ])("with %s", (_, providers, models, expected) => {
    expect(getProviderReadiness(providers, models)).toEqual(expected);
  });
});

describe("models", () => {
  it("marks a deleted model locally and keeps it in the list", async () => {
    installFakeBridge({ delete_model: () => null });
    useModelStore.setState({ models: [model("a")] });
    await useModelStore.getState().deleteModel("m-a");
    expect(useModelStore.getState().models).toEqual([{ ...model("a"), is_deleted: true }]);
  });

  it("asks for a model's capabilities once, and again after a failure", async () => {
    let calls = 0;
    installFakeBridge({
      get_model_capabilities: () => (++calls === 1 ? Promise.reject("offline") : { supports_vision: true }),
    });
    expect((await getModelCapabilities("openai", "gpt")).supports_vision).toBeNull();
    expect((await getModelCapabilities("openai", "gpt")).supports_vision).toBe(true);
    expect((await getModelCapabilities("openai", "gpt")).supports_vision).toBe(true);
    expect(calls).toBe(2);
  });
});

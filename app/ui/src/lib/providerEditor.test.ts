import { afterEach, describe, expect, it } from "vitest";
import i18n from "@/i18n";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { catalogEntry, CUSTOM_ENTRY, PROVIDER_CATALOG, type CatalogEntry } from "./providerCatalog";
import {
  groupRemoteModels,
  hasChanges,
  isLoopbackUrl,
  keyOptional,
  listingRequest,
  saveProvider,
  testConnection,
  toggleImport,
  type EditorForm,
  type WorkingModel,
} from "./providerEditor";
import type { Model, Provider } from "./types";

afterEach(() => removeFakeBridge());

const t = i18n.t.bind(i18n) as unknown as (key: string, o?: Record<string, unknown>) => string;

const form = (selected: CatalogEntry, extra: Partial<EditorForm> = {}): EditorForm => ({
  selected,
  apiKey: "",
  apiBaseUrl: "",
  providerName: "",
  apiStyle: "chat_completions",
  compatibilityType: "openai",
  ...extra,
});
const entry = (id: string) => catalogEntry(id)!;

const provider = (extra: Partial<Provider> = {}): Provider => ({
  id: "p1",
  name: "OpenAI",
  provider_type: "openai",
  api_key: "sk-1",
  base_url: "https://api.openai.com/v1",
  api_style: null,
  is_enabled: true,
  created_at: "2026-01-01T00:00:00Z",
  updated_at: "2026-01-01T00:00:00Z",
  ...extra,
});
const model = (id: string, modelId: string, extra: Partial<Model> = {}): Model => ({
  id,
  name: modelId.toUpperCase(),
  provider_id: "p1",
  model_id: modelId,
  description: "kept",
  is_starred: true,
  is_deleted: false,
  created_at: "",
  updated_at: "",
  ...extra,
});
const row = (m: Model): WorkingModel => ({ id: m.id, displayName: m.name, modelId: m.model_id, isExisting: true });

describe("remote model listing", () => {
  it.each([
    ["openai without a key", form(entry("openai")), "OpenAI API key is required. Please enter your API key above."],
    [
      "openrouter without a key",
      form(entry("openrouter")),
      "OpenRouter API key is required. Please enter your API key above.",
    ],
    ["custom without a key", form(CUSTOM_ENTRY), "API key is required. Please enter your API key above."],
    ["custom without an address", form(CUSTOM_ENTRY, { apiKey: "k" }), "Base URL is required for custom providers."],
    [
      "a vendor without a key",
      form(entry("deepseek")),
      "DeepSeek API key is required. Please enter your API key above.",
    ],
    ["azure without an address", form(entry("azure"), { apiKey: "k" }), "Base URL is required for Azure OpenAI."],
  ])("refuses %s with the text shown to the user", (_, f, message) => {
    expect(() => listingRequest(f, t)).toThrow(message);
  });

  it.each([
    ["openai, address left empty", form(entry("openai"), { apiKey: "k" }), "fetch_openai_models", { apiKey: "k" }],
    [
      "ollama without a key or address",
      form(entry("ollama")),
      "fetch_ollama_models",
      { baseUrl: "http://localhost:11434" },
    ],
    [
      "anthropic on its default address",
      form(entry("anthropic"), { apiKey: "k" }),
      "fetch_anthropic_models",
      { apiKey: "k", baseUrl: "https://api.anthropic.com" },
    ],
    [
      "an OpenAI-compatible custom provider",
      form(CUSTOM_ENTRY, { apiKey: "k", apiBaseUrl: "http://127.0.0.1:9/v1" }),
      "fetch_provider_models",
      { providerType: "openai", apiKey: "k", baseUrl: "http://127.0.0.1:9/v1" },
    ],
    [
      "an Anthropic-compatible custom provider",
      form(CUSTOM_ENTRY, { apiKey: "k", apiBaseUrl: "http://h", compatibilityType: "anthropic" }),
      "fetch_anthropic_models",
      { apiKey: "k", baseUrl: "http://h" },
    ],
    [
      "LM Studio with no key",
      form(entry("lmstudio")),
      "fetch_provider_models",
      { providerType: "lmstudio", apiKey: "no-key", baseUrl: "http://localhost:1234/v1" },
    ],
    [
      "another vendor on its default address",
      form(entry("groq"), { apiKey: "k" }),
      "fetch_provider_models",
      { providerType: "groq", apiKey: "k", baseUrl: "https://api.groq.com/openai/v1" },
    ],
    [
      "a custom provider on this computer with no key",
      form(CUSTOM_ENTRY, { apiBaseUrl: "http://127.0.0.1:8080/v1" }),
      "fetch_provider_models",
      { providerType: "openai", apiKey: "no-key", baseUrl: "http://127.0.0.1:8080/v1" },
    ],
    [
      "an Anthropic-compatible server on localhost with no key",
      form(CUSTOM_ENTRY, { apiBaseUrl: "http://localhost:8080", compatibilityType: "anthropic" }),
      "fetch_anthropic_models",
      { apiKey: "no-key", baseUrl: "http://localhost:8080" },
    ],
  ])("lists %s", (_, f, cmd, args) => {
    expect(listingRequest(f, t)).toEqual({ cmd, args });
  });

  it.each([
    ["LM Studio", form(entry("lmstudio")), true],
    ["GPUStack", form(entry("gpustack")), true],
    ["OVMS", form(entry("ovms")), true],
    ["Ollama", form(entry("ollama")), true],
    ["a custom provider on 127.0.0.1", form(CUSTOM_ENTRY, { apiBaseUrl: "http://127.0.0.1:8080/v1" }), true],
    ["a custom provider on [::1]", form(CUSTOM_ENTRY, { apiBaseUrl: "http://[::1]:8080/v1" }), true],
    ["a vendor moved to localhost", form(entry("groq"), { apiBaseUrl: "http://localhost:9/v1" }), true],
    ["a custom provider elsewhere", form(CUSTOM_ENTRY, { apiBaseUrl: "https://models.example/v1" }), false],
    ["a look-alike host", form(CUSTOM_ENTRY, { apiBaseUrl: "http://127.0.0.1.example/v1" }), false],
    ["a custom provider with no address", form(CUSTOM_ENTRY), false],
    ["a hosted vendor", form(entry("openai")), false],
  ])("a key is optional for %s: %s", (_, f, optional) => {
    expect(keyOptional(f)).toBe(optional);
  });

  it("reads only real loopback addresses as this computer", () => {
    expect(isLoopbackUrl("http://127.1.2.3:1/")).toBe(true);
    expect(isLoopbackUrl("not a url")).toBe(false);
    expect(isLoopbackUrl("http://10.0.0.1/")).toBe(false);
  });

  it("groups OpenRouter ids by their vendor, ids without one under Other, groups sorted", () => {
    const groups = groupRemoteModels(
      [
        { id: "meta/llama", name: "Llama" },
        { id: "/odd", name: "Odd" },
        { id: "anthropic/claude", name: "Claude" },
        { id: "plain", name: "Plain" },
        { id: "meta/llama-2", name: "Llama 2" },
      ],
      "openrouter",
      "OpenRouter",
      "Other",
    );
    expect(groups.map(([name, items]) => [name, items.map((m) => m.id)])).toEqual([
      ["Anthropic", ["anthropic/claude"]],
      ["Meta", ["meta/llama", "meta/llama-2"]],
      ["Other", ["/odd", "plain"]],
    ]);
    expect(groupRemoteModels([{ id: "a/b", name: "x" }], "groq", "Groq", "Other").map(([n]) => n)).toEqual(["Groq"]);
  });
});

describe("import toggle", () => {
  it("brings back a stored row that was unticked, so the save neither deletes nor creates it", async () => {
    const stored = [model("m1", "gpt-a")];
    let state = { list: [row(stored[0])], deleted: [] as string[] };
    state = toggleImport(state.list, state.deleted, stored, { id: "gpt-a", name: "A" }, () => "new");
    expect(state).toEqual({ list: [], deleted: ["m1"] });
    state = toggleImport(state.list, state.deleted, stored, { id: "gpt-a", name: "A" }, () => "new");
    expect(state).toEqual({ list: [row(stored[0])], deleted: [] });

    const bridge = installFakeBridge({});
    await saveProvider(
      form(entry("openai"), { apiKey: "sk-1", apiBaseUrl: "https://api.openai.com/v1" }),
      provider(),
      state.list,
      state.deleted,
      { m1: { displayName: "GPT-A", modelId: "gpt-a" } },
      stored,
    );
    expect(bridge.commands()).toEqual([]);
  });
});

describe("save", () => {
  it("sends only what changed: provider fields, deletions, renamed rows with their stored fields, new rows", async () => {
    const stored = [model("m1", "keep"), model("m2", "gone"), model("m3", "renamed")];
    const bridge = installFakeBridge({
      update_provider: () => null,
      delete_model: () => null,
      update_model: () => null,
      create_model: () => null,
    });
    const list: WorkingModel[] = [
      row(stored[0]),
      { ...row(stored[2]), displayName: "Better name" },
      { id: "100", displayName: "New", modelId: "new-1", isExisting: false },
    ];
    const outcome = await saveProvider(
      form(entry("openai"), { apiKey: "sk-2", apiBaseUrl: "https://api.openai.com/v1" }),
      provider(),
      list,
      ["m2"],
      Object.fromEntries(stored.map((m) => [m.id, { displayName: m.name, modelId: m.model_id }])),
      stored,
    );
    expect(outcome).toEqual({ providerId: "p1", keptCount: 3 });
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      [
        "update_provider",
        {
          id: "p1",
          req: {
            name: "OpenAI",
            provider_type: "openai",
            api_key: "sk-2",
            base_url: "https://api.openai.com/v1",
            is_enabled: true,
          },
        },
      ],
      ["delete_model", { id: "m2" }],
      [
        "update_model",
        {
          id: "m3",
          req: { name: "Better name", provider_id: "p1", model_id: "renamed", description: "kept", is_starred: true },
        },
      ],
      ["create_model", { req: { name: "New", provider_id: "p1", model_id: "new-1", is_starred: false } }],
    ]);
  });

  it("creates a custom provider by its compatibility, with its style, and counts no models", async () => {
    const bridge = installFakeBridge({ create_provider: () => provider({ id: "new-p" }) });
    const outcome = await saveProvider(
      form(CUSTOM_ENTRY, {
        apiKey: "",
        apiBaseUrl: "http://127.0.0.1:9/v1",
        providerName: " Local ",
        apiStyle: "responses",
      }),
      null,
      [],
      [],
      {},
      [],
    );
    expect(outcome).toEqual({ providerId: "new-p", keptCount: 0 });
    expect(bridge.calls[0].args).toEqual({
      req: {
        name: "Local",
        provider_type: "custom_openai",
        base_url: "http://127.0.0.1:9/v1",
        api_style: "responses",
        is_enabled: true,
      },
    });
  });

  it("keeps the commands already done when a later one fails", async () => {
    const bridge = installFakeBridge({
      update_provider: () => null,
      delete_model: () => Promise.reject("database is locked"),
    });
    await expect(saveProvider(form(entry("openai"), { apiKey: "other" }), provider(), [], ["m1"], {}, [])).rejects.toBe(
      "database is locked",
    );
    expect(bridge.commands()).toEqual(["update_provider", "delete_model"]);
  });

  it.each<[string, EditorForm, Provider | null, WorkingModel[], string[], boolean]>([
    [
      "an untouched stored provider",
      form(entry("openai"), { apiKey: "sk-1", apiBaseUrl: "https://api.openai.com/v1" }),
      provider(),
      [],
      [],
      false,
    ],
    [
      "a changed key",
      form(entry("openai"), { apiKey: "sk-9", apiBaseUrl: "https://api.openai.com/v1" }),
      provider(),
      [],
      [],
      true,
    ],
    [
      "a deletion",
      form(entry("openai"), { apiKey: "sk-1", apiBaseUrl: "https://api.openai.com/v1" }),
      provider(),
      [],
      ["m1"],
      true,
    ],
    ["a new catalogue provider without a key", form(entry("groq")), null, [], [], false],
    ["a new catalogue provider with a key", form(entry("groq"), { apiKey: "k" }), null, [], [], true],
    ["a new custom provider", form(CUSTOM_ENTRY), null, [], [], true],
  ])("counts %s as changed or not", (_, f, existing, list, deleted, expected) => {
    expect(hasChanges(f, existing, list, deleted, {})).toBe(expected);
  });
});

describe("connection test", () => {
  it("fails without a model and without asking the core", async () => {
    const bridge = installFakeBridge({});
    expect(await testConnection(form(entry("openai"), { apiKey: "k" }), [], t)).toEqual({
      success: false,
      error: "No model available for testing. Add a model first.",
    });
    expect(bridge.calls).toEqual([]);
  });

  it("tests the last model, naming a custom provider by its compatibility", async () => {
    const bridge = installFakeBridge({ check_provider_api: () => ({ success: false, latency_ms: 3, error: null }) });
    const rows: WorkingModel[] = [
      { id: "1", displayName: "a", modelId: "first", isExisting: false },
      { id: "2", displayName: "b", modelId: "last", isExisting: false },
    ];
    const result = await testConnection(form(CUSTOM_ENTRY, { apiKey: "k", apiBaseUrl: "http://h" }), rows, t);
    expect(result.error).toBe("Connection failed");
    expect(bridge.calls[0].args).toEqual({
      providerType: "custom_openai",
      modelId: "last",
      apiKey: "k",
      baseUrl: "http://h",
      apiStyle: "chat_completions",
    });
  });
});

describe("catalogue", () => {
  it("has unique ids and an address for every vendor but Azure", () => {
    expect(new Set(PROVIDER_CATALOG.map((e) => e.id)).size).toBe(PROVIDER_CATALOG.length);
    expect(PROVIDER_CATALOG.filter((e) => !e.baseUrl).map((e) => e.id)).toEqual(["azure"]);
  });
});

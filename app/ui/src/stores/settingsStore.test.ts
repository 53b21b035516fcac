import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { useSettingsStore, switchSetting } from "./settingsStore";

afterEach(() => {
  removeFakeBridge();
});

const store = () => useSettingsStore.getState();

describe("settings store", () => {
  it("loads every setting into the map", async () => {
    installFakeBridge({
      get_all_settings: () => [
        { key: "render_svg_figures", value: "false" },
        { key: "default_permission_mode", value: "auto" },
      ],
    });
    await store().loadSettings();
    expect(store().settings).toEqual({ render_svg_figures: "false", default_permission_mode: "auto" });
    expect(store().isLoading).toBe(false);
    expect(store().error).toBeNull();
  });

  it("keeps a load failure in error and resolves", async () => {
    installFakeBridge({ get_all_settings: () => Promise.reject("database is locked") });
    useSettingsStore.setState({ settings: { kept: "yes" } });
    await expect(store().loadSettings()).resolves.toBeUndefined();
    expect(store().error).toBe("database is locked");
    expect(store().settings).toEqual({ kept: "yes" });
  });

  it("writes saved values into the map and rethrows a failed save", async () => {
    const bridge = installFakeBridge({
      set_setting: (args) => (args.key === "bad" ? Promise.reject("read-only") : null),
    });
    await store().saveSetting("web_fetch_mode", "api");
    expect(store().settings.web_fetch_mode).toBe("api");
    await expect(store().saveSetting("bad", "x")).rejects.toBe("read-only");
    expect(store().error).toBe("read-only");
    expect(store().settings.bad).toBeUndefined();
    expect(bridge.calls[0].args).toEqual({ key: "web_fetch_mode", value: "api" });
  });

  it("answers null for a missing or unreadable setting", async () => {
    installFakeBridge({ get_setting: (args) => (args.key === "x" ? Promise.reject("boom") : null) });
    await expect(store().getSetting("absent")).resolves.toBeNull();
    await expect(store().getSetting("x")).resolves.toBeNull();
  });

  it.each([
    ["a stored provider", { search_provider: "brave" }, [{ id: "bing", name: "bing", is_default: true }], "brave"],
    [
      "the default-flagged provider",
      {},
      [
        { id: "bing", name: "bing", is_default: false },
        { id: "searx", name: "searx", is_default: true },
      ],
      "searx",
    ],
    ["duckduckgo without either", {}, [{ id: "bing", name: "bing", is_default: false }], "duckduckgo"],
  ])("search provider: %s", (_, settings, providers, expected) => {
    useSettingsStore.setState({ settings, searchProviders: providers });
    expect(store().getSearchProvider()).toBe(expected);
  });

  it("gives the defaults of unset web and log settings", () => {
    expect(store().getWebFetchMode()).toBe("local");
    expect(store().getWebFetchLocalMethod()).toBe("auto");
    expect(store().getWebFetchApiProvider()).toBe("jina");
    expect(store().getJinaApiKey()).toBeNull();
    expect(store().getBackendLogLevel()).toBe("info");
    expect(store().getFrontendLogLevel()).toBe("info");
  });

  it("fetches remote model lists by provider type", async () => {
    const bridge = installFakeBridge({
      fetch_openai_models: () => [{ id: "gpt" }],
      fetch_ollama_models: () => [{ id: "llama" }],
    });
    await expect(store().fetchModels("openai", "sk-1")).resolves.toEqual([{ id: "gpt" }]);
    await expect(store().fetchModels("openai")).resolves.toEqual([]);
    await expect(store().fetchModels("anthropic", "key")).resolves.toEqual([]);
    await store().fetchModels("ollama");
    expect(bridge.calls).toEqual([
      { cmd: "fetch_openai_models", args: { apiKey: "sk-1" } },
      { cmd: "fetch_ollama_models", args: { baseUrl: "http://localhost:11434" } },
    ]);
    expect(store().models).toEqual({ openai: [], anthropic: [], ollama: [{ id: "llama" }] });
  });

  it("reads switches as true, false or the default", () => {
    const settings = { a: "true", b: "false", c: "yes" };
    expect([switchSetting(settings, "a", false), switchSetting(settings, "b", true)]).toEqual([true, false]);
    expect([switchSetting(settings, "c", true), switchSetting(settings, "d", false)]).toEqual([true, false]);
  });
});

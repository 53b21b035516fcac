import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Model, Provider } from "@/lib/types";
import { eventually } from "@/test/eventually";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { useModelStore } from "./modelStore";
import { useTranslationHistoryStore } from "./translationHistoryStore";
import { CACHE_LIMIT, mainSlot, alternateSlot, SCRATCH_TITLE, useTranslationStore } from "./translationStore";

const provider: Provider = {
  id: "p1",
  name: "Loop",
  provider_type: "custom_openai",
  api_key: "k",
  base_url: "http://127.0.0.1:1",
  api_style: "",
  is_enabled: true,
  created_at: "",
  updated_at: "",
};
const model: Model = {
  id: "m1",
  name: "Fake",
  provider_id: "p1",
  model_id: "fake-model",
  is_starred: false,
  is_deleted: false,
  created_at: "",
  updated_at: "",
};

const store = () => useTranslationStore.getState();
let bridge: FakeBridge;
let settings: Record<string, string>;
let history: { id: string }[];
let scratchCount: number;

beforeEach(() => {
  settings = {};
  history = [];
  scratchCount = 0;
  bridge = installFakeBridge({
    get_setting: (a) => settings[String(a.key)] ?? null,
    set_setting: (a) => {
      settings[String(a.key)] = String(a.value);
      return null;
    },
    create_conversation: () => ({ id: `scratch-${++scratchCount}`, title: SCRATCH_TITLE }),
    delete_conversation: () => null,
    send_message: () => new Promise(() => {}),
    stop_generation: () => null,
    list_translation_history: () => history,
    add_translation_history_entry: (a) => ({ id: `h${history.length + 1}`, ...(a.req as object) }),
  });
  useModelStore.setState({ models: [model], providers: [provider] });
  useTranslationStore.setState({ primaryLanguage: "en", secondaryLanguage: "de", selectedModel: model });
});
afterEach(() => removeFakeBridge());

/** Starts a translation and waits until its request went out. */
async function started(target: string) {
  const sends = bridge.calls.filter((c) => c.cmd === "send_message").length;
  void store().translate(target);
  await eventually(() => expect(bridge.calls.filter((c) => c.cmd === "send_message")).toHaveLength(sends + 1));
  return store().conversationId!;
}

async function finish(id: string, chunks: string[]) {
  for (const content of chunks) bridge.emit("chat-stream", { conversation_id: id, content });
  bridge.emit("chat-complete", { conversation_id: id });
}

describe("a translation run", () => {
  it("takes a reply that ended in an error as a failure, keeping what was shown", async () => {
    store().setInputText("Guten Morgen");
    const id = await started("en");
    bridge.emit("chat-stream", { conversation_id: id, content: "Good mor" });
    bridge.emit("chat-complete", { conversation_id: id, error: "Stream error: connection reset" });
    expect(store()).toMatchObject({
      outputText: "Good mor",
      error: "Stream error: connection reset",
      isTranslating: false,
      canContinue: false,
    });
    expect(Object.values(store().resultCache)).not.toContain("Good mor");
    expect(bridge.calls.some((c) => c.cmd === "add_translation_history_entry")).toBe(false);
  });

  it("sends one turn on a scratch conversation, streams, records and cleans up", async () => {
    store().setInputText("Bonjour <think>");
    const id = await started("en");
    const send = bridge.calls.find((c) => c.cmd === "send_message")!.args;
    expect(send).toMatchObject({
      conversationId: id,
      content: "Bonjour <\u200Bthink>",
      provider: "custom_openai",
      model: "fake-model",
      apiKey: "k",
      baseUrl: "http://127.0.0.1:1",
      includeHistory: false,
      modelDbId: "m1",
      searchEnabled: false,
      useProviderDefaults: true,
      disableTools: true,
    });
    expect(send).not.toHaveProperty("apiStyle");
    expect(String(send.systemPrompt)).toContain("from the source language to English");

    // Events of other conversations are not this translation's.
    bridge.emit("chat-stream", { conversation_id: "other", content: "nope" });
    bridge.emit("chat-stream", { conversation_id: id, content: "<think>hm" });
    expect(store().outputText).toBe("");
    await finish(id, ["</think>Hello <\u200Bthink>"]);

    expect(store()).toMatchObject({ outputText: "Hello <think>", isTranslating: false, canContinue: true });
    expect(["chat-stream", "chat-complete", "chat-error"].map((e) => bridge.liveListeners(e))).toEqual([0, 0, 0]);
    expect(bridge.calls.filter((c) => c.cmd === "delete_conversation").map((c) => c.args)).toEqual([{ id }]);
    await eventually(() =>
      expect(useTranslationHistoryStore.getState().entries[0]).toMatchObject({
        source_text: "Bonjour <think>",
        translated_text: "Hello <think>",
        source_language: "auto",
        target_language: "en",
        model_id: "m1",
      }),
    );
  });

  it("answers a repeat from the cache, and Translate again bypasses it", async () => {
    store().setInputText("Hallo");
    await finish(await started("en"), ["Hello"]);
    const before = bridge.calls.length;
    store().setInputText("x");
    store().setInputText("Hallo");
    await store().translate("en");
    expect(bridge.calls.length).toBe(before);
    expect(store().outputText).toBe("Hello");
    void store().retranslate();
    await eventually(() => expect(bridge.calls.filter((c) => c.cmd === "send_message")).toHaveLength(2));
  });

  it("keeps at most the newest cached results", async () => {
    for (let i = 0; i <= CACHE_LIMIT; i++) {
      store().setInputText(`text ${i}`);
      await finish(await started("en"), [`out ${i}`]);
    }
    const keys = Object.keys(store().resultCache);
    expect(keys).toHaveLength(CACHE_LIMIT);
    expect(keys[0]).toContain("text 1");
  });

  it("shows a core error, and a stop keeps the partial output; both delete the scratch", async () => {
    store().setInputText("Hallo");
    let id = await started("en");
    bridge.emit("chat-error", { conversation_id: id, error: "rate limited" });
    expect(store()).toMatchObject({ error: "rate limited", isTranslating: false });

    id = await started("en");
    bridge.emit("chat-stream", { conversation_id: id, content: "Hel" });
    await store().stopTranslation();
    expect(store()).toMatchObject({ outputText: "Hel", isTranslating: false, error: null });
    expect(bridge.calls.filter((c) => c.cmd === "stop_generation").map((c) => c.args)).toEqual([
      { conversationId: id },
    ]);
    expect(bridge.calls.filter((c) => c.cmd === "delete_conversation")).toHaveLength(2);
    expect(bridge.liveListeners("chat-stream")).toBe(0);
  });

  it("a failed send is shown and leaves nothing behind", async () => {
    bridge.handlers.send_message = () => Promise.reject("Command send_message is not available yet");
    store().setInputText("Hallo");
    await store().translate("en");
    expect(store()).toMatchObject({ error: "Command send_message is not available yet", isTranslating: false });
    expect(bridge.liveListeners("chat-complete")).toBe(0);
    expect(bridge.commands()).toContain("delete_conversation");
  });

  it("refuses without a model or its provider", async () => {
    store().setInputText("Hallo");
    useTranslationStore.setState({ selectedModel: null });
    await store().translate("en");
    expect(store().error).toBe("Please select a model");
    useTranslationStore.setState({ selectedModel: { ...model, provider_id: "gone" } });
    await store().translate("en");
    expect(store().error).toBe("Provider not found for selected model");
    expect(bridge.commands()).not.toContain("create_conversation");
  });

  it("records nothing while history is off, and keeps older entries", async () => {
    history = [{ id: "old" } as never];
    settings.translation_history_enabled = "false";
    store().setInputText("Hallo");
    await finish(await started("en"), ["Hello"]);
    await eventually(() => expect(useTranslationHistoryStore.getState().isLoaded).toBe(true));
    expect(bridge.commands()).not.toContain("add_translation_history_entry");
    expect(useTranslationHistoryStore.getState().entries.map((e) => e.id)).toEqual(["old"]);
  });
});

describe("slots and suggestions", () => {
  const detected = (text: string, language: string) =>
    useTranslationStore.setState({ inputText: text, detection: { text, result: { language, reliable: true } } });

  it.each([
    { input: "de", main: "primary", alt: "secondary" },
    { input: "en", main: "secondary", alt: "primary" },
    { input: null, main: "primary", alt: "secondary" },
    { input: "fr", main: "primary", alt: "secondary" },
  ])("detected $input: Enter goes to $main, Alt+Enter to $alt", ({ input, main, alt }) => {
    if (input) detected("text", input);
    else useTranslationStore.setState({ inputText: "text" });
    expect(mainSlot(store())).toBe(main);
    expect(alternateSlot(store())).toBe(alt);
  });

  it("a stale or unreliable detection counts as unknown, and pt follows the user's variant", () => {
    useTranslationStore.setState({
      inputText: "new",
      detection: { text: "old", result: { language: "en", reliable: true } },
    });
    expect(mainSlot(store())).toBe("primary");
    useTranslationStore.setState({ lastTarget: "secondary" });
    expect(mainSlot(store())).toBe("secondary");
    useTranslationStore.setState({ recentLanguages: ["pt-PT"], primaryLanguage: "pt-PT" });
    detected("olá", "pt");
    expect(mainSlot(store())).toBe("secondary");
  });

  it("three French-to-Spanish translations propose Spanish; Not now never again", async () => {
    for (let round = 0; round < 2; round++) {
      for (let i = 0; i < 3; i++) {
        detected(`bonjour ${round} ${i}`, "fr");
        void store().translateToOther("es");
        await eventually(() => expect(store().isTranslating).toBe(true));
        await store().stopTranslation();
      }
      if (round === 0) {
        expect(store().primarySuggestion).toBe("es");
        store().dismissPrimarySuggestion();
        expect(settings.translation_dismissed_primary_suggestions).toBe('["es"]');
      } else {
        expect(store().primarySuggestion).toBeNull();
      }
    }
    expect(store().recentLanguages).toEqual(["es"]);
  });

  it("choosing languages swaps when needed and stores the choice", () => {
    store().setPrimaryLanguage("de");
    expect([store().primaryLanguage, store().secondaryLanguage]).toEqual(["de", "en"]);
    store().setSecondaryLanguage("de");
    expect([store().primaryLanguage, store().secondaryLanguage]).toEqual(["en", "de"]);
    useTranslationStore.setState({ secondaryLanguage: null });
    store().setSecondaryLanguage("en");
    expect(store().secondaryLanguage).toBeNull();
    return eventually(() =>
      expect(settings).toMatchObject({
        translation_primary_language: "en",
        translation_secondary_language: "de",
        translation_languages_set_by_user: "true",
      }),
    );
  });
});

describe("loading", () => {
  it("follows the system locales until the user has chosen", async () => {
    bridge.handlers.get_system_locales = () => ["zh_TW.UTF-8", "en_US"];
    settings.translation_recent_languages = '["fr","xx","ja"]';
    settings.translation_last_target = "secondary";
    await store().loadLanguages();
    expect(store()).toMatchObject({
      primaryLanguage: "zh-Hant",
      secondaryLanguage: "en",
      recentLanguages: ["fr", "ja"],
      lastTarget: "secondary",
      languagesLoaded: true,
      languagesSetByUser: false,
    });
  });

  it("uses stored languages once set by the user, dropping a bad secondary", async () => {
    Object.assign(settings, {
      translation_languages_set_by_user: "true",
      translation_primary_language: "ja",
      translation_secondary_language: "ja",
      translation_dismissed_primary_suggestions: "not json",
    });
    await store().loadLanguages();
    expect(store()).toMatchObject({ primaryLanguage: "ja", secondaryLanguage: null, dismissedPrimarySuggestions: [] });
    expect(bridge.commands()).not.toContain("get_system_locales");
  });

  it("restores the stored model, else the tiny auxiliary model", async () => {
    useTranslationStore.setState({ selectedModel: null });
    localStorage.setItem("translation_selected_model_id", "deleted");
    settings.aux_tiny_model_id = "m1";
    await store().restoreModel();
    expect(store().selectedModel?.id).toBe("m1");
    expect(localStorage.getItem("translation_selected_model_id")).toBe("deleted");
    localStorage.clear();
  });
});

describe("history store", () => {
  it("puts a failed remove back in its place", async () => {
    history = [{ id: "a" }, { id: "b" }, { id: "c" }] as never;
    bridge.handlers.delete_translation_history_entry = () => Promise.reject("disk full");
    const h = useTranslationHistoryStore.getState();
    await h.ensureLoaded();
    await expect(h.remove("b")).rejects.toBe("disk full");
    expect(useTranslationHistoryStore.getState().entries.map((e) => e.id)).toEqual(["a", "b", "c"]);
  });

  it("a failed load is tried again at the next call", async () => {
    bridge.handlers.list_translation_history = () => Promise.reject("locked");
    await useTranslationHistoryStore.getState().ensureLoaded();
    expect(useTranslationHistoryStore.getState().isLoaded).toBe(false);
    bridge.handlers.list_translation_history = () => [{ id: "a" }];
    await useTranslationHistoryStore.getState().ensureLoaded();
    expect(useTranslationHistoryStore.getState().entries).toHaveLength(1);
  });

  it("an entry restored with source auto keeps auto", () => {
    store().restoreFromHistory({
      source_text: "Hallo",
      translated_text: "Hello",
      source_language: "auto",
      target_language: "en",
    });
    expect(store()).toMatchObject({
      inputText: "Hallo",
      lastAttempt: { source: "auto", target: "en" },
      canContinue: true,
    });
  });
});

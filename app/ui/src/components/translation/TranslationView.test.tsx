import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Model, Provider } from "@/lib/types";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { useModelStore } from "@/stores/modelStore";
import { useTranslationHistoryStore } from "@/stores/translationHistoryStore";
import { useTranslationStore } from "@/stores/translationStore";
import { TranslationView } from "./TranslationView";

const provider = { id: "p1", name: "Loop", provider_type: "custom_openai", is_enabled: true } as Provider;
const model = { id: "m1", name: "Fake", provider_id: "p1", model_id: "fake", is_deleted: false } as Model;

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({
    get_setting: () => null,
    set_setting: () => null,
    get_system_locales: () => ["en_US", "de_DE"],
    detect_language: () => ({ language: "de", reliable: true }),
    list_translation_history: () => [
      {
        id: "h1",
        source_text: "Guten Morgen",
        translated_text: "Good morning",
        source_language: "auto",
        target_language: "en",
        model_id: "m1",
        created_at: new Date().toISOString(),
      },
    ],
    create_conversation: () => ({ id: "scratch" }),
    delete_conversation: () => null,
    send_message: () => new Promise(() => {}),
  });
  useModelStore.setState({ models: [model], providers: [provider] });
  useTranslationStore.setState({ selectedModel: model });
});
afterEach(() => removeFakeBridge());

const input = () => screen.getByPlaceholderText("Enter text to translate...");
const sends = () => bridge.calls.filter((c) => c.cmd === "send_message");

describe("translation view", () => {
  it("Enter translates to the main slot, Alt+Enter to the other; a composition translates nothing", async () => {
    render(<TranslationView />);
    await waitFor(() => expect(useTranslationStore.getState().languagesLoaded).toBe(true));
    fireEvent.change(input(), { target: { value: "Hallo Welt" } });
    fireEvent.keyDown(input(), { key: "Enter", isComposing: true });
    fireEvent.keyDown(input(), { key: "Enter", keyCode: 229 });
    expect(sends()).toHaveLength(0);

    // German detected reliably: Enter goes to English (primary).
    await screen.findByText("Detected: German", { selector: "option" });
    fireEvent.keyDown(input(), { key: "Enter", altKey: true });
    await waitFor(() => expect(sends()).toHaveLength(1));
    expect(useTranslationStore.getState().activeTargetLanguage).toBe("de");
    expect(screen.getByRole("button", { name: "Stop translation (Escape)" })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(useTranslationStore.getState().isTranslating).toBe(false));

    fireEvent.keyDown(input(), { key: "Enter" });
    await waitFor(() => expect(sends()).toHaveLength(2));
    expect(useTranslationStore.getState().activeTargetLanguage).toBe("en");
  });

  it("marks input beyond 20,000 characters as long", () => {
    render(<TranslationView />);
    const count = () => document.querySelector("[data-character-count]")!;
    act(() => useTranslationStore.getState().setInputText("a".repeat(20_000)));
    expect(count()).toHaveTextContent("20000 characters");
    expect(count().className).not.toContain("amber");
    act(() => useTranslationStore.getState().setInputText("a".repeat(20_001)));
    expect(count().className).toContain("amber");
    expect(screen.getByText("Long text. A model with a larger context may work better.")).toBeInTheDocument();
  });

  it("restores a history entry with source auto", async () => {
    render(<TranslationView />);
    await waitFor(() => expect(useTranslationHistoryStore.getState().isLoaded).toBe(true));
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    fireEvent.click(await screen.findByText("Guten Morgen"));
    expect(input()).toHaveValue("Guten Morgen");
    expect(document.querySelector("[data-translation-output]")).toHaveValue("Good morning");
    expect(document.querySelector("[data-translation-direction]")!.textContent).toMatch(/^Auto Detect → English/);
  });
});

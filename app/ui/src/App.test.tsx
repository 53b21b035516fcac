import { StrictMode } from "react";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "@/i18n";
import { installFakeBridge, removeFakeBridge, startupHandlers, type FakeBridge } from "@/test/fakeBridge";
import { startAppInit } from "@/hooks/useAppInit";
import { logger } from "@/lib/logger";
import { MOBILE_QUERY } from "@/components/ui/sidebar";
import { resetStores } from "@/stores/resetRegistry";
import { useConversationStore } from "@/stores/conversationStore";
import { useSettingsStore } from "@/stores/settingsStore";
import { App } from "./App";

let bridge: FakeBridge;

beforeEach(async () => {
  await i18n.changeLanguage("en");
});

afterEach(() => {
  removeFakeBridge();
});

async function renderReady(overrides: Parameters<typeof startupHandlers>[0] = {}) {
  bridge = installFakeBridge(
    startupHandlers({
      get_setting: (a) => (a.key === "onboarding_complete" ? "true" : null),
      list_conversations: () => [
        { id: "c1", title: "Trip plans", created_at: "2026-12-01T00:00:00Z", updated_at: "2026-12-01T00:00:00Z" },
      ],
      get_conversation: (a) => ({ id: a.id, title: "Trip plans", created_at: "", updated_at: "" }),
      list_conversation_participants: () => [],
      ...overrides,
    }),
  );
  render(<App />);
  await screen.findByTestId("main-pane");
}

const rail = (name: string) => screen.getByRole("button", { name });

describe("root", () => {
  it("shows the loading state, then the layout with the six sections and a fresh draft", async () => {
    bridge = installFakeBridge(startupHandlers({ get_setting: () => "true" }));
    render(<App />);
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    await screen.findByTestId("main-pane");
    for (const name of ["Conversations", "Contacts", "Translation", "Library", "Artifacts", "Settings"]) {
      expect(rail(name)).toBeInTheDocument();
    }
    await waitFor(() => expect(screen.getByTestId("header-title")).toHaveTextContent("New conversation"));
    expect(useConversationStore.getState().draftConversation).not.toBeNull();
  });

  it("runs the start-up sequence once, however often the root mounts", async () => {
    bridge = installFakeBridge(startupHandlers({ get_setting: () => "true" }));
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await screen.findByTestId("main-pane");
    expect(bridge.commands().filter((c) => c === "get_all_settings")).toHaveLength(1);
    expect(bridge.commands().filter((c) => c === "is_keychain_available")).toHaveLength(1);
  });

  it("goes straight to the ready layout when the sequence ended before the first render", async () => {
    bridge = installFakeBridge(startupHandlers({ get_setting: () => "true", is_keychain_available: () => false }));
    await startAppInit();
    render(<App />);
    expect(screen.queryByText("Loading...")).not.toBeInTheDocument();
    expect(screen.getByTestId("main-pane")).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent(/^Keychain access denied/);
  });

  it("logs once when the ready layout first appears, and not for a failed start", async () => {
    const info = vi.spyOn(logger, "info");
    const readyLines = () => info.mock.calls.map(([m]) => m).filter((m) => m.startsWith("Ready layout"));
    try {
      await renderReady();
      expect(readyLines()).toEqual([expect.stringMatching(/^Ready layout after \d+ ms$/)]);
      // Later renders of the ready layout are no new start.
      fireEvent.click(rail("Contacts"));
      fireEvent.click(rail("Conversations"));
      expect(readyLines()).toHaveLength(1);

      cleanup();
      resetStores();
      info.mockClear();
      installFakeBridge(startupHandlers());
      useSettingsStore.setState({
        loadSettings: async () => {
          throw new Error("settings store broken");
        },
      });
      render(<App />);
      await screen.findByText("Failed to initialize app");
      expect(readyLines()).toEqual([]);
    } finally {
      info.mockRestore();
    }
  });

  it("shows only the failure when the sequence fails", async () => {
    installFakeBridge(startupHandlers());
    useSettingsStore.setState({
      loadSettings: async () => {
        throw new Error("settings store broken");
      },
    });
    render(<App />);
    expect(await screen.findByText("Failed to initialize app")).toBeInTheDocument();
    expect(screen.getByText("settings store broken")).toBeInTheDocument();
    expect(screen.queryByTestId("main-pane")).not.toBeInTheDocument();
  });

  it("warns about a denied keychain until dismissed", async () => {
    await renderReady({ is_keychain_available: () => false });
    expect(screen.getByRole("alert")).toHaveTextContent(/^Keychain access denied/);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss warning" }));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("shows what the check of the store found until it is closed", async () => {
    await renderReady();
    await waitFor(() => expect(bridge.liveListeners("store-check")).toBe(1));
    const finding = "The check of data.db found damage: *** in database main ***";
    act(() => bridge.emit("store-check", finding));
    expect(await screen.findByText(finding)).toBeInTheDocument();
  });

  it("says nothing while the keychain is still being asked, and follows its late answer", async () => {
    await renderReady({ is_keychain_available: () => false, get_keychain_state: () => "waiting" });
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    await waitFor(() => expect(bridge.liveListeners("keychain-changed")).toBe(1));
    act(() => bridge.emit("keychain-changed", "unavailable"));
    expect(screen.getByRole("alert")).toHaveTextContent(/^Keychain access denied/);
    act(() => bridge.emit("keychain-changed", "available"));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("shows the sync banner when sync asks for its passphrase", async () => {
    await renderReady();
    await waitFor(() => expect(bridge.liveListeners("sync-locked")).toBe(1));
    act(() => bridge.emit("sync-locked"));
    expect(await screen.findByText(/^Cloud sync is waiting for your sync passphrase/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Enter passphrase" }));
    expect(await screen.findByRole("dialog", { name: "Unlock sync" })).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Sync passphrase")).toHaveFocus();
  });
});

describe("navigation", () => {
  it("opens the panel for a section, collapses it for translation and returns on a conversation change", async () => {
    await renderReady();
    expect(screen.queryByTestId("sidebar-panel")).not.toBeInTheDocument();

    fireEvent.click(rail("Conversations"));
    expect(await screen.findByText("Trip plans")).toBeInTheDocument();

    fireEvent.click(rail("Translation"));
    expect(screen.queryByTestId("sidebar-panel")).not.toBeInTheDocument();
    expect(screen.getByTestId("main-pane")).toHaveAttribute("data-view", "translation");

    await act(() => useConversationStore.getState().selectConversation("c1"));
    expect(screen.getByTestId("main-pane")).toHaveAttribute("data-view", "chat");
    expect(screen.getByTestId("header-title")).toHaveTextContent("Trip plans");
  });

  it("toggles the sidebar with Ctrl+B and remembers the state in a cookie", async () => {
    await renderReady();
    fireEvent.keyDown(window, { key: "b", ctrlKey: true });
    expect(await screen.findByTestId("sidebar-panel")).toBeInTheDocument();
    expect(document.cookie).toContain("sidebar_state=true");
    fireEvent.keyDown(window, { key: "b", metaKey: true });
    await waitFor(() => expect(screen.queryByTestId("sidebar-panel")).not.toBeInTheDocument());
    expect(document.cookie).toContain("sidebar_state=false");
  });

  it("filters lists inline: focused when opened, cleared by Escape and by a tab change", async () => {
    await renderReady();
    fireEvent.click(rail("Contacts"));
    fireEvent.click(screen.getByRole("button", { name: "Filter list" }));
    const field = screen.getByPlaceholderText("Filter models...");
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: "gpt" } });
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByPlaceholderText("Filter models...")).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Filter list" }));
    fireEvent.change(screen.getByPlaceholderText("Filter models..."), { target: { value: "gpt" } });
    fireEvent.click(screen.getByRole("tab", { name: "Assistants" }));
    expect(screen.queryByPlaceholderText(/Filter/)).not.toBeInTheDocument();
    // The people tab has no filter at all.
    fireEvent.click(screen.getByRole("tab", { name: "People" }));
    expect(screen.queryByRole("button", { name: "Filter list" })).not.toBeInTheDocument();
  });

  it("names the library tabs Prompts, Skills and Presets, in this order", async () => {
    await renderReady();
    fireEvent.click(rail("Library"));
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual(["Prompts", "Skills", "Presets"]);
  });

  it("opens settings as a dialog without changing the section", async () => {
    await renderReady();
    fireEvent.click(rail("Library"));
    fireEvent.click(rail("Settings"));
    expect(await screen.findByRole("dialog")).toBeInTheDocument();
    // The dialog hides the rest of the page from the accessibility tree.
    expect(screen.getByRole("button", { name: "Library", hidden: true })).toHaveAttribute("aria-current", "page");
  });

  it("keeps the settings dialog's section when it is closed and opened again", async () => {
    await renderReady();
    fireEvent.click(rail("Settings"));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Language" }));
    const languageMenu = () => document.querySelector('[data-menu="language"]');
    await waitFor(() => expect(languageMenu()).toBeInTheDocument());
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    fireEvent.click(rail("Settings"));
    await waitFor(() => expect(languageMenu()).toBeInTheDocument());
  });

  it("opens the sheet with the rail on a narrow window", async () => {
    const matchMedia = vi.fn((query: string) => ({
      matches: query === MOBILE_QUERY,
      media: query,
      addEventListener: () => {},
      removeEventListener: () => {},
    }));
    vi.stubGlobal("matchMedia", matchMedia);
    try {
      await renderReady();
      expect(screen.queryByRole("button", { name: "Contacts" })).not.toBeInTheDocument();
      fireEvent.keyDown(window, { key: "b", ctrlKey: true });
      const sheet = await screen.findByRole("dialog", { name: "Conversations" });
      // Choosing a section closes the sheet; it opens again on the chosen section.
      fireEvent.click(within(sheet).getByRole("button", { name: "Contacts" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
      fireEvent.keyDown(window, { key: "b", ctrlKey: true });
      const again = await screen.findByRole("dialog", { name: "Conversations" });
      expect(within(again).getByRole("button", { name: "Contacts" })).toHaveAttribute("aria-current", "page");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("shortcuts", () => {
  const scans = () => bridge.calls.filter((c) => c.cmd === "scan_skills").length;

  it("runs the new-conversation action on Ctrl+N, but not with Shift or under a dialog", async () => {
    await renderReady();
    fireEvent.keyDown(window, { key: "n", ctrlKey: true, shiftKey: true });
    expect(scans()).toBe(0);
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    await waitFor(() => expect(scans()).toBe(1));

    fireEvent.click(rail("Settings"));
    await screen.findByRole("dialog");
    // Opening the settings rescans the skill folders itself; the shortcut must add nothing.
    const before = scans();
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    expect(scans()).toBe(before);
  });

  it("toggles the history search with Ctrl+K", async () => {
    await renderReady();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(await screen.findByPlaceholderText("Search chat history...")).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    await waitFor(() => expect(screen.queryByPlaceholderText("Search chat history...")).not.toBeInTheDocument());
  });

  it("keeps dropped files from navigating the page", async () => {
    await renderReady();
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
  });
});

import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { formatBytes, parseLogLimit, searchProviderName } from "@/lib/settingsValues";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { Toaster } from "@/components/ui/toaster";
import { useSettingsStore } from "@/stores/settingsStore";
import { AdvancedSection } from "./AdvancedSection";
import { useGeneralSettingsStore } from "./generalSettingsStore";
import { WebFetchSection, WebSearchSection } from "./WebSettings";

afterEach(() => removeFakeBridge());

/** Opens a menu the way a keyboard user does and answers the labels of its entries. */
function openMenu(name: string): string[] {
  const trigger = document.querySelector(`[data-menu="${name}"]`)!;
  fireEvent.keyDown(trigger, { key: "Enter" });
  return [...document.querySelectorAll(`[data-menu-content="${name}"] [data-choice]`)].map((e) =>
    e.getAttribute("data-choice")!,
  );
}

describe("general settings values", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
    [3 * 1024 ** 3 + 1024 ** 3 / 2, "3.5 GB"],
  ])("formats %d bytes as %s", (bytes, shown) => {
    expect(formatBytes(bytes)).toBe(shown);
  });

  it.each([
    [null, 50],
    ["", 50],
    ["0", 0],
    ["200", 200],
    ["lots", 50],
  ])("reads the stored log limit %s as %d MB", (value, mb) => {
    expect(parseLogLimit(value)).toBe(mb);
  });

  it("names an unknown search provider DuckDuckGo", () => {
    expect(searchProviderName([{ id: "bing", name: "Bing", is_default: true }], "gone")).toBe("DuckDuckGo");
  });
});

describe("opening the settings", () => {
  it("reads every value, choosing the default-flagged engine when none is stored", async () => {
    installFakeBridge({
      get_search_providers: () => [
        { id: "bing", name: "Bing", is_default: false },
        { id: "baidu", name: "Baidu", is_default: true },
      ],
      get_setting: (a) =>
        ({ web_fetch_mode: "api", log_max_total_mb: "200", log_level_backend: "debug" })[a.key as string] ?? null,
      is_obscura_available: () => true,
      is_chrome_available: () => Promise.reject("no browser"),
      get_log_storage_info: () => ({ total_bytes: 1536, file_count: 2 }),
    });
    await useGeneralSettingsStore.getState().loadOnOpen();
    expect(useGeneralSettingsStore.getState()).toMatchObject({
      searchProvider: "baidu",
      webFetchMode: "api",
      webFetchLocalMethod: "auto",
      obscuraAvailable: true,
      chromeAvailable: false,
      backendLogLevel: "debug",
      frontendLogLevel: "info",
      logMaxTotalMb: 200,
      logStorage: { total_bytes: 1536, file_count: 2 },
    });
  });
});

describe("web sections", () => {
  it("without the fetcher: no such strategy, the hint card, and a stored choice of it still named", () => {
    installFakeBridge({ set_setting: () => null });
    useGeneralSettingsStore.setState({
      webFetchMode: "local",
      webFetchLocalMethod: "obscura",
      obscuraAvailable: false,
      chromeAvailable: true,
    });
    render(<WebFetchSection />);
    expect(screen.getByTestId("obscura-hint")).toBeInTheDocument();
    expect(document.querySelector('[data-menu="web-fetch-strategy"]')).toHaveTextContent("Always use Obscura");
    expect(openMenu("web-fetch-strategy")).toEqual(["auto", "fetch", "webview", "headless"]);
  });

  it("saves the chosen strategy and the key when its field loses focus", async () => {
    const bridge = installFakeBridge({ set_setting: () => null });
    useGeneralSettingsStore.setState({ webFetchMode: "api", jinaApiKey: "" });
    render(<WebFetchSection />);
    const key = screen.getByTestId("jina-api-key");
    expect(key).toHaveAttribute("type", "password");
    fireEvent.change(key, { target: { value: "jina-123" } });
    expect(bridge.calls.some((c) => c.cmd === "set_setting")).toBe(false);
    fireEvent.blur(key);
    await waitFor(() =>
      expect(bridge.calls.find((c) => c.cmd === "set_setting")?.args).toEqual({
        key: "jina_api_key",
        value: "jina-123",
      }),
    );
  });

  it("shows DuckDuckGo for a stored engine that is no longer offered", () => {
    useSettingsStore.setState({ searchProviders: [{ id: "bing", name: "Bing", is_default: true }] });
    useGeneralSettingsStore.setState({ searchProvider: "retired" });
    render(<WebSearchSection />);
    expect(document.querySelector('[data-menu="search-engine"]')).toHaveTextContent("DuckDuckGo");
  });
});

describe("advanced section", () => {
  it("sends 0 for no size limit and shows the returned storage record", async () => {
    const bridge = installFakeBridge({
      set_log_max_total_mb: () => ({ total_bytes: 3 * 1024 * 1024, file_count: 4 }),
    });
    useGeneralSettingsStore.setState({ logMaxTotalMb: 50, logStorage: null });
    render(<AdvancedSection onClose={() => {}} />);
    expect(screen.getByTestId("log-storage")).toHaveTextContent("Unknown size");
    openMenu("log-size-limit");
    fireEvent.click(screen.getByText("No size limit"));
    await waitFor(() => expect(screen.getByTestId("log-storage")).toHaveTextContent("3.0 MB · 4 files"));
    expect(bridge.calls.find((c) => c.cmd === "set_log_max_total_mb")?.args).toEqual({ maxTotalMb: 0 });
  });

  it("tells when there are no logs to diagnose and keeps the dialog open", async () => {
    installFakeBridge({ get_today_log_paths: () => [] });
    let closed = false;
    render(
      <>
        <AdvancedSection onClose={() => (closed = true)} />
        <Toaster />
      </>,
    );
    fireEvent.click(screen.getByText("Diagnose with AI"));
    expect(await screen.findByText("No logs available to analyze yet.")).toBeInTheDocument();
    expect(closed).toBe(false);
  });
});

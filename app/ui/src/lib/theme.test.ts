import { eventually } from "@/test/eventually";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { resetStores } from "@/test/resetStores";
import { initTheme, useThemeStore } from "@/stores/themeStore";
import { readStoredPreference, resolveTheme } from "./theme";

/** A controllable "(prefers-color-scheme: dark)" for the page. */
function mockDarkQuery(initial: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const query = {
    matches: initial,
    media: "(prefers-color-scheme: dark)",
    addEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.delete(l),
  };
  window.matchMedia = vi.fn(() => query as unknown as MediaQueryList);
  return {
    set(dark: boolean) {
      query.matches = dark;
      for (const l of listeners) l({ matches: dark } as MediaQueryListEvent);
    },
  };
}

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.className = "";
  root.style.colorScheme = "";
});

afterEach(() => {
  removeFakeBridge();
  resetStores();
  delete (window as { matchMedia?: unknown }).matchMedia;
});

describe("stored preference", () => {
  const failing = () => {
    throw new Error("storage disabled");
  };
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["system", "system"],
    ["DARK", "system"],
    ["blue", "system"],
  ])("%s reads as %s", (stored, expected) => {
    localStorage.setItem("lumadrift_theme", stored);
    expect(readStoredPreference()).toBe(expected);
  });

  it("is system when missing or when storage fails", () => {
    expect(readStoredPreference()).toBe("system");
    expect(readStoredPreference(failing as () => Storage)).toBe("system");
  });

  it("resolves system by the desktop and keeps explicit choices", () => {
    expect(resolveTheme("system", true)).toBe("dark");
    expect(resolveTheme("system", false)).toBe("light");
    expect(resolveTheme("light", true)).toBe("light");
    expect(resolveTheme("dark", false)).toBe("dark");
  });
});

describe("boot script", () => {
  const script = readFileSync(resolve(process.cwd(), "public/theme-init.js"), "utf8");
  const run = () => new Function(script)();

  it.each([
    ["dark", false, true],
    ["light", true, false],
    ["system", true, true],
    ["DARK", false, false],
    [null, true, true],
  ])("stored %s with a dark desktop %s paints dark: %s", (stored, desktopDark, dark) => {
    if (stored !== null) localStorage.setItem("lumadrift_theme", stored);
    mockDarkQuery(desktopDark);
    run();
    expect(root.classList.contains("dark")).toBe(dark);
    expect(root.style.colorScheme).toBe(dark ? "dark" : "light");
  });

  it("paints light without media-query support and survives a storage failure", () => {
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(run).not.toThrow();
    expect(root.classList.contains("dark")).toBe(false);
    getItem.mockRestore();
  });
});

describe("theme store", () => {
  it("persists, applies and themes the native window", async () => {
    const bridge = installFakeBridge({ "plugin:window|set_theme": () => null });
    mockDarkQuery(false);
    useThemeStore.getState().setPreference("dark");
    expect(localStorage.getItem("lumadrift_theme")).toBe("dark");
    expect(root.classList.contains("dark")).toBe(true);
    expect(useThemeStore.getState()).toMatchObject({ preference: "dark", resolved: "dark" });

    useThemeStore.getState().setPreference("system");
    expect(useThemeStore.getState().resolved).toBe("light");
    await eventually(() => expect(bridge.calls).toHaveLength(2));
    expect(bridge.calls.map((c) => c.args.value)).toEqual(["dark", null]);
  });

  it("follows the desktop only while the preference is system", () => {
    installFakeBridge({ "plugin:window|set_theme": () => null });
    const desktop = mockDarkQuery(false);
    useThemeStore.setState({ preference: "system", resolved: "light" });
    const stop = initTheme();

    desktop.set(true);
    expect(useThemeStore.getState().resolved).toBe("dark");
    expect(root.classList.contains("dark")).toBe(true);

    useThemeStore.getState().setPreference("light");
    desktop.set(false);
    desktop.set(true);
    expect(useThemeStore.getState().resolved).toBe("light");
    expect(root.classList.contains("dark")).toBe(false);
    stop();
  });

  it("keeps working when storage refuses the write", () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    mockDarkQuery(false);
    expect(() => useThemeStore.getState().setPreference("dark")).not.toThrow();
    expect(useThemeStore.getState().resolved).toBe("dark");
    setItem.mockRestore();
  });
});

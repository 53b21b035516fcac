import { invoke, isInShell } from "./bridge";

export type ThemePreference = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

export const THEME_STORAGE_KEY = "lumadrift_theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export function isThemePreference(value: unknown): value is ThemePreference {
  return value === "system" || value === "light" || value === "dark";
}

/** The stored preference; anything else, a missing value or unreadable storage means "system". */
export function readStoredPreference(storage: () => Storage = () => window.localStorage): ThemePreference {
  try {
    const value = storage().getItem(THEME_STORAGE_KEY);
    return isThemePreference(value) ? value : "system";
  } catch {
    return "system";
  }
}

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function resolveTheme(preference: ThemePreference, prefersDark: boolean): ResolvedTheme {
  if (preference === "system") return prefersDark ? "dark" : "light";
  return preference;
}

export function applyTheme(resolved: ResolvedTheme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle("dark", resolved === "dark");
  root.style.colorScheme = resolved;
}

/** Asks the shell to theme the native window; "system" lets it follow the desktop. */
export async function setNativeWindowTheme(preference: ThemePreference): Promise<void> {
  if (!isInShell()) return;
  await invoke("plugin:window|set_theme", {
    label: "main",
    value: preference === "system" ? null : preference,
  });
}

/** Calls back with the new value whenever the desktop switches between light and dark. */
export function watchSystemDark(onChange: (dark: boolean) => void): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  const query = window.matchMedia(DARK_QUERY);
  const handler = (e: MediaQueryListEvent) => onChange(e.matches);
  query.addEventListener("change", handler);
  return () => query.removeEventListener("change", handler);
}

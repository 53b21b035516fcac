import { create } from "zustand";
import { logger } from "@/lib/logger";
import {
  applyTheme,
  readStoredPreference,
  resolveTheme,
  setNativeWindowTheme,
  systemPrefersDark,
  THEME_STORAGE_KEY,
  watchSystemDark,
  type ResolvedTheme,
  type ThemePreference,
} from "@/lib/theme";

export interface ThemeState {
  preference: ThemePreference;
  resolved: ResolvedTheme;
  setPreference(preference: ThemePreference): void;
}

function nativeTheme(preference: ThemePreference): void {
  setNativeWindowTheme(preference).catch((e) => logger.warn("Failed to set native window theme:", String(e)));
}

export const useThemeStore = create<ThemeState>()((set) => {
  const preference = readStoredPreference();
  return {
    preference,
    resolved: resolveTheme(preference, systemPrefersDark()),
    setPreference(next) {
      try {
        window.localStorage.setItem(THEME_STORAGE_KEY, next);
      } catch (e) {
        logger.warn("Failed to persist theme preference:", String(e));
      }
      const resolved = resolveTheme(next, systemPrefersDark());
      applyTheme(resolved);
      nativeTheme(next);
      set({ preference: next, resolved });
    },
  };
});

/**
 * Takes over from the boot script before the root first renders: applies the stored theme, themes
 * the native window and follows the desktop while the preference is "system". Returns the teardown.
 */
export function initTheme(): () => void {
  const { preference, resolved } = useThemeStore.getState();
  applyTheme(resolved);
  nativeTheme(preference);
  return watchSystemDark((dark) => {
    const state = useThemeStore.getState();
    if (state.preference !== "system") return;
    const next = resolveTheme("system", dark);
    if (next === state.resolved) return;
    applyTheme(next);
    // The native window already follows the desktop by itself.
    useThemeStore.setState({ resolved: next });
  });
}

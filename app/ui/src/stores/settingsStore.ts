import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { FRONTEND_LOG_LEVEL_KEY, logger, type LogLevel } from "@/lib/logger";
import { SETTING_DEFAULTS, type SettingEntry } from "@/lib/contract.gen";
import type { SearchProvider } from "@/lib/types";
import { registerStore } from "./resetRegistry";

/** Where the local model server usually listens on this computer. */
export const DEFAULT_OLLAMA_URL = "http://localhost:11434";

export interface SettingsState {
  settings: Record<string, string>;
  models: Record<string, unknown[]>;
  searchProviders: SearchProvider[];
  isLoading: boolean;
  error: string | null;

  /** Loads every setting; `asked` is a `get_all_settings` call already sent, whose answer is taken instead. */
  loadSettings(asked?: Promise<SettingEntry[]>): Promise<void>;
  getSetting(key: string): Promise<string | null>;
  saveSetting(key: string, value: string): Promise<void>;
  fetchModels(providerType: string, keyOrUrl?: string): Promise<unknown[]>;
  loadSearchProviders(): Promise<void>;
  getSearchProvider(): string;
  setSearchProvider(id: string): Promise<void>;
  getWebFetchMode(): string;
  setWebFetchMode(mode: string): Promise<void>;
  getWebFetchLocalMethod(): string;
  setWebFetchLocalMethod(method: string): Promise<void>;
  getWebFetchApiProvider(): string;
  setWebFetchApiProvider(provider: string): Promise<void>;
  getJinaApiKey(): string | null;
  setJinaApiKey(key: string): Promise<void>;
  getBackendLogLevel(): string;
  setBackendLogLevel(level: LogLevel): Promise<void>;
  getFrontendLogLevel(): string;
  setFrontendLogLevel(level: LogLevel): Promise<void>;
}

export const useSettingsStore = create<SettingsState>()(
  immer((set, get) => {
    const stored = (key: string): string | undefined => get().settings[key];
    // An unset or empty text key reads as the default the core's settings table gives it.
    const withDefault = (key: keyof typeof SETTING_DEFAULTS): string => {
      const value = stored(key);
      return value === undefined || value === "" ? String(SETTING_DEFAULTS[key]) : value;
    };

    return {
      settings: {},
      models: {},
      searchProviders: [],
      isLoading: false,
      error: null,

      async loadSettings(asked) {
        set((s) => {
          s.isLoading = true;
          s.error = null;
        });
        try {
          const records = await (asked ?? invoke("get_all_settings"));
          const map: Record<string, string> = {};
          for (const r of records ?? []) map[r.key] = r.value;
          set((s) => {
            s.settings = map;
            s.isLoading = false;
          });
        } catch (e) {
          logger.error("Failed to load settings:", errorMessage(e));
          set((s) => {
            s.error = errorMessage(e);
            s.isLoading = false;
          });
        }
      },

      async getSetting(key) {
        try {
          const value = await invoke("get_setting", { key });
          return value ?? null;
        } catch (e) {
          logger.error("Failed to get setting:", errorMessage(e));
          return null;
        }
      },

      async saveSetting(key, value) {
        set((s) => {
          s.isLoading = true;
        });
        try {
          await invoke("set_setting", { key, value });
          set((s) => {
            s.settings[key] = value;
            s.isLoading = false;
          });
        } catch (e) {
          set((s) => {
            s.error = errorMessage(e);
            s.isLoading = false;
          });
          throw e;
        }
      },

      async fetchModels(providerType, keyOrUrl) {
        try {
          let list: unknown[] = [];
          if (providerType === "openai" && keyOrUrl) {
            list = await invoke("fetch_openai_models", { apiKey: keyOrUrl });
          } else if (providerType === "openrouter" && keyOrUrl) {
            list = await invoke("fetch_openrouter_models", { apiKey: keyOrUrl });
          } else if (providerType === "ollama") {
            list = await invoke("fetch_ollama_models", { baseUrl: keyOrUrl || DEFAULT_OLLAMA_URL });
          }
          set((s) => {
            s.models[providerType] = list ?? [];
          });
          return list ?? [];
        } catch (e) {
          logger.error("Failed to fetch models:", errorMessage(e));
          set((s) => {
            s.error = errorMessage(e);
          });
          throw e;
        }
      },

      async loadSearchProviders() {
        try {
          const list = await invoke("get_search_providers");
          set((s) => {
            s.searchProviders = list ?? [];
          });
        } catch (e) {
          logger.error("Failed to load search providers:", errorMessage(e));
          set((s) => {
            s.error = errorMessage(e);
          });
        }
      },

      getSearchProvider() {
        const value = stored("search_provider");
        if (value) return value;
        return get().searchProviders.find((p) => p.is_default)?.id ?? "duckduckgo";
      },
      setSearchProvider: (id) => get().saveSetting("search_provider", id),

      getWebFetchMode: () => withDefault("web_fetch_mode"),
      setWebFetchMode: (mode) => get().saveSetting("web_fetch_mode", mode),
      getWebFetchLocalMethod: () => withDefault("web_fetch_local_method"),
      setWebFetchLocalMethod: (method) => get().saveSetting("web_fetch_local_method", method),
      getWebFetchApiProvider: () => withDefault("web_fetch_api_provider"),
      setWebFetchApiProvider: (provider) => get().saveSetting("web_fetch_api_provider", provider),
      getJinaApiKey: () => stored("jina_api_key") ?? null,
      setJinaApiKey: (key) => get().saveSetting("jina_api_key", key),

      getBackendLogLevel: () => withDefault("log_level_backend"),
      async setBackendLogLevel(level) {
        // The core stores and applies its own level.
        await invoke("set_log_level", { level });
        set((s) => {
          s.settings.log_level_backend = level;
        });
      },
      getFrontendLogLevel: () => withDefault(FRONTEND_LOG_LEVEL_KEY),
      async setFrontendLogLevel(level) {
        await get().saveSetting(FRONTEND_LOG_LEVEL_KEY, level);
        logger.setLevel(level);
      },
    };
  }),
);
registerStore(useSettingsStore);

/** A switch setting: "true" and "false" are the only stored words; anything else is the default. */
export function switchSetting(settings: Record<string, string>, key: string, fallback: boolean): boolean {
  const value = settings[key];
  if (value === "true") return true;
  if (value === "false") return false;
  return fallback;
}

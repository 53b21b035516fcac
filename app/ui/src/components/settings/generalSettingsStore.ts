// The values the general settings sections show while the dialog is open, read fresh at every
// opening; a failed read keeps the field's default.
import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { SETTING_DEFAULTS } from "@/lib/contract.gen";
import { errorMessage } from "@/lib/errors";
import { FRONTEND_LOG_LEVEL_KEY, logger } from "@/lib/logger";
import {
  asLogLevel,
  defaultSearchProvider,
  parseLogLimit,
  type CapabilitiesCacheInfo,
  type LogLevelName,
  type LogStorageInfo,
} from "@/lib/settingsValues";
import { registerStore } from "@/stores/resetRegistry";
import { useSettingsStore } from "@/stores/settingsStore";
import { useUpdaterStore } from "@/stores/updaterStore";

export interface GeneralSettingsState {
  searchProvider: string;
  webFetchMode: string;
  webFetchLocalMethod: string;
  obscuraAvailable: boolean;
  chromeAvailable: boolean;
  jinaApiKey: string;
  backendLogLevel: LogLevelName;
  frontendLogLevel: LogLevelName;
  logMaxTotalMb: number;
  logStorage: LogStorageInfo | null;
  capabilities: CapabilitiesCacheInfo | null;
  loadOnOpen(): Promise<void>;
  loadOnce(): Promise<void>;
  loadCapabilities(): Promise<void>;
  set<K extends keyof GeneralSettingsState>(key: K, value: GeneralSettingsState[K]): void;
}

async function read<T>(what: string, load: () => Promise<T>): Promise<T | undefined> {
  try {
    return await load();
  } catch (e) {
    logger.error(`Failed to load ${what}:`, errorMessage(e));
    return undefined;
  }
}

const setting = (key: string) => read(key, () => invoke("get_setting", { key }));

export const useGeneralSettingsStore = create<GeneralSettingsState>()(
  immer((set) => ({
    searchProvider: "duckduckgo",
    webFetchMode: SETTING_DEFAULTS.web_fetch_mode,
    webFetchLocalMethod: SETTING_DEFAULTS.web_fetch_local_method,
    obscuraAvailable: false,
    chromeAvailable: false,
    jinaApiKey: SETTING_DEFAULTS.jina_api_key,
    backendLogLevel: SETTING_DEFAULTS.log_level_backend,
    frontendLogLevel: SETTING_DEFAULTS.log_level_frontend,
    logMaxTotalMb: SETTING_DEFAULTS.log_max_total_mb,
    logStorage: null,
    capabilities: null,

    async loadOnOpen() {
      const settings = useSettingsStore.getState();
      await settings.loadSearchProviders();
      let provider = await setting("search_provider");
      if (!provider) {
        if (useSettingsStore.getState().searchProviders.length === 0) await settings.loadSearchProviders();
        provider = defaultSearchProvider(useSettingsStore.getState().searchProviders);
      }
      const mode = await setting("web_fetch_mode");
      const method = await setting("web_fetch_local_method");
      const obscura = await read("Obscura availability", () => invoke("is_obscura_available"));
      const chrome = await read("Chrome availability", () => invoke("is_chrome_available"));
      const jina = await setting("jina_api_key");
      const backend = await setting("log_level_backend");
      const frontend = await setting(FRONTEND_LOG_LEVEL_KEY);
      const limit = await setting("log_max_total_mb");
      const storage = await read("log storage info", () => invoke("get_log_storage_info"));
      set((s) => {
        s.searchProvider = provider;
        s.webFetchMode = mode || SETTING_DEFAULTS.web_fetch_mode;
        s.webFetchLocalMethod = method || SETTING_DEFAULTS.web_fetch_local_method;
        s.obscuraAvailable = obscura ?? false;
        s.chromeAvailable = chrome ?? false;
        s.jinaApiKey = jina ?? SETTING_DEFAULTS.jina_api_key;
        s.backendLogLevel = asLogLevel(backend);
        s.frontendLogLevel = asLogLevel(frontend);
        s.logMaxTotalMb = parseLogLimit(limit);
        s.logStorage = storage ?? null;
      });
    },

    async loadOnce() {
      await Promise.all([
        useGeneralSettingsStore.getState().loadCapabilities(),
        useUpdaterStore.getState().loadPreferences(),
      ]);
    },

    async loadCapabilities() {
      const info = await read("capabilities cache info", () => invoke("get_capabilities_cache_info"));
      if (info)
        set((s) => {
          s.capabilities = info;
        });
    },

    set(key, value) {
      set((s) => {
        (s as Record<string, unknown>)[key] = value;
      });
    },
  })),
);
registerStore(useGeneralSettingsStore);

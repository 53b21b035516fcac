// Pure pieces of the general settings sections: sizes, menus and the texts they show.
import type { TranslationKey } from "@/i18n";
import { SETTING_DEFAULTS } from "./contract.gen";
import type { SearchProvider } from "./types";

/** The project's pages; where a page opens in the system browser. */
export const PROJECT_URL = "https://github.com/lumadrift/lumadrift";
export const ISSUES_URL = `${PROJECT_URL}/issues`;
export const CHANGELOG_URL = "https://lumadrift.app/changelog";
export const OBSCURA_URL = "https://github.com/obscura-browser/obscura";
export const JINA_READER_URL = "https://r.jina.ai";
export const CAPABILITIES_SERVICE = "models.dev";

/** Bytes with one decimal in 1,024-based units, whole bytes below 1 KB. */
export function formatBytes(bytes: number): string {
  const KB = 1024;
  const MB = KB * 1024;
  const GB = MB * 1024;
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  if (bytes >= KB) return `${(bytes / KB).toFixed(1)} KB`;
  return `${bytes} B`;
}

export interface Choice {
  value: string;
  label: TranslationKey;
  description?: TranslationKey;
}

const FETCH_STRATEGIES: (Choice & { needs?: "obscura" | "chrome" })[] = [
  { value: "auto", label: "settings:auto", description: "settings:tryHttpFirst" },
  { value: "obscura", label: "settings:alwaysUseObscura", description: "settings:obscuraSkipHttp", needs: "obscura" },
  { value: "fetch", label: "settings:alwaysUseFetch", description: "settings:fasterMayFail" },
  { value: "webview", label: "settings:alwaysUseWebview", description: "settings:webviewSkipHttp" },
  { value: "headless", label: "settings:alwaysUseChrome", description: "settings:chromeHeaviest", needs: "chrome" },
];

/** The strategies the menu lists: the fetcher and Chrome entries only where those programs exist. */
export function fetchStrategyChoices(obscura: boolean, chrome: boolean): Choice[] {
  return FETCH_STRATEGIES.filter((c) => !c.needs || (c.needs === "obscura" ? obscura : chrome));
}

/** The label of a stored strategy, also for one the menu no longer lists. */
export function fetchStrategyLabel(value: string): TranslationKey {
  return (FETCH_STRATEGIES.find((c) => c.value === value) ?? FETCH_STRATEGIES[0]).label;
}

/** What the closed search-engine menu shows: the provider's name, else the fallback engine's. */
export function searchProviderName(providers: SearchProvider[], id: string): string {
  return providers.find((p) => p.id === id)?.name ?? "DuckDuckGo";
}

/** The chosen provider when none is stored: the one marked default, else DuckDuckGo. */
export function defaultSearchProvider(providers: SearchProvider[]): string {
  return providers.find((p) => p.is_default)?.id ?? "duckduckgo";
}

export const LOG_LEVELS = ["trace", "debug", "info", "warn", "error"] as const;
export type LogLevelName = (typeof LOG_LEVELS)[number];

export function asLogLevel(value: string | null | undefined): LogLevelName {
  return (LOG_LEVELS as readonly string[]).includes(value ?? "")
    ? (value as LogLevelName)
    : SETTING_DEFAULTS.log_level_backend;
}

/** The size limits offered for the log folder, in MB; 0 keeps everything. */
export const LOG_LIMITS_MB = [10, 50, 100, 200, 500, 0] as const;

/** The stored limit as a whole number of MB, the default (50) when absent or unreadable. */
export function parseLogLimit(value: string | null | undefined): number {
  const n = Number.parseInt(value ?? "", 10);
  return Number.isFinite(n) && n >= 0 ? n : SETTING_DEFAULTS.log_max_total_mb;
}

export interface LogStorageInfo {
  total_bytes: number;
  file_count: number;
}

export type { CapabilitiesCacheInfo } from "@/lib/contract.gen";

export function capabilitiesSourceKey(source: string): TranslationKey {
  if (source === "bundled") return "settings:capabilitiesSourceBundled";
  if (source === "models_dev") return "settings:capabilitiesSourceModelsDev";
  return "settings:capabilitiesSourceUnavailable";
}

/** Release notes keep only links to web pages; any other address is shown as plain text. */
export function isWebLink(url: string): boolean {
  return url.startsWith("http://") || url.startsWith("https://");
}

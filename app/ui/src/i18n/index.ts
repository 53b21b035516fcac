import i18n, { type LanguageDetectorAsyncModule, type ParseKeys } from "i18next";
import { initReactI18next } from "react-i18next";
import { resources } from "./resources";

/** A text key as `t` takes it: a plain key of "common" or "namespace:key"; a misspelt one fails to compile. */
export type TranslationKey = ParseKeys;

export const LANGUAGE_STORAGE_KEY = "lumadrift_language";

/** Interface languages in menu order, with the name each is shown by. */
export const SUPPORTED_LANGUAGES = [
  { code: "en", name: "English" },
  { code: "zh-CN", name: "简体中文" },
] as const;

export type LanguageCode = (typeof SUPPORTED_LANGUAGES)[number]["code"];

export function isSupportedLanguage(code: unknown): code is LanguageCode {
  return SUPPORTED_LANGUAGES.some((l) => l.code === code);
}

/**
 * The stored choice when it names a supported language; otherwise Simplified Chinese for any
 * Chinese web-view language (traditional variants too), else English.
 */
export function detectLanguage(stored: string | null, browserLanguage: string | undefined): LanguageCode {
  if (isSupportedLanguage(stored)) return stored;
  return browserLanguage?.toLowerCase().startsWith("zh") ? "zh-CN" : "en";
}

function readStoredLanguage(): string | null {
  try {
    return window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    return null;
  }
}

function storeLanguage(code: string): void {
  try {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
  } catch {
    // Without storage the language is detected again at the next start.
  }
}

const detector: LanguageDetectorAsyncModule = {
  type: "languageDetector",
  async: true,
  init() {},
  detect(callback) {
    callback(detectLanguage(readStoredLanguage(), typeof navigator !== "undefined" ? navigator.language : undefined));
  },
  // Keeps the first detected language stable even if the system language changes later.
  cacheUserLanguage(lng) {
    if (isSupportedLanguage(lng)) storeLanguage(lng);
  },
};

void i18n
  .use(detector)
  .use(initReactI18next)
  .init({
    resources,
    fallbackLng: "en",
    supportedLngs: SUPPORTED_LANGUAGES.map((l) => l.code),
    ns: Object.keys(resources.en),
    defaultNS: "common",
    interpolation: { escapeValue: false },
    react: { useSuspense: false },
    returnNull: false,
    showSupportNotice: false,
  });

/** Switches the interface language (every mounted component re-renders) and remembers it. */
export async function changeLanguage(code: LanguageCode): Promise<void> {
  await i18n.changeLanguage(code);
  storeLanguage(code);
}

export function getCurrentLanguage(): string {
  return i18n.language;
}

export default i18n;

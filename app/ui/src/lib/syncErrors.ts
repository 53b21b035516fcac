import i18n from "@/i18n";
import { errorMessage } from "./errors";
import { logger } from "./logger";

const KNOWN_CODES = ["wrongPassphrase", "corruptData", "failed"] as const;

function isKnownCode(code: unknown): code is (typeof KNOWN_CODES)[number] {
  return (KNOWN_CODES as readonly unknown[]).includes(code);
}

/** User-facing text of a failed sync command: known codes map to localised texts. */
export function syncErrorText(error: unknown): string {
  if (error && typeof error === "object" && "code" in error) {
    const { code, message } = error as { code?: unknown; message?: unknown };
    if (isKnownCode(code)) {
      logger.error("Sync command failed:", message);
      return i18n.t(`sync:errors.${code}`);
    }
  }
  return errorMessage(error);
}

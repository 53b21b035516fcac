import i18n from "@/i18n";
import { errorMessage } from "./errors";
import { logger } from "./logger";

const KNOWN_CODES = ["wrongPassphrase", "corruptData", "failed"] as const;

/** User-facing text of a failed sync command: known codes map to localised texts. */
export function syncErrorText(error: unknown): string {
  if (error && typeof error === "object" && "code" in error) {
    const { code, message } = error as { code?: unknown; message?: unknown };
    if (typeof code === "string" && (KNOWN_CODES as readonly string[]).includes(code)) {
      logger.error("Sync command failed:", message);
      return i18n.t(`sync:errors.${code}`);
    }
  }
  return errorMessage(error);
}

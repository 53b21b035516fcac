// The permission mode a conversation runs in, as the composer shows it: the stored mode, the
// default when none is stored, and whether the automatic reviewer can run for the chosen model.

import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { registerReset } from "@/stores/resetRegistry";
import { useSettingsStore } from "@/stores/settingsStore";
import type { PermissionMode } from "@/stores/conversationSettingsStore";

export const PERMISSION_MODES: readonly PermissionMode[] = ["ask", "auto", "yolo"];

export interface AutoReviewStatus {
  resolution: "judged" | "ask";
  reason: string | null;
  cause: string | null;
}

const CAUSES = new Set([
  "unauthorized",
  "notFound",
  "rateLimited",
  "unreachable",
  "rejected",
  "outputBudget",
  "noVerdict",
  "cancelled",
]);

/** The mode to show: the conversation's, else the default; "auto" reads as "ask" when it cannot run. */
export function effectiveMode(
  stored: PermissionMode | null | undefined,
  defaultMode: string | undefined,
  status: AutoReviewStatus | null,
): PermissionMode {
  const fallback = (PERMISSION_MODES as readonly string[]).includes(defaultMode ?? "")
    ? (defaultMode as PermissionMode)
    : "ask";
  const mode = stored ?? fallback;
  return mode === "auto" && status?.resolution === "ask" ? "ask" : mode;
}

/** The translation key of a mode's hint in the menu. */
export function modeHintKey(mode: PermissionMode, sandboxAvailable: boolean, status: AutoReviewStatus | null): string {
  if (mode === "yolo") return "chat:permission.mode.yoloHint";
  if (mode === "ask") return sandboxAvailable ? "chat:permission.mode.askSandboxHint" : "chat:permission.mode.askHint";
  if (status?.resolution !== "ask") return "chat:permission.mode.autoHint";
  return status.cause && CAUSES.has(status.cause)
    ? `chat:permission.mode.autoUnavailableCause.${status.cause}`
    : "chat:permission.mode.autoUnavailable";
}

/** What a click on a mode does: nothing, store it, or ask first (full access needs a confirmation). */
export function modeChange(current: PermissionMode, chosen: PermissionMode): "none" | "store" | "confirm" {
  if (chosen === current) return "none";
  return chosen === "yolo" ? "confirm" : "store";
}

// The last answer for each model asked about in this window. The first question may be answered
// from the core's cache; a later one asks it to look again only when the model could not judge last
// time: a check costs the model several requests, so a known-good judge is never checked again for
// a new conversation.
let answers = new Map<string, AutoReviewStatus["resolution"] | null>();
registerReset(() => {
  answers = new Map();
});

export async function fetchAutoReviewStatus(modelDbId: string): Promise<AutoReviewStatus | null> {
  const recheck = answers.has(modelDbId) && answers.get(modelDbId) !== "judged";
  if (!answers.has(modelDbId)) answers.set(modelDbId, null);
  try {
    const r = (await invoke("get_auto_review_status", { modelDbId, recheck })) as Partial<AutoReviewStatus> | null;
    const resolution = r?.resolution === "ask" ? "ask" : "judged";
    answers.set(modelDbId, resolution);
    return {
      resolution,
      reason: typeof r?.reason === "string" ? r.reason : null,
      cause: typeof r?.cause === "string" ? r.cause : null,
    };
  } catch (e) {
    logger.warn("[permission-mode] get_auto_review_status failed:", errorMessage(e));
    return null;
  }
}

/**
 * The auto-review status of a model, asked only while `wanted` (the conversation is in Auto: the
 * check costs the model several requests, so it waits until Auto needs it) and asked again when the
 * reviewer model setting changes. `pending` while the answer is still out.
 */
export function useAutoReviewStatus(
  modelDbId: string | null,
  wanted = true,
): { status: AutoReviewStatus | null; pending: boolean } {
  const reviewer = useSettingsStore((s) => s.settings.auto_review_model_id ?? "");
  const [state, setState] = useState<{ key: string; status: AutoReviewStatus | null } | null>(null);
  const key = modelDbId && wanted ? `${modelDbId}\u0000${reviewer}` : "";
  useEffect(() => {
    if (!modelDbId || !wanted) return;
    let live = true;
    void fetchAutoReviewStatus(modelDbId).then((status) => {
      if (live) setState({ key: `${modelDbId}\u0000${reviewer}`, status });
    });
    return () => {
      live = false;
    };
  }, [modelDbId, reviewer, wanted]);
  const answered = state !== null && state.key === key;
  return { status: answered ? state.status : null, pending: key !== "" && !answered };
}

/**
 * Tells the core whether the message box holds text, and that it was shown: the reviewer's
 * capability check keeps off a model server of this computer while the user writes (such a server often answers one request at
 * a time, and the message about to be sent must not wait behind the check).
 */
export function useComposerTextNotice(hasText: boolean) {
  // A box just shown counts as used: the user is about to write.
  useEffect(() => void noteComposerText(false), []);
  useEffect(() => {
    if (!hasText) return;
    void noteComposerText(true);
    return () => void noteComposerText(false);
  }, [hasText]);
}

const noteComposerText = (hasText: boolean) =>
  invoke("note_composer_text", { hasText }).catch((e) =>
    logger.debug("[permission-mode] note_composer_text failed:", errorMessage(e)),
  );

import { create } from "zustand";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { registerStore } from "./resetRegistry";

export type ReviewKind = "allowed" | "denied" | "failed" | "jail_denied" | "override";
export type RiskLevel = "low" | "medium" | "high" | "critical";
export type AuthorizationLevel = "unknown" | "low" | "medium" | "high";

export interface AutoReviewMarker {
  toolCallId: string;
  conversationId: string;
  decisionId: string | null;
  kind: ReviewKind;
  riskLevel: RiskLevel | null;
  userAuthorization: AuthorizationLevel | null;
  rationale: string | null;
  durationMs: number | null;
  overridden: boolean;
}

const RISKS: readonly string[] = ["low", "medium", "high", "critical"];
const AUTHORIZATIONS: readonly string[] = ["unknown", "low", "medium", "high"];
const oneOf = <T extends string>(allowed: readonly string[], v: unknown): T | null =>
  typeof v === "string" && allowed.includes(v) ? (v as T) : null;

type Raw = Record<string, unknown>;
const pick = (r: Raw, camel: string, snake: string) => r[camel] ?? r[snake];

function toMarker(r: Raw, conversationId: string, overridden: boolean): AutoReviewMarker | null {
  const toolCallId = pick(r, "toolCallId", "tool_call_id");
  if (typeof toolCallId !== "string" || !toolCallId) return null;
  const decisionId = pick(r, "decisionId", "decision_id");
  const duration = pick(r, "durationMs", "duration_ms");
  const rationale = r.rationale;
  return {
    toolCallId,
    conversationId,
    decisionId: typeof decisionId === "string" ? decisionId : null,
    kind: (r.kind as ReviewKind) ?? "allowed",
    riskLevel: oneOf<RiskLevel>(RISKS, pick(r, "riskLevel", "risk_level")),
    userAuthorization: oneOf<AuthorizationLevel>(AUTHORIZATIONS, pick(r, "userAuthorization", "user_authorization")),
    rationale: typeof rationale === "string" && rationale ? rationale : null,
    durationMs: typeof duration === "number" ? duration : null,
    overridden,
  };
}

export interface AutoReviewState {
  /** By tool-call id. */
  markers: Record<string, AutoReviewMarker>;
  receive(payload: unknown): void;
  load(conversationId: string): Promise<void>;
  markOverridden(decisionId: string): void;
  reset(): void;
}

/** What the automatic reviewer decided about each tool call, for the marker under its card. */
export const useAutoReviewStore = create<AutoReviewState>()((set) => ({
  markers: {},

  receive(payload) {
    const r = (payload ?? {}) as Raw;
    const conversationId = String(pick(r, "conversationId", "conversation_id") ?? "");
    // A fresh decision replaces an older one of the same call, and starts not overridden.
    const marker = toMarker(r, conversationId, false);
    if (!marker) return;
    set((s) => ({ markers: { ...s.markers, [marker.toolCallId]: marker } }));
  },

  async load(conversationId) {
    try {
      const list = await invoke("list_auto_review_markers", { conversationId });
      set((s) => {
        const markers = { ...s.markers };
        for (const r of list) {
          const m = toMarker(r, conversationId, r.overridden);
          // What arrived live is newer than the stored list: it only fills gaps.
          if (m && !markers[m.toolCallId]) markers[m.toolCallId] = m;
        }
        return { markers };
      });
    } catch (e) {
      logger.error("[autoReviewStore] list_auto_review_markers failed:", errorMessage(e));
    }
  },

  markOverridden(decisionId) {
    set((s) => ({
      markers: Object.fromEntries(
        Object.entries(s.markers).map(([k, m]) => [k, m.decisionId === decisionId ? { ...m, overridden: true } : m]),
      ),
    }));
  },

  reset: () => set({ markers: {} }),
}));
registerStore(useAutoReviewStore);

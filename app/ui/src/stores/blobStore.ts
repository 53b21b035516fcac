// Which attachment files of the open conversation are on this device. Files attached on another
// device arrive with sync as rows only; their bytes are fetched from the sync folder when the
// conversation opens (and again after a merge), and a file whose blob is gone says so.

import { create } from "zustand";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { registerReset, registerStore } from "./resetRegistry";

export type BlobState = "cached" | "missing" | "gone";

export interface BlobStoreState {
  /** Content hash → state, for the last conversation fetched. */
  states: Record<string, BlobState>;
  conversationId: string | null;
  /** Fetches the conversation's missing files; true when any arrived (resources are then re-read). */
  fetchForConversation(conversationId: string): Promise<boolean>;
  /** Fetches again for the last conversation, after a sync merge brought new rows. */
  refreshAfterMerge(): Promise<boolean>;
}

const STATE_OF: Record<string, BlobState> = { cached: "cached", fetched: "cached", skipped: "missing", gone: "gone" };

let running: { conversationId: string; promise: Promise<boolean> } | null = null;
registerReset(() => {
  running = null;
});

export const useBlobStore = create<BlobStoreState>()((set, get) => ({
  states: {},
  conversationId: null,

  fetchForConversation(conversationId) {
    if (running?.conversationId === conversationId) return running.promise;
    if (get().conversationId !== conversationId) set({ states: {}, conversationId });
    const promise = (async () => {
      try {
        const statuses = await invoke("fetch_conversation_blobs", { conversationId });
        let fetched = false;
        const states: Record<string, BlobState> = {};
        for (const s of Array.isArray(statuses) ? statuses : []) {
          const state = STATE_OF[s.status];
          if (!state || !s.content_hash) continue;
          states[s.content_hash] = state;
          if (s.status === "fetched") fetched = true;
        }
        // A later conversation may have been opened meanwhile: its states are not these.
        if (get().conversationId === conversationId) set((st) => ({ states: { ...st.states, ...states } }));
        return fetched;
      } catch (e) {
        logger.error("Attachment blob fetch failed:", errorMessage(e));
        return false;
      } finally {
        if (running?.conversationId === conversationId) running = null;
      }
    })();
    running = { conversationId, promise };
    return promise;
  },

  refreshAfterMerge() {
    const id = get().conversationId;
    return id ? get().fetchForConversation(id) : Promise.resolve(false);
  },
}));
registerStore(useBlobStore);

/** The state of an attachment's file by its content hash (none known: on this device). */
export const useBlobState = (hash: string | null | undefined): BlobState | undefined =>
  useBlobStore((s) => (hash ? s.states[hash] : undefined));

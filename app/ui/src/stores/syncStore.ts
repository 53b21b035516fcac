import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke, listen, type UnlistenFn } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { SyncSetupState } from "@/lib/types";
import { registerReset, registerStore } from "./resetRegistry";

export interface SyncState {
  info: SyncSetupState | null;
  /** True while sync waits for the passphrase. */
  lockedEvent: boolean;
  load(): Promise<void>;
  refreshInfo(): Promise<void>;
  unlock(passphrase: string): Promise<void>;
}

// The sync events are subscribed once for the life of the page; later loads share the subscription.
let subscriptions: Promise<UnlistenFn[]> | null = null;

export const useSyncStore = create<SyncState>()(
  immer((set, get) => ({
    info: null,
    lockedEvent: false,

    async load() {
      if (!subscriptions) {
        subscriptions = Promise.all([
          listen("sync-locked", () =>
            set((s) => {
              s.lockedEvent = true;
              if (s.info) s.info.needs_passphrase = true;
            }),
          ),
          listen("sync-error", (e) => {
            if (get().info) {
              set((s) => {
                if (s.info) s.info.last_pass_error = e.payload;
              });
            } else {
              void get().refreshInfo();
            }
          }),
        ]).catch((e) => {
          logger.error("Failed to subscribe to sync events:", errorMessage(e));
          return [];
        });
      }
      await subscriptions;
      try {
        const info = (await invoke("get_sync_setup_state")) as SyncSetupState;
        set((s) => {
          s.info = info;
          s.lockedEvent = Boolean(info?.needs_passphrase);
        });
      } catch (e) {
        logger.error("Failed to load sync setup state:", errorMessage(e));
      }
    },

    async refreshInfo() {
      try {
        const info = (await invoke("get_sync_setup_state")) as SyncSetupState;
        set((s) => {
          s.info = info;
        });
      } catch (e) {
        logger.error("Failed to refresh sync setup state:", errorMessage(e));
      }
    },

    async unlock(passphrase) {
      const info = (await invoke("unlock_sync", { passphrase })) as SyncSetupState;
      set((s) => {
        s.info = info;
        s.lockedEvent = false;
      });
    },
  })),
);
registerStore(useSyncStore);

// Tests start each case from a fresh page, subscriptions included.
registerReset(() => {
  subscriptions = null;
});

import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke, listen, type UnlistenFn } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { SyncNowResult, SyncSetupState } from "@/lib/types";
import { registerReset, registerStore } from "./resetRegistry";

export interface SyncState {
  info: SyncSetupState | null;
  /** True while sync waits for the passphrase. */
  lockedEvent: boolean;
  load(): Promise<void>;
  refreshInfo(): Promise<void>;
  /** A freshly generated passphrase; nothing is stored until completeOnboarding. */
  startOnboarding(): Promise<string>;
  completeOnboarding(passphrase: string): Promise<void>;
  declineOnboarding(): Promise<void>;
  unlock(passphrase: string): Promise<void>;
  enable(): Promise<void>;
  tryJoin(): Promise<void>;
  /** The core's message about what was stopped or deleted. */
  disable(deleteCloudData: boolean): Promise<string>;
  syncNow(): Promise<SyncNowResult>;
  forcePublish(): Promise<SyncNowResult>;
}

// The sync events are subscribed once for the life of the page; later loads share the subscription.
let subscriptions: Promise<UnlistenFn[]> | null = null;

type Set = (fn: (s: SyncState) => void) => void;

function takeState(set: Set, info: unknown, locked: boolean) {
  set((s) => {
    s.info = info as SyncSetupState;
    s.lockedEvent = locked;
  });
}

// After a pass the state is read again; the pass's own answer is what the caller shows.
async function reread(set: Set) {
  const info = await invoke("get_sync_setup_state");
  set((s) => {
    s.info = info;
  });
}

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
          // A merge may have held rows back (or taken them at last): the settings screen lists them.
          listen("sync-merged", () => void get().refreshInfo()),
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
        const info = await invoke("get_sync_setup_state");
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
        const info = await invoke("get_sync_setup_state");
        set((s) => {
          s.info = info;
        });
      } catch (e) {
        logger.error("Failed to refresh sync setup state:", errorMessage(e));
      }
    },

    async startOnboarding() {
      const { passphrase } = await invoke("start_sync_onboarding");
      return passphrase;
    },

    async completeOnboarding(passphrase) {
      takeState(set, await invoke("complete_sync_onboarding", { passphrase }), false);
    },

    async declineOnboarding() {
      takeState(set, await invoke("decline_sync_onboarding"), false);
    },

    async unlock(passphrase) {
      takeState(set, await invoke("unlock_sync", { passphrase }), false);
    },

    async enable() {
      const info = await invoke("enable_sync");
      takeState(set, info, Boolean(info?.needs_passphrase));
    },

    async tryJoin() {
      takeState(set, await invoke("try_join_sync"), false);
    },

    async disable(deleteCloudData) {
      const message = await invoke("disable_sync", { deleteCloudData });
      const info = await invoke("get_sync_setup_state");
      takeState(set, info, Boolean(info?.needs_passphrase));
      return message;
    },

    async syncNow() {
      const result = await invoke("sync_now");
      await reread(set);
      return result;
    },

    async forcePublish() {
      const result = await invoke("force_sync_publish");
      await reread(set);
      return result;
    },
  })),
);
registerStore(useSyncStore);

// Tests start each case from a fresh page, subscriptions included.
registerReset(() => {
  subscriptions = null;
});

import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";

export interface AvailableUpdate {
  version: string;
  [field: string]: unknown;
}

export type UpdaterStatus = "idle" | "checking" | "available" | "downloading" | "ready" | "installing" | "error";

export interface UpdaterState {
  status: UpdaterStatus;
  update: AvailableUpdate | null;
  autoCheck: boolean;
  skippedVersion: string | null;
  currentVersion: string | null;
  error: string | null;
  loadPreferences(): Promise<void>;
  runStartupCheck(): Promise<void>;
  checkForUpdates(silent: boolean): Promise<AvailableUpdate | null>;
  downloadUpdate(): Promise<void>;
  installAndRestart(): Promise<void>;
}

export const updaterStore = create<UpdaterState>()(
  immer((set, get) => ({
    status: "idle",
    update: null,
    autoCheck: true,
    skippedVersion: null,
    currentVersion: null,
    error: null,

    async loadPreferences() {
      try {
        const [autoCheck, skipped, version] = await Promise.all([
          invoke<string | null>("get_setting", { key: "updater.auto_check" }),
          invoke<string | null>("get_setting", { key: "updater.skipped_version" }),
          invoke<string>("plugin:app|version"),
        ]);
        set((s) => {
          s.autoCheck = autoCheck !== "false";
          s.skippedVersion = skipped ?? null;
          s.currentVersion = version ?? null;
        });
      } catch (e) {
        logger.error("Failed to load updater preferences:", errorMessage(e));
      }
    },

    async runStartupCheck() {
      await get().loadPreferences();
      if (get().autoCheck) await get().checkForUpdates(true);
    },

    async checkForUpdates(silent) {
      set((s) => {
        s.status = "checking";
        s.error = null;
      });
      try {
        const update = await invoke<AvailableUpdate | null>("plugin:updater|check");
        const offered = update && !(silent && update.version === get().skippedVersion) ? update : null;
        set((s) => {
          s.update = offered;
          s.status = offered ? "available" : "idle";
        });
        return offered;
      } catch (e) {
        logger.error("Failed to check for updates:", errorMessage(e));
        set((s) => {
          s.status = "error";
          s.error = errorMessage(e);
        });
        if (!silent) throw e;
        return null;
      }
    },

    async downloadUpdate() {
      set((s) => {
        s.status = "downloading";
      });
      try {
        await invoke("plugin:updater|download");
        set((s) => {
          s.status = "ready";
        });
      } catch (e) {
        set((s) => {
          s.status = "error";
          s.error = errorMessage(e);
        });
        throw e;
      }
    },

    async installAndRestart() {
      set((s) => {
        s.status = "installing";
      });
      try {
        await invoke("plugin:updater|install");
        await invoke("plugin:process|restart");
      } catch (e) {
        set((s) => {
          s.status = "error";
          s.error = errorMessage(e);
        });
        throw e;
      }
    },
  })),
);

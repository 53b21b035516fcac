import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { registerStore } from "./resetRegistry";

/**
 * A pending update as the updater plugin describes it. `rid`, when the plugin gives one, is the
 * handle for download and install; without it the plugin keeps the one pending update itself.
 */
export interface AvailableUpdate {
  rid?: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

export type UpdaterStatus = "idle" | "checking" | "downloading" | "ready" | "installing";

type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdaterState {
  status: UpdaterStatus;
  update: AvailableUpdate | null;
  currentVersion: string | null;
  downloadedBytes: number;
  totalBytes: number;
  error: string | null;
  autoCheckEnabled: boolean;
  skippedVersion: string | null;
  loadPreferences(): Promise<void>;
  runStartupCheck(): Promise<void>;
  checkForUpdates(silent: boolean): Promise<AvailableUpdate | null>;
  downloadUpdate(): Promise<void>;
  installAndRestart(): Promise<void>;
  setAutoCheck(on: boolean): Promise<void>;
  skipCurrentVersion(): Promise<void>;
}

/** Compares dotted versions part by part; a part that is not a number, or is missing, counts 0. */
export function compareVersions(a: string, b: string): number {
  const pa = a.split(".");
  const pb = b.split(".");
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = Number.parseInt(pa[i] ?? "0", 10) || 0;
    const y = Number.parseInt(pb[i] ?? "0", 10) || 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

const handle = (update: AvailableUpdate) => (update.rid === undefined ? {} : { rid: update.rid });

export const useUpdaterStore = create<UpdaterState>()(
  immer((set, get) => ({
    status: "idle",
    update: null,
    currentVersion: null,
    downloadedBytes: 0,
    totalBytes: 0,
    error: null,
    autoCheckEnabled: true,
    skippedVersion: null,

    async loadPreferences() {
      try {
        const [autoCheck, skipped, version] = await Promise.all([
          invoke("get_setting", { key: "updater.auto_check" }),
          invoke("get_setting", { key: "updater.skipped_version" }),
          invoke("plugin:app|version") as Promise<string>,
        ]);
        set((s) => {
          s.autoCheckEnabled = autoCheck !== "false";
          s.skippedVersion = skipped || null;
          s.currentVersion = version ?? null;
        });
      } catch (e) {
        logger.error("Failed to load updater preferences:", errorMessage(e));
      }
    },

    async runStartupCheck() {
      await get().loadPreferences();
      if (get().autoCheckEnabled) await get().checkForUpdates(true);
    },

    async checkForUpdates(silent) {
      const { status } = get();
      if (status === "checking" || status === "downloading") return null;
      set((s) => {
        s.status = "checking";
        s.error = null;
      });
      try {
        const update = (await invoke("plugin:updater|check")) as AvailableUpdate | null;
        const skipped = get().skippedVersion;
        if (update && skipped && compareVersions(update.version, skipped) <= 0) {
          if (update.rid !== undefined) invoke("plugin:resources|close", { rid: update.rid }).catch(() => {});
          set((s) => {
            s.status = "idle";
            s.update = null;
          });
          return null;
        }
        set((s) => {
          s.status = "idle";
          s.update = update ?? null;
        });
        return update ?? null;
      } catch (e) {
        if (silent) logger.warn("Background update check failed:", errorMessage(e));
        else logger.error("Update check failed:", errorMessage(e));
        set((s) => {
          s.status = "idle";
          s.error = silent ? null : errorMessage(e);
        });
        return null;
      }
    },

    async downloadUpdate() {
      const { update, status } = get();
      if (!update || status === "downloading") return;
      set((s) => {
        s.status = "downloading";
        s.error = null;
        s.downloadedBytes = 0;
        s.totalBytes = 0;
      });
      const bridge = window.__LUMADRIFT__;
      const channel = bridge?.transformCallback((message) => {
        const e = message as DownloadEvent;
        set((s) => {
          if (e.event === "Started") s.totalBytes = e.data.contentLength ?? 0;
          else if (e.event === "Progress") s.downloadedBytes += e.data.chunkLength;
        });
      });
      try {
        await invoke("plugin:updater|download", { ...handle(update), onEvent: channel });
        set((s) => {
          s.status = "ready";
        });
      } catch (e) {
        logger.error("Update download failed:", errorMessage(e));
        set((s) => {
          s.status = "idle";
          s.error = errorMessage(e);
        });
      } finally {
        if (channel !== undefined) bridge?.unregisterCallback(channel);
      }
    },

    async installAndRestart() {
      const { update, status } = get();
      if (!update || status !== "ready") return;
      set((s) => {
        s.status = "installing";
      });
      try {
        await invoke("plugin:updater|install", handle(update));
        await invoke("plugin:process|restart");
      } catch (e) {
        logger.error("Update install failed:", errorMessage(e));
        set((s) => {
          s.status = "ready";
          s.error = errorMessage(e);
        });
      }
    },

    async setAutoCheck(on) {
      set((s) => {
        s.autoCheckEnabled = on;
      });
      try {
        await invoke("set_setting", { key: "updater.auto_check", value: on ? "true" : "false" });
      } catch (e) {
        logger.error("Failed to save auto-check preference:", errorMessage(e));
      }
    },

    async skipCurrentVersion() {
      const { update } = get();
      if (!update) return;
      set((s) => {
        s.skippedVersion = update.version;
        s.update = null;
      });
      try {
        await invoke("set_setting", { key: "updater.skipped_version", value: update.version });
      } catch (e) {
        logger.error("Failed to save skipped version:", errorMessage(e));
      }
    },
  })),
);
registerStore(useUpdaterStore);

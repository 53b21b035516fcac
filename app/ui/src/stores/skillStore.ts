import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Skill } from "@/lib/types";
import { registerStore } from "./resetRegistry";

/** One folder the core scans for skills. */
export interface SkillSource {
  source: string;
  path: string;
  enabled: boolean;
  /** Cannot be switched off. */
  always_on: boolean;
  /** Skills of this source sync across devices. */
  synced: boolean;
}

export interface SkillState {
  skills: Skill[];
  sources: SkillSource[];
  isLoading: boolean;
  error: string | null;
  hasScanned: boolean;
  /** The skill the library shows in its detail page. */
  selectedSkillId: string | null;
  selectSkill(id: string | null): void;
  loadSkills(): Promise<void>;
  /** Rescans the skill folders and takes the fresh list. */
  scanSkills(): Promise<void>;
  ensureLoaded(): Promise<void>;
  deleteSkill(id: string): Promise<void>;
  toggleSkill(id: string): Promise<Skill>;
  setAllEnabled(enabled: boolean): Promise<void>;
  setEnabledForIds(ids: string[], enabled: boolean): Promise<void>;
  readSkillContent(id: string): Promise<string>;
  createSkill(dirName: string, content: string): Promise<Skill>;
  saveSkillContent(id: string, content: string): Promise<Skill>;
  openSkillFolder(id: string): Promise<void>;
  openSourceDirectory(source: string): Promise<void>;
  loadSources(): Promise<void>;
  setSourceEnabled(source: string, enabled: boolean): Promise<void>;
}

export const useSkillStore = create<SkillState>()(
  immer((set, get) => {
    /** Runs a change action: logs its failure and rethrows it. */
    async function change<T>(what: string, run: () => Promise<T>): Promise<T> {
      try {
        return await run();
      } catch (e) {
        logger.error(`[skillStore] Failed to ${what}:`, errorMessage(e));
        throw e;
      }
    }

    const takeList = (list: unknown) =>
      set((s) => {
        if (Array.isArray(list)) s.skills = list as Skill[];
      });

    return {
      skills: [],
      sources: [],
      isLoading: false,
      error: null,
      hasScanned: false,
      selectedSkillId: null,

      selectSkill(id) {
        set((s) => {
          s.selectedSkillId = id;
        });
      },

      async loadSkills() {
        set((s) => {
          s.isLoading = true;
          s.error = null;
        });
        try {
          const skills = await invoke("list_skills");
          logger.info("[skillStore] Loaded skills:", skills.length);
          set((s) => {
            s.skills = skills;
            s.isLoading = false;
          });
        } catch (e) {
          logger.error("[skillStore] Failed to load skills:", errorMessage(e));
          set((s) => {
            s.error = errorMessage(e);
            s.isLoading = false;
          });
        }
      },

      async scanSkills() {
        set((s) => {
          s.isLoading = true;
          s.error = null;
        });
        try {
          const skills = await invoke("scan_skills");
          set((s) => {
            if (Array.isArray(skills)) s.skills = skills;
            s.hasScanned = true;
            s.isLoading = false;
          });
        } catch (e) {
          logger.error("[skillStore] Failed to scan skills:", errorMessage(e));
          set((s) => {
            s.error = errorMessage(e);
            s.isLoading = false;
          });
          return;
        }
        await get().loadSources();
      },

      async ensureLoaded() {
        const s = get();
        if (s.skills.length === 0 && !s.isLoading && !s.hasScanned) await s.scanSkills();
      },

      deleteSkill: (id) =>
        change("delete skill", async () => {
          await invoke("delete_skill", { id });
          set((s) => {
            s.skills = s.skills.filter((k) => k.id !== id);
            if (s.selectedSkillId === id) s.selectedSkillId = null;
          });
        }),

      toggleSkill: (id) =>
        change("toggle skill", async () => {
          const skill = await invoke("toggle_skill", { id });
          set((s) => {
            const i = s.skills.findIndex((k) => k.id === id);
            if (i >= 0) s.skills[i] = skill;
          });
          return skill;
        }),

      setAllEnabled: (enabled) =>
        change("set all skills enabled", async () => takeList(await invoke("set_all_skills_enabled", { enabled }))),

      setEnabledForIds: (ids, enabled) =>
        change("set skills enabled", async () => takeList(await invoke("set_skills_enabled", { ids, enabled }))),

      readSkillContent: (id) =>
        change("read skill content", async () => String(await invoke("read_skill_content", { id }))),

      createSkill: (dirName, content) =>
        change("create skill", async () => {
          const skill = await invoke("create_user_skill", { dirName, content });
          await get().loadSkills();
          return skill;
        }),

      saveSkillContent: (id, content) =>
        change("save skill content", async () => {
          const skill = await invoke("save_skill_content", { id, content });
          await get().loadSkills();
          return skill;
        }),

      openSkillFolder: (id) =>
        change("open skill folder", async () => {
          await invoke("open_skill_folder", { id });
        }),

      async openSourceDirectory(source) {
        try {
          await invoke("open_skills_directory", { source });
        } catch (e) {
          logger.error("[skillStore] Failed to open skills directory:", errorMessage(e));
        }
      },

      async loadSources() {
        try {
          const sources = await invoke("get_skill_sources");
          set((s) => {
            if (Array.isArray(sources)) s.sources = sources as SkillSource[];
          });
        } catch (e) {
          logger.error("[skillStore] Failed to load skill sources:", errorMessage(e));
        }
      },

      setSourceEnabled: (source, enabled) =>
        change("set skill source enabled", async () => {
          await invoke("set_skill_source_enabled", { source, enabled });
          set((s) => {
            const row = s.sources.find((r) => r.source === source);
            if (row) row.enabled = enabled;
          });
          await get().scanSkills();
        }),
    };
  }),
);
registerStore(useSkillStore);

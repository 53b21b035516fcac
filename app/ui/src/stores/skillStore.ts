import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Skill } from "@/lib/types";
import { registerStore } from "./resetRegistry";

export interface SkillState {
  skills: Skill[];
  isLoading: boolean;
  error: string | null;
  loadSkills(): Promise<void>;
  /** Rescans the skill folders and takes the fresh list. */
  scanSkills(): Promise<void>;
}

export const useSkillStore = create<SkillState>()(
  immer((set) => ({
    skills: [],
    isLoading: false,
    error: null,
    async loadSkills() {
      set((s) => {
        s.isLoading = true;
        s.error = null;
      });
      try {
        const skills = await invoke("list_skills");
        set((s) => {
          s.skills = skills;
          s.isLoading = false;
        });
      } catch (e) {
        set((s) => {
          s.error = errorMessage(e);
          s.isLoading = false;
        });
        throw e;
      }
    },
    async scanSkills() {
      try {
        const skills = await invoke("scan_skills");
        if (Array.isArray(skills)) {
          set((s) => {
            s.skills = skills;
          });
        }
      } catch (e) {
        logger.error("[skillStore] Failed to scan skills:", errorMessage(e));
        set((s) => {
          s.error = errorMessage(e);
        });
      }
    },
  })),
);
registerStore(useSkillStore);

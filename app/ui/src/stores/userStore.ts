import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { User } from "@/lib/types";
import { registerStore } from "./resetRegistry";

export interface UserState {
  selfUser: User | null;
  isLoading: boolean;
  error: string | null;
  /** `asked` is a `get_self_user` call already sent, whose answer is taken instead. */
  loadSelfUser(asked?: Promise<User | null>): Promise<void>;
}

export const useUserStore = create<UserState>()(
  immer((set) => ({
    selfUser: null,
    isLoading: false,
    error: null,
    async loadSelfUser(asked) {
      set((s) => {
        s.isLoading = true;
        s.error = null;
      });
      try {
        const user = await (asked ?? invoke("get_self_user"));
        logger.info("[userStore] Loaded self user:", user?.id);
        set((s) => {
          s.selfUser = user;
          s.isLoading = false;
        });
      } catch (e) {
        logger.error("[userStore] Failed to load self user:", errorMessage(e));
        set((s) => {
          s.error = errorMessage(e);
          s.isLoading = false;
        });
      }
    },
  })),
);
registerStore(useUserStore);

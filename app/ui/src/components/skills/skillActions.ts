import i18n from "@/i18n";
import { toast } from "sonner";
import { errorMessage, toastError } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { useSkillStore } from "@/stores/skillStore";

// The actions the library list and the detail page share, each reporting its own failure.

const t = i18n.t.bind(i18n);

export async function toggleSkillAction(id: string): Promise<void> {
  try {
    await useSkillStore.getState().toggleSkill(id);
  } catch (e) {
    logger.error("Failed to toggle skill:", errorMessage(e));
    toastError(t("skills:failedToToggleSkill"), e);
  }
}

export async function openSkillFolderAction(id: string): Promise<void> {
  try {
    await useSkillStore.getState().openSkillFolder(id);
  } catch (e) {
    toastError(t("skills:failedToOpenFolder"), e);
  }
}

/** Resolves to whether the skill was deleted. */
export async function deleteSkillAction(id: string): Promise<boolean> {
  try {
    await useSkillStore.getState().deleteSkill(id);
    toast.success(t("skills:deleted"));
    return true;
  } catch (e) {
    logger.error("Failed to delete skill:", errorMessage(e));
    toastError(t("skills:failedToDeleteSkill"), e);
    return false;
  }
}

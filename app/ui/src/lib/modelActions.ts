import i18n from "@/i18n";
import { useModelStore } from "@/stores/modelStore";
import { errorMessage, toastError } from "./errors";
import { logger } from "./logger";
import type { Model } from "./types";

/** Stars or unstars a model; the update sends every field back, since it overwrites them all. */
export async function toggleModelStar(model: Model): Promise<void> {
  try {
    await useModelStore.getState().updateModel(model.id, {
      name: model.name,
      provider_id: model.provider_id,
      model_id: model.model_id,
      description: model.description ?? null,
      is_starred: !model.is_starred,
    });
  } catch (e) {
    logger.error("Failed to toggle star:", errorMessage(e));
  }
}

export async function deleteModelWithToast(model: Model): Promise<void> {
  try {
    await useModelStore.getState().deleteModel(model.id);
  } catch (e) {
    toastError(i18n.t("messages:failedToDeleteModel"), e);
  }
}

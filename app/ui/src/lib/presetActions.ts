import i18n from "@/i18n";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { usePresetStore } from "@/stores/presetStore";
import { toastError } from "./errors";
import type { ParameterPreset } from "./types";
import { dispatchShowSection } from "./windowEvents";

/**
 * Opens a new conversation that uses the preset and shows the chat view (the draft may already
 * have been the current conversation, so nothing else would bring the view back).
 */
export async function startChatWithPreset(preset: ParameterPreset): Promise<boolean> {
  try {
    const draft = await useConversationStore.getState().openDraftConversation();
    await useConversationSettingsStore.getState().setSelectedPresetId(draft.id, preset.id);
    dispatchShowSection("conversations");
    return true;
  } catch (e) {
    toastError(i18n.t("messages:failedToUsePreset"), e);
    return false;
  }
}

export async function setDefaultPreset(preset: ParameterPreset): Promise<void> {
  try {
    await usePresetStore.getState().setDefaultPreset(preset.id);
  } catch (e) {
    toastError(i18n.t("messages:failedToSetDefaultPreset"), e);
  }
}

/** Copies a preset with all its values under "{{name}} (Copy)", never as the default. */
export async function duplicatePreset(preset: ParameterPreset): Promise<ParameterPreset | null> {
  try {
    return await usePresetStore.getState().createPreset({
      name: i18n.t("sidebar:presetCopyName", { name: preset.name }),
      description: preset.description ?? null,
      temperature: preset.temperature ?? null,
      top_p: preset.top_p ?? null,
      max_tokens: preset.max_tokens ?? null,
      frequency_penalty: preset.frequency_penalty ?? null,
      presence_penalty: preset.presence_penalty ?? null,
      additional_params: preset.additional_params ?? null,
      is_default: false,
    });
  } catch (e) {
    toastError(i18n.t("messages:failedToDuplicatePreset"), e);
    return null;
  }
}

export async function deletePreset(preset: ParameterPreset): Promise<boolean> {
  try {
    await usePresetStore.getState().deletePreset(preset.id);
    return true;
  } catch (e) {
    toastError(i18n.t("messages:failedToDeletePreset"), e);
    return false;
  }
}

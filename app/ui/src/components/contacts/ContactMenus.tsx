// Menu entries that a contact offers in the sidebar list and on its own page alike.

import { DropdownMenu as DM } from "radix-ui";
import { useTranslation } from "react-i18next";
import { MenuItem } from "@/components/ui/menu";
import { deleteAssistant, removeModel } from "@/lib/contactActions";
import type { Assistant, Model } from "@/lib/types";
import { useProviderSettingsStore } from "@/stores/providerSettingsStore";
import type { Confirmation } from "./dialogs";

/** A model's menu: its provider's configuration, then removal once the user confirms. */
export function ModelMenuItems({ model, onConfirm }: { model: Model; onConfirm: (c: Confirmation) => void }) {
  const { t } = useTranslation();
  return (
    <>
      <MenuItem onSelect={() => useProviderSettingsStore.getState().openProviderSettings(model.provider_id)}>
        {t("common:configuration")}
      </MenuItem>
      <DM.Separator className="my-1 h-px bg-border" />
      <MenuItem
        destructive
        onSelect={() =>
          onConfirm({
            title: t("providers:removeModel"),
            body: t("providers:confirmRemoveModel", { name: `"${model.name}"` }),
            action: t("common:remove"),
            run: () => removeModel(model.id),
          })
        }
      >
        {t("common:remove")}
      </MenuItem>
    </>
  );
}

/** The last entries of an assistant's menu: a separator and deletion once the user confirms. */
export function DeleteAssistantItems({
  assistant,
  onConfirm,
}: {
  assistant: Assistant;
  onConfirm: (c: Confirmation) => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      <DM.Separator className="my-1 h-px bg-border" />
      <MenuItem
        destructive
        onSelect={() =>
          onConfirm({
            title: t("assistants:deleteAssistant"),
            // The fallback phrase is fixed English in every language, as the confirmations have it.
            body: t("assistants:confirmDelete", { name: assistant.name ? `"${assistant.name}"` : "this assistant" }),
            action: t("common:delete"),
            run: () => deleteAssistant(assistant),
          })
        }
      >
        {t("common:delete")}
      </MenuItem>
    </>
  );
}

import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "@/components/ui/dialog";
import type { CatalogEntry } from "@/lib/providerCatalog";
import { useProviderSettingsStore } from "@/stores/providerSettingsStore";
import { ProviderEditor } from "./ProviderEditor";

/** The provider editor on its own, opened from the sidebar, the contacts and the chat. */
export function ProviderSettingsDialog() {
  const { t } = useTranslation();
  const open = useProviderSettingsStore((s) => s.open);
  const initialProviderId = useProviderSettingsStore((s) => s.initialProviderId);
  const [heading, setHeading] = useState<{ entry: CatalogEntry; existing: boolean } | null>(null);
  const close = () => useProviderSettingsStore.getState().closeProviderSettings();
  const onHeading = useCallback((h: { entry: CatalogEntry; existing: boolean }) => setHeading(h), []);

  const name = heading?.entry.name ?? "";
  const title = heading
    ? `${heading.existing ? t("common:edit") : t("common:add")} ${name}`
    : t("providers:dialogTitle");
  const description = !heading
    ? t("providers:dialogDescription")
    : heading.existing
      ? t("providers:manageProviderDescription", { name })
      : heading.entry.isCustom
        ? t("providers:configureCustomEndpoint")
        : t("providers:configureApiSettings", { name });

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && close()}
      title={title}
      description={description}
      className="flex h-[80vh] max-w-4xl flex-col"
    >
      {open && <ProviderEditor initialProviderId={initialProviderId} onDone={close} onHeading={onHeading} />}
    </Dialog>
  );
}

// The offer to turn on sync, shown once inside onboarding or on its own. Until the sync screens
// can set up encryption here, the panel offers declining only, which is what it offers anyway
// when the cloud-drive folder is missing.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { invoke } from "@/lib/bridge";
import { errorMessage, toastError } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { useSyncStore } from "@/stores/syncStore";

export function SyncOfferPanel({ onDone }: { onDone(): void }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const decline = async () => {
    setBusy(true);
    try {
      await invoke("decline_sync_onboarding");
      void useSyncStore.getState().refreshInfo();
      onDone();
    } catch (e) {
      logger.error("[syncOffer] Failed to decline sync:", errorMessage(e));
      toastError(t("sync:errors.failed"), e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="grid gap-3" data-sync-offer>
      <p className="text-lg font-semibold">{t("sync:onboarding.title")}</p>
      <p className="text-sm text-muted-foreground">{t("sync:onboarding.description")}</p>
      <p className="text-sm">{t("sync:onboarding.explainer")}</p>
      <div className="flex justify-end">
        <Button variant="outline" disabled={busy} onClick={() => void decline()}>
          {t("sync:onboarding.decline")}
        </Button>
      </div>
    </div>
  );
}

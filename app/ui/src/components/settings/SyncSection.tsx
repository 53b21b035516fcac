// Settings › Sync: where this device stands with cloud sync, and the actions that change it.
import { RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { SyncOfferDialog } from "@/components/onboarding/SyncOfferDialog";
import { UnlockSyncDialog } from "@/components/layout/UnlockSyncDialog";
import { AlertConfirm } from "@/components/ui/alert-confirm";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { syncErrorText } from "@/lib/syncErrors";
import type { SyncNowResult } from "@/lib/types";
import { useSyncStore } from "@/stores/syncStore";

export function SyncSection() {
  const { t } = useTranslation();
  const info = useSyncStore((s) => s.info);
  const lockedEvent = useSyncStore((s) => s.lockedEvent);
  const [busy, setBusy] = useState(false);
  const [offerOpen, setOfferOpen] = useState(false);
  const [unlockOpen, setUnlockOpen] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);

  useEffect(() => {
    void useSyncStore.getState().refreshInfo();
  }, []);

  const enabled = Boolean(info?.enabled);
  const locked = enabled && (lockedEvent || Boolean(info?.needs_passphrase));
  const available = Boolean(info?.container_available);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } catch (e) {
      toast.error(syncErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const showPass = (result: SyncNowResult) => {
    if (result.enabled) {
      toast.success(t("sync:settings.syncNowDone", { action: result.action, rows: result.rows_merged }));
    } else {
      toast.info(t("sync:settings.statusDisabled"));
    }
  };

  const turnOn = () => {
    if (!info?.onboarded) {
      setOfferOpen(true);
      return;
    }
    void run(async () => {
      await useSyncStore.getState().enable();
      toast.success(t("sync:settings.statusEnabled"));
    });
  };

  const disable = (deleteCloudData: boolean) =>
    run(async () => {
      const message = await useSyncStore.getState().disable(deleteCloudData);
      toast.info(message);
      setConfirmDelete(false);
    });

  const heldBack = info?.held_back ?? [];
  const heldBackKind = (table: string) => {
    if (table === "users") return t("sync:settings.heldBackUser");
    if (table === "model_parameter_presets") return t("sync:settings.heldBackPreset");
    if (table === "skills") return t("sync:settings.heldBackSkill");
    return t("sync:settings.heldBackOther", { table });
  };

  let status = enabled ? t("sync:settings.statusEnabled") : t("sync:settings.statusDisabled");
  if (locked) status += ` ${t("sync:settings.statusLocked")}`;

  return (
    <div className="grid gap-4" data-sync-section>
      <div className="grid gap-1">
        <h3 className="text-base font-semibold">{t("sync:settings.title")}</h3>
        <p className="text-sm text-muted-foreground">{t("sync:settings.description")}</p>
      </div>
      <p className="text-sm" data-sync-status>
        {status}
      </p>
      {enabled && info?.last_pass_error && (
        <p className="text-sm text-destructive" data-sync-last-error>
          {t("sync:settings.lastErrorPrefix")} {info.last_pass_error}
        </p>
      )}
      {enabled && info?.set_aside_snapshot && (
        <p className="text-sm" data-sync-set-aside>
          {info.set_aside_snapshot}
        </p>
      )}
      {enabled && heldBack.length > 0 && (
        <div className="grid gap-1 text-sm" data-sync-held-back>
          <p>{t("sync:settings.heldBackTitle")}</p>
          <ul className="list-disc pl-5">
            {heldBack.map((row) => (
              <li key={`${row.table}:${row.row_id}`} title={row.detail}>
                {t("sync:settings.heldBackRow", {
                  kind: heldBackKind(row.table),
                  name: row.label,
                  reason:
                    row.reason === "name-taken"
                      ? t("sync:settings.heldBackNameTaken")
                      : t("sync:settings.heldBackConstraint"),
                })}
              </li>
            ))}
          </ul>
          <p className="text-muted-foreground">{t("sync:settings.heldBackHint")}</p>
        </div>
      )}
      {!enabled && info && !available && (
        <p className="text-sm text-muted-foreground">{t("sync:settings.icloudRequired")}</p>
      )}
      <div className="flex flex-wrap gap-2">
        {!enabled && available && (
          <Button disabled={busy} onClick={turnOn}>
            {t("sync:settings.enable")}
          </Button>
        )}
        {enabled && (
          <>
            <Button
              disabled={busy}
              onClick={() => void run(async () => showPass(await useSyncStore.getState().syncNow()))}
            >
              <RefreshCw className="size-4" />
              {t("sync:settings.syncNow")}
            </Button>
            <Tooltip content={t("sync:settings.forcePublishHint")}>
              <Button
                variant="outline"
                disabled={busy}
                onClick={() => void run(async () => showPass(await useSyncStore.getState().forcePublish()))}
              >
                {t("sync:settings.forcePublish")}
              </Button>
            </Tooltip>
            {locked && (
              <Button variant="outline" disabled={busy} onClick={() => setUnlockOpen(true)}>
                {t("sync:settings.unlock")}
              </Button>
            )}
            <Button variant="outline" disabled={busy} onClick={() => void disable(false)}>
              {t("sync:settings.stopPublishing")}
            </Button>
            <Button variant="destructive" disabled={busy} onClick={() => setConfirmDelete(true)}>
              {t("sync:settings.deleteCloudData")}
            </Button>
          </>
        )}
      </div>
      <AlertConfirm
        open={confirmDelete}
        title={t("sync:settings.deleteTitle")}
        description={t("sync:settings.deleteDescription")}
        confirmLabel={t("sync:settings.deleteConfirm")}
        destructive
        onConfirm={() => void disable(true)}
        onCancel={() => setConfirmDelete(false)}
      />
      <UnlockSyncDialog open={unlockOpen} onOpenChange={setUnlockOpen} />
      <SyncOfferDialog open={offerOpen} onDone={() => setOfferOpen(false)} marker="data-settings-sync-offer" />
    </div>
  );
}

import { useState } from "react";
import { Lock } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { useOpenedOnce } from "@/hooks/useOpenedOnce";
import { lazyScreen } from "@/lib/lazyScreen";
import { useSyncStore } from "@/stores/syncStore";

const UnlockSyncDialog = lazyScreen("sync unlock dialog", () =>
  import("./UnlockSyncDialog").then((m) => m.UnlockSyncDialog),
);

/** Shown while sync waits for its passphrase; everything else keeps working meanwhile. */
export function SyncLockedBanner() {
  const { t } = useTranslation();
  const locked = useSyncStore((s) => s.lockedEvent);
  const [open, setOpen] = useState(false);
  const dialogWanted = useOpenedOnce(open);
  if (!locked) return null;
  return (
    <>
      <div className="flex items-center gap-2 border-b border-warning/30 bg-warning/10 px-4 py-2 text-sm text-warning">
        <Lock className="size-4 shrink-0" />
        <span className="flex-1">{t("sync:locked.banner")}</span>
        <Button variant="outline" size="sm" onClick={() => setOpen(true)}>
          {t("sync:locked.action")}
        </Button>
      </div>
      {dialogWanted && <UnlockSyncDialog open={open} onOpenChange={setOpen} />}
    </>
  );
}

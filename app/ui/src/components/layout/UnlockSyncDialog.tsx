import { useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { syncErrorText } from "@/lib/syncErrors";
import { useSyncStore } from "@/stores/syncStore";

/** Asks for the sync passphrase and unlocks sync with it. */
export function UnlockSyncDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  const { t } = useTranslation();
  const [passphrase, setPassphrase] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async () => {
    if (!passphrase || busy) return;
    setBusy(true);
    setError(null);
    try {
      await useSyncStore.getState().unlock(passphrase);
      setPassphrase("");
      onOpenChange(false);
      toast.success(t("sync:locked.unlocked"));
    } catch (e) {
      setError(syncErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t("sync:locked.dialogTitle")}
      description={t("sync:locked.dialogDescription")}
    >
      <input
        type="password"
        value={passphrase}
        autoFocus
        placeholder={t("sync:locked.placeholder")}
        onChange={(e) => setPassphrase(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && passphrase) {
            e.preventDefault();
            void submit();
          }
        }}
        className="h-9 rounded-md border border-input bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
      />
      {error && <p className="text-sm text-destructive">{error}</p>}
      <div className="flex justify-end">
        <Button disabled={!passphrase || busy} onClick={() => void submit()}>
          {t("sync:locked.unlock")}
        </Button>
      </div>
    </Dialog>
  );
}

// The offer to turn on sync: inside onboarding, on its own at a later start, and from the Settings
// section. It joins a history that already exists in the cloud folder (without the passphrase when
// this device still holds the key, else with it), or sets up encryption for a new one. The generated
// passphrase lives only in this panel while it is open.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { syncErrorText } from "@/lib/syncErrors";
import { useSyncStore } from "@/stores/syncStore";

const inputClass =
  "h-9 rounded-md border border-input bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring";

export function SyncOfferPanel({ onDone }: { onDone(): void }) {
  const { t } = useTranslation();
  const info = useSyncStore((s) => s.info);
  const [busy, setBusy] = useState(false);
  const [passphrase, setPassphrase] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [joinPassphrase, setJoinPassphrase] = useState("");
  const [joinError, setJoinError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  const available = Boolean(info?.container_available);
  const groupExists = Boolean(info?.group_exists);

  // An existing history is joined silently when this device still holds its key; otherwise the
  // join view asks for the passphrase (the failure of the silent attempt is not an error to show).
  const joining = available && groupExists && passphrase === null;
  const joinTried = useRef(false);
  useEffect(() => {
    if (!joining || joinTried.current) return;
    joinTried.current = true;
    void useSyncStore
      .getState()
      .tryJoin()
      .then(() => {
        toast.success(t("sync:onboarding.joined"));
        onDone();
      })
      .catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one attempt per panel
  }, [joining]);

  const run = async (body: () => Promise<void>) => {
    setBusy(true);
    try {
      await body();
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const decline = () =>
    run(async () => {
      try {
        await useSyncStore.getState().declineOnboarding();
      } catch (e) {
        logger.error("Failed to decline sync onboarding:", errorMessage(e));
        return;
      }
      onDone();
    });

  const begin = () =>
    run(async () => {
      try {
        setPassphrase(await useSyncStore.getState().startOnboarding());
      } catch (e) {
        logger.error("Failed to generate sync passphrase:", errorMessage(e));
        toast.error(t("sync:onboarding.error"));
      }
    });

  const enable = () =>
    run(async () => {
      if (passphrase === null) return;
      try {
        await useSyncStore.getState().completeOnboarding(passphrase);
      } catch (e) {
        logger.error("Failed to enable sync:", errorMessage(e));
        toast.error(syncErrorText(e));
        return;
      }
      toast.success(t("sync:onboarding.enabled"));
      onDone();
    });

  const join = () =>
    run(async () => {
      if (!joinPassphrase) return;
      setJoinError(null);
      try {
        await useSyncStore.getState().unlock(joinPassphrase);
      } catch (e) {
        setJoinError(syncErrorText(e));
        return;
      }
      toast.success(t("sync:locked.unlocked"));
      onDone();
    });

  const copy = async () => {
    if (passphrase === null) return;
    try {
      await navigator.clipboard.writeText(passphrase);
      toast.success(t("sync:onboarding.copied"));
    } catch (e) {
      logger.error("Failed to copy the sync passphrase:", errorMessage(e));
    }
  };

  let body;
  if (!available) {
    body = (
      <>
        <p className="text-sm">{t("sync:onboarding.unavailable")}</p>
        <p className="text-sm text-muted-foreground">{t("sync:onboarding.unavailableSettings")}</p>
      </>
    );
  } else if (joining) {
    body = (
      <div className="grid gap-2" data-sync-join>
        <p className="text-sm">{t("sync:onboarding.joinExplainer")}</p>
        <input
          type="password"
          value={joinPassphrase}
          autoFocus
          placeholder={t("sync:locked.placeholder")}
          onChange={(e) => setJoinPassphrase(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && joinPassphrase && !busy) {
              e.preventDefault();
              void join();
            }
          }}
          className={inputClass}
          data-sync-join-passphrase
        />
        {joinError && <p className="text-sm text-destructive">{joinError}</p>}
        <div className="flex justify-end">
          <Button disabled={!joinPassphrase || busy} onClick={() => void join()}>
            {t("sync:onboarding.join")}
          </Button>
        </div>
      </div>
    );
  } else if (passphrase === null) {
    body = (
      <>
        <p className="text-sm">{t("sync:onboarding.explainer")}</p>
        <ul className="list-disc space-y-1 pl-5 text-sm text-muted-foreground">
          <li>{t("sync:onboarding.pointEncrypted")}</li>
          <li>{t("sync:onboarding.pointOffDevice")}</li>
        </ul>
        <div className="flex justify-end">
          <Button disabled={busy} onClick={() => void begin()}>
            {t("sync:onboarding.begin")}
          </Button>
        </div>
      </>
    );
  } else {
    body = (
      <div className="grid gap-2">
        <p className="font-medium">{t("sync:onboarding.passphraseTitle")}</p>
        <p className="text-sm text-muted-foreground">{t("sync:onboarding.passphraseGuidance")}</p>
        <div className="flex items-start gap-2 rounded-md border bg-muted/40 p-3">
          <code className="flex-1 font-mono text-sm break-words select-all" data-sync-passphrase>
            {passphrase}
          </code>
          <Button variant="outline" size="sm" onClick={() => void copy()}>
            {t("sync:onboarding.copy")}
          </Button>
        </div>
        <label className="flex items-center gap-2 text-sm">
          <input
            type="checkbox"
            checked={saved}
            onChange={(e) => setSaved(e.target.checked)}
            data-sync-passphrase-saved
          />
          {t("sync:onboarding.confirmSaved")}
        </label>
        <p className="text-sm text-muted-foreground">{t("sync:onboarding.recoveryEducation")}</p>
        <div className="flex justify-end">
          <Button disabled={!saved || busy} onClick={() => void enable()}>
            {t("sync:onboarding.enable")}
          </Button>
        </div>
      </div>
    );
  }

  return (
    <div className="grid gap-3" data-sync-offer>
      <p className="text-lg font-semibold">{t("sync:onboarding.title")}</p>
      <p className="text-sm text-muted-foreground">{t("sync:onboarding.description")}</p>
      {body}
      <div className="flex justify-end">
        <Button variant="outline" disabled={busy} onClick={() => void decline()}>
          {t("sync:onboarding.decline")}
        </Button>
      </div>
    </div>
  );
}

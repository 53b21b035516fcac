// The first-run dialog: make sure the user ends up with a usable model, then offer sync once. And
// the same sync offer on its own at later starts, while the core still asks for it.

import { CheckCircle2, Plug, X } from "lucide-react";
import { Dialog as D, VisuallyHidden } from "radix-ui";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { MorphSpinner } from "@/components/ui/morph-spinner";
import { errorMessage, toastError } from "@/lib/errors";
import { logger } from "@/lib/logger";
import {
  afterProviderDialog,
  checkOnboarding,
  finishOnboarding,
  localModels,
  logOnboardingFailure,
  useOnboardingStore,
} from "@/stores/onboardingStore";
import { useModelStore } from "@/stores/modelStore";
import { useProviderSettingsStore } from "@/stores/providerSettingsStore";
import { useSyncStore } from "@/stores/syncStore";
import { SyncOfferDialog } from "./SyncOfferDialog";
import { SyncOfferPanel } from "./SyncOfferPanel";

// The hidden description for assistive technology is fixed English in every language.
const WELCOME_DESCRIPTION = "Set up an AI provider to get started";

function useFinish() {
  const { t } = useTranslation();
  return (run: () => Promise<void>) =>
    run().catch((e) => {
      logOnboardingFailure(e);
      toastError(t("common:error"), e);
    });
}

export function OnboardingDialog() {
  const { t } = useTranslation();
  const step = useOnboardingStore((s) => s.step);
  const isOpen = useOnboardingStore((s) => s.isDialogOpen);
  const providersOpen = useProviderSettingsStore((s) => s.open);
  const waitingForProvider = useRef(false);
  const hasModel = useModelStore((s) => s.models.some((m) => !m.is_deleted));
  const finish = useFinish();
  const open = isOpen && step !== "complete";

  // A model that arrives while the dialog asks for one (loaded late, or added outside the dialog)
  // ends the wait as the provider dialog would.
  useEffect(() => {
    if (open && step === "no-provider" && hasModel && !waitingForProvider.current) void finish(finishOnboarding);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, step, hasModel]);

  useEffect(() => {
    if (open && step === "checking") void finish(checkOnboarding);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the check runs on entering the step
  }, [open, step]);

  // The provider dialog opened from here: when it closes, see whether a model exists now.
  useEffect(() => {
    if (providersOpen || !waitingForProvider.current) return;
    waitingForProvider.current = false;
    void finish(afterProviderDialog);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [providersOpen]);
  const connect = () => {
    waitingForProvider.current = true;
    useProviderSettingsStore.getState().openProviderSettings();
  };

  const done = () => {
    useOnboardingStore.getState().setStep("complete");
    useOnboardingStore.getState().setDialogOpen(false);
  };

  let body: ReactNode;
  if (step === "checking") {
    body = (
      <div className="flex flex-col items-center gap-3 py-6 text-center">
        <MorphSpinner size={24} />
        <p className="font-medium">{t("onboarding:settingUp")}</p>
        <p className="text-sm text-muted-foreground">{t("onboarding:checkingForModels")}</p>
      </div>
    );
  } else if (step === "no-provider") {
    body = (
      <div className="flex flex-col items-center gap-3 py-4 text-center">
        <Plug className="size-10 text-muted-foreground" />
        <p className="text-lg font-semibold">{t("onboarding:setupProvider")}</p>
        <p className="text-sm text-muted-foreground">{t("onboarding:configureProviderDesc")}</p>
        <Button onClick={connect} data-onboarding-connect>
          {t("onboarding:configureProvider")}
        </Button>
      </div>
    );
  } else if (step === "local-ready") {
    body = (
      <div className="flex flex-col items-center gap-3 py-4 text-center">
        <CheckCircle2 className="size-10 text-green-600" />
        <p className="text-lg font-semibold">{t("onboarding:ollamaReady")}</p>
        <p className="text-sm text-muted-foreground">
          {t("onboarding:ollamaFoundModels", { count: localModels().length })}
        </p>
        <div className="flex gap-2">
          <Button onClick={() => void finish(finishOnboarding)}>{t("onboarding:continue")}</Button>
          <Button variant="outline" onClick={connect}>
            {t("onboarding:addMoreProviders")}
          </Button>
        </div>
      </div>
    );
  } else {
    body = <SyncOfferPanel onDone={done} />;
  }

  return (
    <D.Root
      open={open}
      onOpenChange={(o) => {
        if (o) return;
        // Closing the sync offer answers it as "Not now" does: it is not made again at a later start.
        if (step === "sync") {
          void useSyncStore
            .getState()
            .declineOnboarding()
            .catch((e) => logger.error("Failed to decline sync onboarding:", errorMessage(e)));
        }
        useOnboardingStore.getState().setDialogOpen(false);
      }}
    >
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-50 bg-overlay" />
        <D.Content
          className="fixed top-1/2 left-1/2 z-50 grid w-full max-w-md -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg"
          data-onboarding-dialog
          data-onboarding-step={step}
          aria-describedby={step === "sync" ? undefined : "onboarding-description"}
        >
          <VisuallyHidden.Root>
            <D.Title>{step === "sync" ? t("sync:onboarding.title") : t("onboarding:welcome")}</D.Title>
            {step !== "sync" && <D.Description id="onboarding-description">{WELCOME_DESCRIPTION}</D.Description>}
          </VisuallyHidden.Root>
          {body}
          {step !== "sync" && (
            <D.Close className="absolute top-4 right-4 rounded-sm opacity-70 hover:opacity-100" aria-label={t("close")}>
              <X className="size-4" />
            </D.Close>
          )}
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}

/** The sync offer on its own, while the core still asks for it and the first-run flow does not show it. */
export function StandaloneSyncOffer() {
  const needsOffer = useSyncStore((s) => Boolean(s.info?.needs_onboarding));
  const flowOwns = useOnboardingStore((s) => s.flowOwnsSyncOffer);
  const [answered, setAnswered] = useState(false);
  return (
    <SyncOfferDialog
      open={needsOffer && !flowOwns && !answered}
      onDone={() => setAnswered(true)}
      marker="data-standalone-sync-offer"
    />
  );
}

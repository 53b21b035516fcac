// The sync offer in a dialog of its own, at a later start and from the Settings section. Escape
// answers it as "Not now" does (the offer is then not made again); clicks outside are ignored.

import { Dialog as D, VisuallyHidden } from "radix-ui";
import { useTranslation } from "react-i18next";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { useSyncStore } from "@/stores/syncStore";
import { SyncOfferPanel } from "./SyncOfferPanel";

export function SyncOfferDialog({
  open,
  onDone,
  marker,
}: {
  open: boolean;
  onDone(): void;
  /** The data attribute that tells where this offer was opened from. */
  marker: "data-standalone-sync-offer" | "data-settings-sync-offer";
}) {
  const { t } = useTranslation();
  const dismiss = () =>
    void useSyncStore
      .getState()
      .declineOnboarding()
      .then(onDone, (e) => logger.error("Failed to decline sync onboarding:", errorMessage(e)));
  return (
    <D.Root open={open}>
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-50 bg-overlay" />
        <D.Content
          className="fixed top-1/2 left-1/2 z-50 grid w-full max-w-md -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg"
          onEscapeKeyDown={(e) => {
            e.preventDefault();
            dismiss();
          }}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          aria-describedby={undefined}
          {...{ [marker]: true }}
        >
          <VisuallyHidden.Root>
            <D.Title>{t("sync:onboarding.title")}</D.Title>
          </VisuallyHidden.Root>
          <SyncOfferPanel onDone={onDone} />
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}

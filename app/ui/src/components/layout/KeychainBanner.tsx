import { useState } from "react";
import { TriangleAlert, X } from "lucide-react";
import { useTranslation } from "react-i18next";

/** Warns that API keys will not survive a restart; dismissal lasts until the program restarts. */
export function KeychainBanner({ keychainAvailable }: { keychainAvailable: boolean }) {
  const { t } = useTranslation();
  const [dismissed, setDismissed] = useState(false);
  if (keychainAvailable || dismissed) return null;
  return (
    <div
      role="alert"
      className="flex items-center gap-2 border-b border-warning/30 bg-warning/10 px-4 py-2 text-sm text-warning"
    >
      <TriangleAlert className="size-4 shrink-0" />
      <span className="flex-1">{t("keychainWarning")}</span>
      <button
        type="button"
        aria-label="Dismiss warning"
        onClick={() => setDismissed(true)}
        className="rounded-sm p-1 opacity-70 hover:opacity-100"
      >
        <X className="size-4" />
      </button>
    </div>
  );
}

// Pieces that the tools and the skills dialogs share: the notice for a model without tool calls and
// the way back to the global choice.

import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { differsFromGlobal } from "@/lib/chat/conversationOptions";

export function ToolsUnsupportedBanner({ text }: { text: string }) {
  return <p className="rounded-md border border-amber-500/50 bg-amber-500/10 px-3 py-2 text-xs">{text}</p>;
}

/** Shown only while this conversation's choice differs from the global one. */
export function ResetToGlobalButton({
  enabled,
  globalIds,
  onReset,
}: {
  enabled: string[];
  globalIds: string[];
  onReset(): void;
}) {
  const { t } = useTranslation();
  if (!differsFromGlobal(enabled, globalIds)) return null;
  return (
    <Button variant="outline" className="self-start" onClick={onReset}>
      {t("chat:resetToGlobalSettings")}
    </Button>
  );
}

import { useTranslation } from "react-i18next";
import type { SectionId } from "@/components/sidebar/sections";
import { useConversationStore } from "@/stores/conversationStore";

/** The section's main view; the chat view is the default. */
export function MainPane({ section }: { section: SectionId }) {
  const { t } = useTranslation();
  const hasModel = useConversationStore((s) => Boolean(s.selectedModel || s.selectedAssistant));
  if (section === "translation") {
    return (
      <main className="flex min-h-0 flex-1 items-center justify-center" data-testid="main-pane" data-view="translation">
        <h2 className="text-lg font-medium text-muted-foreground">{t("sidebar:translation")}</h2>
      </main>
    );
  }
  return (
    <main
      className="flex min-h-0 flex-1 flex-col items-center justify-center gap-2 p-6"
      data-testid="main-pane"
      data-view="chat"
    >
      <h2 className="text-2xl font-semibold">{hasModel ? t("chat:welcome.title") : t("chat:welcome.noModelTitle")}</h2>
      <p className="max-w-md text-center text-sm text-muted-foreground">
        {hasModel ? t("chat:welcome.subtitle") : t("chat:welcome.noModelBody")}
      </p>
    </main>
  );
}

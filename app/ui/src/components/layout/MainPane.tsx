import { useTranslation } from "react-i18next";
import type { SectionId } from "@/components/sidebar/sections";
import { ChatView } from "@/components/chat/ChatView";

/** The section's main view; the chat view is the default. */
export function MainPane({ section }: { section: SectionId }) {
  const { t } = useTranslation();
  if (section === "translation") {
    return (
      <main className="flex min-h-0 flex-1 items-center justify-center" data-testid="main-pane" data-view="translation">
        <h2 className="text-lg font-medium text-muted-foreground">{t("sidebar:translation")}</h2>
      </main>
    );
  }
  return (
    <main className="flex min-h-0 flex-1 flex-col" data-testid="main-pane" data-view="chat">
      <ChatView />
    </main>
  );
}

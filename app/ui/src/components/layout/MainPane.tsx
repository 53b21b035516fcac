import { useTranslation } from "react-i18next";
import type { SectionId } from "@/components/sidebar/sections";
import { ChatView } from "@/components/chat/ChatView";
import { SkillDetail } from "@/components/skills/SkillDetail";
import { useSkillStore } from "@/stores/skillStore";

/** The section's main view; the chat view is the default. */
export function MainPane({ section }: { section: SectionId }) {
  const { t } = useTranslation();
  const skillSelected = useSkillStore((s) => s.selectedSkillId !== null);
  if (section === "library" && skillSelected) {
    return (
      <main className="flex min-h-0 flex-1 flex-col" data-testid="main-pane" data-view="skill">
        <SkillDetail />
      </main>
    );
  }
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

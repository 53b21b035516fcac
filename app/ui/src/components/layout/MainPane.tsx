import { useTranslation } from "react-i18next";
import type { SectionId } from "@/components/sidebar/sections";
import { ChatView } from "@/components/chat/ChatView";
import { PromptDetail } from "@/components/library/PromptDetail";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { usePromptStore } from "@/stores/promptStore";

/** The section's main view; the chat view is the default. */
export function MainPane({ section, onSectionChange }: { section: SectionId; onSectionChange(s: SectionId): void }) {
  const { t } = useTranslation();
  const selectedPromptId = useLibraryViewStore((s) => s.selectedPromptId);
  const prompt = usePromptStore((s) => s.prompts.find((p) => p.id === selectedPromptId));
  if (section === "translation") {
    return (
      <main className="flex min-h-0 flex-1 items-center justify-center" data-testid="main-pane" data-view="translation">
        <h2 className="text-lg font-medium text-muted-foreground">{t("sidebar:translation")}</h2>
      </main>
    );
  }
  if (section === "library" && prompt) {
    return (
      <main className="flex min-h-0 flex-1 flex-col" data-testid="main-pane" data-view="prompt">
        <PromptDetail prompt={prompt} onLeave={() => onSectionChange("conversations")} />
      </main>
    );
  }
  return (
    <main className="flex min-h-0 flex-1 flex-col" data-testid="main-pane" data-view="chat">
      <ChatView />
    </main>
  );
}

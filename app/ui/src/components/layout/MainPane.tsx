import { memo } from "react";
import type { SectionId } from "@/components/sidebar/sections";
import { ChatView } from "@/components/chat/ChatView";
import { useResolvedContact } from "@/components/contacts/useResolvedContact";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { usePresetStore } from "@/stores/presetStore";
import { usePromptStore } from "@/stores/promptStore";
import { useSkillStore } from "@/stores/skillStore";
import { ContactDetail, PresetDetail, PromptDetail, SkillDetail, TranslationView } from "./sectionScreens";

// The chat view reads its stores itself: a change of section must not draw it again.
const ChatViewPane = memo(ChatView);

/** The section's main view; the chat view is the default. */
export function MainPane({ section, onSectionChange }: { section: SectionId; onSectionChange(s: SectionId): void }) {
  const contact = useResolvedContact();
  const selectedPromptId = useLibraryViewStore((s) => s.selectedPromptId);
  const prompt = usePromptStore((s) => s.prompts.find((p) => p.id === selectedPromptId));
  const selectedPresetId = useLibraryViewStore((s) => s.selectedPresetId);
  const preset = usePresetStore((s) => s.presets.find((p) => p.id === selectedPresetId));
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
      <main className="flex min-h-0 flex-1 flex-col" data-testid="main-pane" data-view="translation">
        <TranslationView />
      </main>
    );
  }
  if (section === "contacts" && contact) {
    return (
      <main className="flex min-h-0 flex-1 flex-col" data-testid="main-pane" data-view="contact">
        <ContactDetail />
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
  if (section === "library" && preset) {
    return (
      <main className="flex min-h-0 flex-1 flex-col" data-testid="main-pane" data-view="preset">
        <PresetDetail preset={preset} />
      </main>
    );
  }
  return (
    <main className="flex min-h-0 flex-1 flex-col" data-testid="main-pane" data-view="chat">
      <ChatViewPane />
    </main>
  );
}

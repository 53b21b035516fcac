import { PanelLeft, SquarePen } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { useSidebar } from "@/components/ui/sidebar";
import { Tooltip } from "@/components/ui/tooltip";
import type { SectionId } from "@/components/sidebar/sections";
import type { TranslationKey } from "@/i18n";
import { isMacLike, newConversationShortcutLabel } from "@/lib/shortcuts";
import { useConversationStore } from "@/stores/conversationStore";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { usePresetStore } from "@/stores/presetStore";
import { usePromptStore } from "@/stores/promptStore";

export function headerTitleKey(section: SectionId, conversation: { title: string } | null): TranslationKey | null {
  if (section === "translation") return "sidebar:translation";
  if (!conversation) return "chat:selectConversation";
  return conversation.title ? null : "chat:newConversation";
}

export function Header({ section, onNewConversation }: { section: SectionId; onNewConversation(): void }) {
  const { t } = useTranslation();
  const { open, isMobile, toggleSidebar } = useSidebar();
  const conversation = useConversationStore((s) => s.currentConversation);
  const collapsed = isMobile || !open;
  const key = headerTitleKey(section, conversation);
  const selectedPromptId = useLibraryViewStore((s) => s.selectedPromptId);
  const prompt = usePromptStore((s) => s.prompts.find((p) => p.id === selectedPromptId));
  const selectedPresetId = useLibraryViewStore((s) => s.selectedPresetId);
  const preset = usePresetStore((s) => s.presets.find((p) => p.id === selectedPresetId));
  // The library's pages are named after their item, as the main pane shows them.
  const page = section === "library" ? (prompt ?? preset) : undefined;
  const title = page ? page.name : key ? t(key) : conversation!.title;
  const newLabel = t("sidebar:newConversation");

  // In the translation section the view has its own heading; the header only helps on narrow windows.
  if (section === "translation" && !isMobile) return null;

  return (
    <header className="flex h-12 shrink-0 items-center gap-2 border-b px-3">
      <Button variant="ghost" size="icon" aria-label="Toggle Sidebar" onClick={toggleSidebar}>
        <PanelLeft className="size-4" />
      </Button>
      {section !== "translation" && collapsed && (
        <Tooltip content={`${newLabel} (${newConversationShortcutLabel(isMacLike())})`}>
          <Button variant="ghost" size="icon" aria-label={newLabel} onClick={onNewConversation}>
            <SquarePen className="size-4" />
          </Button>
        </Tooltip>
      )}
      <div className="mx-1 h-4 w-px bg-border" />
      <h1 className="truncate text-sm font-medium" data-testid="header-title">
        {title}
      </h1>
    </header>
  );
}

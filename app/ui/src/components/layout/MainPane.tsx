import type { SectionId } from "@/components/sidebar/sections";
import { ChatView } from "@/components/chat/ChatView";
import { TranslationView } from "@/components/translation/TranslationView";

/** The section's main view; the chat view is the default. */
export function MainPane({ section }: { section: SectionId }) {
  if (section === "translation") {
    return (
      <main className="flex min-h-0 flex-1 flex-col" data-testid="main-pane" data-view="translation">
        <TranslationView />
      </main>
    );
  }
  return (
    <main className="flex min-h-0 flex-1 flex-col" data-testid="main-pane" data-view="chat">
      <ChatView />
    </main>
  );
}

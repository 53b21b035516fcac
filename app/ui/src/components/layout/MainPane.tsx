import type { SectionId } from "@/components/sidebar/sections";
import { ChatView } from "@/components/chat/ChatView";
import { TranslationView } from "@/components/translation/TranslationView";
import { ContactDetail, useResolvedContact } from "@/components/contacts/ContactDetail";

/** The section's main view; the chat view is the default. */
export function MainPane({ section }: { section: SectionId }) {
  const contact = useResolvedContact();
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
  return (
    <main className="flex min-h-0 flex-1 flex-col" data-testid="main-pane" data-view="chat">
      <ChatView />
    </main>
  );
}

import { useCallback, useEffect, useRef, useState } from "react";
import { AppSidebar } from "@/components/sidebar/AppSidebar";
import type { SectionId } from "@/components/sidebar/sections";
import { SidebarProvider, useSidebar } from "@/components/ui/sidebar";
import { useOpenedOnce } from "@/hooks/useOpenedOnce";
import { lazyScreen } from "@/lib/lazyScreen";
import { startNewConversation } from "@/lib/newConversation";
import { SHOW_SECTION_EVENT } from "@/lib/windowEvents";
import { isHistorySearchShortcut, isMacLike, isModalDialogOpen, isNewConversationShortcut } from "@/lib/shortcuts";
import { useConversationStore } from "@/stores/conversationStore";
import { useHistorySearchStore } from "@/stores/historySearchStore";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { useProviderSettingsStore } from "@/stores/providerSettingsStore";
import { AskUserDialog } from "@/components/dialogs/AskUserDialog";
import { McpElicitationDialog } from "@/components/dialogs/McpElicitationDialog";
import { OnboardingDialog, StandaloneSyncOffer } from "@/components/onboarding/OnboardingDialog";
import { PermissionApprovalDialog } from "@/components/dialogs/PermissionApprovalDialog";
import { Header } from "./Header";
import { KeychainBanner } from "./KeychainBanner";
import { MainPane } from "./MainPane";
import { SyncLockedBanner } from "./SyncLockedBanner";

// Dialogs the ready layout does not show: their code is fetched when they are first opened.
const SettingsDialog = lazyScreen("settings dialog", () =>
  import("@/components/settings/SettingsDialog").then((m) => m.SettingsDialog),
);
const ProviderSettingsDialog = lazyScreen("provider settings", () =>
  import("@/components/settings/ProviderSettingsDialog").then((m) => m.ProviderSettingsDialog),
);
const AssistantEditorHost = lazyScreen("assistant editor", () =>
  import("@/components/library/AssistantEditor").then((m) => m.AssistantEditorHost),
);
const PromptDialogHost = lazyScreen("prompt editor", () =>
  import("@/components/library/PromptDialog").then((m) => m.PromptDialogHost),
);
const HistorySearchDialog = lazyScreen("history search", () =>
  import("@/components/search/HistorySearchDialog").then((m) => m.HistorySearchDialog),
);

/**
 * Fetches the settings dialogs' code ahead of their first opening, which otherwise waited for the
 * chunk to be fetched and evaluated on the click.
 */
export async function preloadLayoutDialogs(): Promise<void> {
  await Promise.all([SettingsDialog.preload(), ProviderSettingsDialog.preload()]);
}

/** Sections that give way to the conversations when another conversation becomes current. */
const LEAVES_ON_CONVERSATION_CHANGE: SectionId[] = ["translation", "contacts", "library"];

export function AppLayout({ keychainAvailable }: { keychainAvailable: boolean }) {
  return (
    <SidebarProvider defaultOpen={false} style={{ "--sidebar-width": "350px" } as React.CSSProperties}>
      <LayoutBody keychainAvailable={keychainAvailable} />
    </SidebarProvider>
  );
}

function LayoutBody({ keychainAvailable }: { keychainAvailable: boolean }) {
  const [section, setSection] = useState<SectionId>("conversations");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const { setOpen, setOpenMobile } = useSidebar();
  const settingsWanted = useOpenedOnce(settingsOpen);
  const searchWanted = useOpenedOnce(useHistorySearchStore((s) => s.isOpen));
  const providersWanted = useOpenedOnce(useProviderSettingsStore((s) => s.open));
  const assistantEditorWanted = useOpenedOnce(useLibraryViewStore((s) => s.assistantEditing !== null));
  const promptEditorWanted = useOpenedOnce(useLibraryViewStore((s) => s.promptEditing !== null));

  const newConversation = useCallback(() => {
    void startNewConversation();
    setSection("conversations");
  }, []);

  const onSectionClick = useCallback(
    (id: SectionId) => {
      if (id === "settings") {
        setSettingsOpen(true);
        return;
      }
      setSection(id);
      setOpen(id !== "translation");
      setOpenMobile(false);
    },
    [setOpen, setOpenMobile],
  );

  // Other parts of the page ask for a section (the contacts, once a chat with a contact started).
  useEffect(() => {
    const onShow = (e: Event) => onSectionClick((e as CustomEvent<SectionId>).detail);
    window.addEventListener(SHOW_SECTION_EVENT, onShow);
    return () => window.removeEventListener(SHOW_SECTION_EVENT, onShow);
  }, [onSectionClick]);

  // Whatever makes another conversation current, the conversation view comes back.
  const currentId = useConversationStore((s) => s.currentConversation?.id ?? null);
  const previousId = useRef(currentId);
  useEffect(() => {
    if (previousId.current !== currentId && currentId !== null) {
      setSection((s) => (LEAVES_ON_CONVERSATION_CHANGE.includes(s) ? "conversations" : s));
    }
    previousId.current = currentId;
  }, [currentId]);

  useEffect(() => {
    const mac = isMacLike();
    const onKey = (e: KeyboardEvent) => {
      if (isHistorySearchShortcut(e)) {
        e.preventDefault();
        useHistorySearchStore.getState().toggle();
      } else if (isNewConversationShortcut(e, mac)) {
        e.preventDefault();
        if (!isModalDialogOpen()) newConversation();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [newConversation]);

  return (
    <>
      <AppSidebar section={section} onSectionClick={onSectionClick} onNewConversation={newConversation} />
      <div className="flex h-screen min-w-0 flex-1 flex-col overflow-hidden">
        <Header section={section} onNewConversation={newConversation} />
        <SyncLockedBanner />
        <KeychainBanner keychainAvailable={keychainAvailable} />
        <MainPane section={section} onSectionChange={setSection} />
      </div>
      {searchWanted && <HistorySearchDialog />}
      <PermissionApprovalDialog />
      <AskUserDialog />
      <McpElicitationDialog />
      <OnboardingDialog />
      <StandaloneSyncOffer />
      {providersWanted && <ProviderSettingsDialog />}
      {assistantEditorWanted && <AssistantEditorHost />}
      {promptEditorWanted && <PromptDialogHost />}
      {settingsWanted && <SettingsDialog open={settingsOpen} onOpenChange={setSettingsOpen} />}
    </>
  );
}

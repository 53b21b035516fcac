import { useEffect, useRef, useState } from "react";
import { Filter, Plus, Search, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import type { TranslationKey } from "@/i18n";
import { isMacLike, newConversationShortcutLabel } from "@/lib/shortcuts";
import { cn } from "@/lib/utils";
import { useHistorySearchStore } from "@/stores/historySearchStore";
import { useProviderSettingsStore } from "@/stores/providerSettingsStore";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { useContactsStore } from "@/stores/contactsStore";
import { useSkillStore } from "@/stores/skillStore";
import {
  ContactList,
  PresetDialog,
  PresetList,
  PromptList,
  SkillEditorDialog,
  SkillList,
} from "@/components/layout/sectionScreens";
import { useOpenedOnce } from "@/hooks/useOpenedOnce";
import { ConversationList } from "./ConversationList";
import {
  CONTACTS_TABS,
  LIBRARY_TABS,
  panelSearchKind,
  SECTIONS,
  TAB_LABELS,
  type ContactsTab,
  type LibraryTab,
  type SectionId,
} from "./sections";

const FILTER_PLACEHOLDER: Partial<Record<ContactsTab | LibraryTab, TranslationKey>> = {
  models: "sidebar:filterPlaceholders.models",
  assistants: "sidebar:filterPlaceholders.assistants",
  prompts: "sidebar:filterPlaceholders.prompts",
  skills: "sidebar:filterPlaceholders.skills",
};

export interface SidebarPanelProps {
  section: SectionId;
  onNewConversation(): void;
}

/** The active section's title, search, list and footer action beside the rail. */
export function SidebarPanel({ section, onNewConversation }: SidebarPanelProps) {
  const { t } = useTranslation();
  const contactsTab = useContactsStore((s) => s.activeTab);
  const setContactsTab = useContactsStore((s) => s.setActiveTab);
  const [libraryTab, setLibraryTab] = useState<LibraryTab>("prompts");
  const [filterOpen, setFilterOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const presetEditing = useLibraryViewStore((s) => s.presetEditing);
  const [creatingSkill, setCreatingSkill] = useState(false);
  // The editors are fetched and mounted the first time they open.
  const skillEditorWanted = useOpenedOnce(creatingSkill);
  const presetEditorWanted = useOpenedOnce(presetEditing !== null);
  const filterRef = useRef<HTMLInputElement>(null);

  const tab = section === "contacts" ? contactsTab : section === "library" ? libraryTab : null;
  const searchKind = panelSearchKind(section, tab);
  const placeholderKey = tab && FILTER_PLACEHOLDER[tab];

  // Any change of section or tab closes the filter and clears its text, in the same render.
  const filterScope = `${section}/${tab}`;
  const [shownScope, setShownScope] = useState(filterScope);
  if (shownScope !== filterScope) {
    setShownScope(filterScope);
    setFilterOpen(false);
    setFilter("");
  }

  useEffect(() => {
    if (filterOpen) filterRef.current?.focus();
  }, [filterOpen]);

  // The skill list is scanned the first time the library opens; its detail page only shows on its tab.
  useEffect(() => {
    if (section === "library") void useSkillStore.getState().ensureLoaded();
    if (section !== "library" || libraryTab !== "skills") useSkillStore.getState().selectSkill(null);
  }, [section, libraryTab]);

  const closeFilter = () => {
    setFilterOpen(false);
    setFilter("");
  };

  const title = t(SECTIONS.find((s) => s.id === section)!.titleKey);
  const shortcut = newConversationShortcutLabel(isMacLike());

  return (
    <div className="flex min-w-0 flex-1 flex-col bg-sidebar text-sidebar-foreground" data-testid="sidebar-panel">
      <div className="flex h-12 items-center justify-between gap-2 border-b border-sidebar-border px-3">
        <h2 className="truncate text-sm font-semibold">{title}</h2>
        {searchKind === "history" && (
          <Tooltip content={t("sidebar:searchChatHistory")}>
            <Button
              variant="ghost"
              size="icon"
              aria-label={t("sidebar:searchChatHistory")}
              onClick={() => useHistorySearchStore.getState().setOpen(true)}
            >
              <Search className="size-4" />
            </Button>
          </Tooltip>
        )}
        {searchKind === "filter" && (
          <Tooltip content={t("sidebar:filterList")}>
            <Button
              variant="ghost"
              size="icon"
              aria-label={t("sidebar:filterList")}
              aria-pressed={filterOpen}
              className={cn(filterOpen && "bg-sidebar-accent")}
              onClick={() => (filterOpen ? closeFilter() : setFilterOpen(true))}
            >
              <Filter className="size-4" />
            </Button>
          </Tooltip>
        )}
      </div>

      {section === "contacts" && (
        <TabRow<ContactsTab>
          tabs={CONTACTS_TABS}
          active={contactsTab}
          onChange={setContactsTab}
          label={(k) => t(TAB_LABELS[k])}
        />
      )}
      {section === "library" && (
        <TabRow<LibraryTab>
          tabs={LIBRARY_TABS}
          active={libraryTab}
          onChange={(next) => {
            setLibraryTab(next);
            // The prompt and preset pages belong to their tabs.
            if (next !== "prompts") useLibraryViewStore.getState().selectPrompt(null);
            if (next !== "presets") useLibraryViewStore.getState().selectPreset(null);
          }}
          label={(k) => t(TAB_LABELS[k])}
        />
      )}

      {filterOpen && tab && (
        <div className="flex items-center gap-1 border-b border-sidebar-border px-3 py-2">
          <input
            ref={filterRef}
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                closeFilter();
              }
            }}
            placeholder={placeholderKey ? t(placeholderKey) : undefined}
            className="h-8 min-w-0 flex-1 rounded-md border border-input bg-background px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
          />
          <Button variant="ghost" size="icon" aria-label={t("sidebar:closeFilter")} onClick={closeFilter}>
            <X className="size-4" />
          </Button>
        </div>
      )}

      <div className={cn("min-h-0 flex-1", section === "conversations" ? "overflow-hidden" : "overflow-y-auto")}>
        {section === "conversations" && <ConversationList />}
        {section === "artifacts" && (
          <EmptyState title={t("sidebar:noArtifacts")} description={t("sidebar:artifactsDescription")} />
        )}
        {section === "contacts" && contactsTab !== "people" && <ContactList tab={contactsTab} filter={filter} />}
        {section === "contacts" && contactsTab === "people" && (
          <EmptyState title={t("sidebar:noPeople")} description={t("sidebar:noContactsDescription")} />
        )}
        {section === "library" && libraryTab === "presets" && <PresetList />}
        {section === "library" && libraryTab === "prompts" && <PromptList filter={filter} />}
        {section === "library" && libraryTab === "skills" && <SkillList filter={filter} />}
        {section === "settings" && <p className="p-4 text-sm text-muted-foreground">{t("settingsComingSoon")}</p>}
      </div>

      {section === "conversations" && (
        <div className="border-t border-sidebar-border p-3">
          <Button variant="outline" className="w-full" onClick={onNewConversation}>
            <Plus className="size-4" />
            {t("sidebar:newConversation")}
            <kbd className="ml-auto rounded border bg-muted px-1.5 font-mono text-[10px] text-muted-foreground">
              {shortcut}
            </kbd>
          </Button>
        </div>
      )}
      {section === "contacts" && contactsTab === "models" && (
        <div className="border-t border-sidebar-border p-3">
          <Button
            variant="outline"
            className="w-full"
            onClick={() => useProviderSettingsStore.getState().openProviderSettings()}
          >
            <Plus className="size-4" />
            {t("sidebar:addModels")}
          </Button>
        </div>
      )}
      {section === "contacts" && contactsTab === "assistants" && (
        <div className="border-t border-sidebar-border p-3">
          <Button
            variant="outline"
            className="w-full"
            onClick={() => useLibraryViewStore.getState().editAssistant("new")}
          >
            <Plus className="size-4" />
            {t("sidebar:addAssistant")}
          </Button>
        </div>
      )}
      {section === "library" && libraryTab === "prompts" && (
        <div className="border-t border-sidebar-border p-3">
          <Button variant="outline" className="w-full" onClick={() => useLibraryViewStore.getState().editPrompt("new")}>
            <Plus className="size-4" />
            {t("sidebar:addPrompt")}
          </Button>
        </div>
      )}
      {section === "library" && libraryTab === "presets" && (
        <div className="border-t border-sidebar-border p-3">
          <Button variant="outline" className="w-full" onClick={() => useLibraryViewStore.getState().editPreset("new")}>
            <Plus className="size-4" />
            {t("sidebar:addPreset")}
          </Button>
        </div>
      )}
      {section === "library" && libraryTab === "skills" && (
        <div className="border-t border-sidebar-border p-3">
          <Button variant="outline" className="w-full" onClick={() => setCreatingSkill(true)}>
            <Plus className="size-4" />
            {t("skills:newSkill")}
          </Button>
        </div>
      )}
      {skillEditorWanted && (
        <SkillEditorDialog
          open={creatingSkill}
          onOpenChange={setCreatingSkill}
          onCreated={(skill) => useSkillStore.getState().selectSkill(skill.id)}
        />
      )}
      {presetEditorWanted && (
        <PresetDialog
          open={presetEditing !== null}
          preset={presetEditing === "new" ? null : presetEditing}
          onOpenChange={(o) => !o && useLibraryViewStore.getState().editPreset(null)}
          onSaved={(p) => useLibraryViewStore.getState().selectPreset(p.id)}
        />
      )}
    </div>
  );
}

function TabRow<T extends string>({
  tabs,
  active,
  onChange,
  label,
}: {
  tabs: readonly T[];
  active: T;
  onChange(tab: T): void;
  label(tab: T): string;
}) {
  return (
    <div role="tablist" className="flex gap-1 border-b border-sidebar-border px-3 py-2">
      {tabs.map((tab) => (
        <button
          key={tab}
          type="button"
          role="tab"
          aria-selected={tab === active}
          onClick={() => onChange(tab)}
          className={cn(
            "rounded-md px-2 py-1 text-xs font-medium text-muted-foreground hover:bg-sidebar-accent",
            tab === active && "bg-sidebar-accent text-sidebar-accent-foreground",
          )}
        >
          {label(tab)}
        </button>
      ))}
    </div>
  );
}

function EmptyState({ title, description }: { title: string; description: string }) {
  return (
    <div className="flex flex-col items-center gap-1 px-4 py-10 text-center">
      <p className="text-sm font-medium">{title}</p>
      <p className="text-xs text-muted-foreground">{description}</p>
    </div>
  );
}

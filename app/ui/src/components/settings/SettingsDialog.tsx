import { useEffect, useState } from "react";
import { ChevronRight } from "lucide-react";
import { Dialog as D } from "radix-ui";
import { X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";
import { useMcpStore } from "@/stores/mcpStore";
import { useSettingsStore } from "@/stores/settingsStore";
import { useSkillStore } from "@/stores/skillStore";
import { AboutSection } from "./AboutSection";
import { AdvancedSection } from "./AdvancedSection";
import { AuxModelsSection } from "./AuxModelsSection";
import { AppearanceSection, LanguageSection, VisualsSection } from "./GeneralSections";
import { useGeneralSettingsStore } from "./generalSettingsStore";
import { ProviderEditor } from "./ProviderEditor";
import { BuiltInToolsSection } from "./tools/BuiltInToolsSection";
import { McpServersSection } from "./tools/McpServersSection";
import { PermissionsSection } from "./tools/PermissionsSection";
import { SyncSection } from "./SyncSection";
import { SkillsSection } from "./tools/SkillsSection";
import { WebFetchSection, WebSearchSection } from "./WebSettings";

export const SETTINGS_SECTIONS = [
  "llmProvider",
  "auxModels",
  "builtInTools",
  "mcpServers",
  "permissions",
  "skills",
  "webFetch",
  "webSearch",
  "appearance",
  "visuals",
  "sync",
  "language",
  "advanced",
  "about",
] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];

/** Everything an opening needs fresh; what a section needs of its own it loads itself. */
function loadOnOpen() {
  void useSettingsStore.getState().loadSearchProviders();
  void useMcpStore.getState().ensureLoaded();
  void useSkillStore.getState().scanSkills();
  void useGeneralSettingsStore.getState().loadOnOpen();
}

/** The settings dialog: a navigation of its sections beside the chosen one. */
export function SettingsDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  const { t } = useTranslation();
  // The first opening shows the providers; later ones come back to the section last shown.
  const [section, setSection] = useState<SettingsSection>("llmProvider");

  useEffect(() => {
    if (open) loadOnOpen();
  }, [open]);
  // The catalogue record and the updater's preferences are read once, when the dialog first mounts.
  useEffect(() => {
    void useGeneralSettingsStore.getState().loadOnce();
  }, []);

  return (
    <D.Root open={open} onOpenChange={onOpenChange}>
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-50 bg-overlay" />
        <D.Content
          className="fixed top-1/2 left-1/2 z-50 flex h-[85vh] w-[min(1100px,95vw)] -translate-x-1/2 -translate-y-1/2 overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-lg"
          data-testid="settings-dialog"
        >
          <nav
            className="flex w-52 shrink-0 flex-col gap-0.5 overflow-y-auto border-r bg-sidebar p-2"
            aria-label={t("settings")}
          >
            {SETTINGS_SECTIONS.map((s) => (
              <button
                key={s}
                type="button"
                data-settings-section={s}
                aria-current={s === section ? "page" : undefined}
                onClick={() => setSection(s)}
                className={cn(
                  "rounded-md px-3 py-1.5 text-left text-sm hover:bg-sidebar-accent",
                  s === section && "bg-sidebar-accent font-medium",
                )}
              >
                {t(`settings:${s}`)}
              </button>
            ))}
          </nav>
          <div className="flex min-w-0 flex-1 flex-col">
            <header className="flex h-12 shrink-0 items-center gap-1 border-b px-5 text-sm">
              <D.Title className="text-muted-foreground">{t("settings")}</D.Title>
              <ChevronRight className="size-4 text-muted-foreground" />
              <span className="font-medium" data-testid="settings-breadcrumb">
                {t(`settings:${section}`)}
              </span>
              <D.Description className="sr-only">{t(`settings:${section}`)}</D.Description>
              <D.Close className="ml-auto rounded-sm opacity-70 hover:opacity-100" aria-label={t("close")}>
                <X className="size-4" />
              </D.Close>
            </header>
            <div
              className={cn(
                "flex min-h-0 flex-1 flex-col p-5",
                section === "llmProvider" ? "overflow-hidden" : "overflow-y-auto",
              )}
            >
              <SectionBody section={section} onClose={() => onOpenChange(false)} />
            </div>
          </div>
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}

function SectionBody({ section, onClose }: { section: SettingsSection; onClose(): void }) {
  const { t } = useTranslation();
  switch (section) {
    case "llmProvider":
      return <ProviderEditor />;
    case "auxModels":
      return <AuxModelsSection />;
    case "webFetch":
      return <WebFetchSection />;
    case "webSearch":
      return <WebSearchSection />;
    case "builtInTools":
      return <BuiltInToolsSection />;
    case "mcpServers":
      return <McpServersSection />;
    case "permissions":
      return <PermissionsSection />;
    case "skills":
      return <SkillsSection />;
    case "language":
      return <LanguageSection />;
    case "appearance":
      return <AppearanceSection />;
    case "visuals":
      return <VisualsSection />;
    case "sync":
      return <SyncSection />;
    case "advanced":
      return <AdvancedSection onClose={onClose} />;
    case "about":
      return <AboutSection />;
    default:
      return (
        <div
          className="flex flex-1 items-center justify-center text-sm text-muted-foreground"
          data-testid="settings-empty"
        >
          {t("settings:sectionNotReady")}
        </div>
      );
  }
}

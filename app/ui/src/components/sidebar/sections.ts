import type { TranslationKey } from "@/i18n";
import { Boxes, Languages, Library, MessageSquare, Settings, Users, type LucideIcon } from "lucide-react";

export type SectionId = "conversations" | "contacts" | "translation" | "library" | "artifacts" | "settings";

export interface SectionDef {
  id: SectionId;
  /** Title key, with its namespace. */
  titleKey: TranslationKey;
  icon: LucideIcon;
}

/** Rail order: the first five at the top, settings alone at the foot. */
export const SECTIONS: readonly SectionDef[] = [
  { id: "conversations", titleKey: "sidebar:conversations", icon: MessageSquare },
  { id: "contacts", titleKey: "sidebar:contacts", icon: Users },
  { id: "translation", titleKey: "sidebar:translation", icon: Languages },
  { id: "library", titleKey: "sidebar:library", icon: Library },
  { id: "artifacts", titleKey: "sidebar:artifacts", icon: Boxes },
  { id: "settings", titleKey: "common:settings", icon: Settings },
];

export type ContactsTab = "models" | "assistants" | "people";
export type LibraryTab = "prompts" | "presets" | "skills";

export const CONTACTS_TABS: readonly ContactsTab[] = ["models", "assistants", "people"];
export const LIBRARY_TABS: readonly LibraryTab[] = ["prompts", "skills", "presets"];

export const TAB_LABELS: Record<ContactsTab | LibraryTab, TranslationKey> = {
  models: "sidebar:models",
  assistants: "sidebar:assistants",
  people: "sidebar:people",
  prompts: "sidebar:prompts",
  skills: "skills:skills",
  presets: "sidebar:presets",
};

/** Which search button the panel shows for a section and tab. */
export function panelSearchKind(section: SectionId, tab: ContactsTab | LibraryTab | null): "history" | "filter" | null {
  if (section === "conversations" || section === "artifacts" || section === "settings") return "history";
  if (section === "contacts") return tab === "people" ? null : "filter";
  if (section === "library") return tab === "presets" ? null : "filter";
  return null;
}

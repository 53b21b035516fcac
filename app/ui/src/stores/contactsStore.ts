import { create } from "zustand";
import { registerStore } from "./resetRegistry";

export type ContactsTab = "models" | "assistants" | "people";
export type ContactKind = "model" | "assistant";

export interface ContactsState {
  activeTab: ContactsTab;
  selected: { kind: ContactKind; id: string } | null;
  setActiveTab(tab: ContactsTab): void;
  /** Shows the contact's page; the list follows to the contact's tab. */
  selectContact(kind: ContactKind, id: string): void;
  clearContact(): void;
}

export const useContactsStore = create<ContactsState>()((set) => ({
  activeTab: "models",
  selected: null,
  setActiveTab: (activeTab) => set({ activeTab }),
  selectContact: (kind, id) => set({ selected: { kind, id }, activeTab: kind === "model" ? "models" : "assistants" }),
  clearContact: () => set({ selected: null }),
}));
registerStore(useContactsStore);

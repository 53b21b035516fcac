import { create } from "zustand";
import { registerStore } from "./resetRegistry";

export interface ProviderSettingsState {
  open: boolean;
  initialProviderId: string | null;
  /** Opens the stand-alone provider settings dialog, optionally on one provider. */
  openProviderSettings(providerId?: string): void;
  closeProviderSettings(): void;
}

export const useProviderSettingsStore = create<ProviderSettingsState>()((set) => ({
  open: false,
  initialProviderId: null,
  openProviderSettings: (providerId) => set({ open: true, initialProviderId: providerId ?? null }),
  closeProviderSettings: () => set({ open: false, initialProviderId: null }),
}));
registerStore(useProviderSettingsStore);

import { create } from "zustand";

export interface ProviderSettingsState {
  open: boolean;
  initialProviderId: string | null;
  /** Opens the stand-alone provider settings dialog, optionally on one provider. */
  openProviderSettings(providerId?: string): void;
  close(): void;
}

export const useProviderSettingsStore = create<ProviderSettingsState>()((set) => ({
  open: false,
  initialProviderId: null,
  openProviderSettings: (providerId) => set({ open: true, initialProviderId: providerId ?? null }),
  close: () => set({ open: false, initialProviderId: null }),
}));

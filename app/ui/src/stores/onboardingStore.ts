import { create } from "zustand";

export type OnboardingStep = "checking" | "no-provider" | "local-ready" | "sync" | "complete";

export interface OnboardingState {
  step: OnboardingStep;
  isDialogOpen: boolean;
  /** The first-run flow shows the sync offer itself, so the stand-alone offer stays hidden. */
  flowOwnsSyncOffer: boolean;
  setStep(step: OnboardingStep): void;
  setDialogOpen(open: boolean): void;
  markFlowOwnsSyncOffer(): void;
}

export const useOnboardingStore = create<OnboardingState>()((set) => ({
  step: "checking",
  isDialogOpen: false,
  flowOwnsSyncOffer: false,
  setStep: (step) => set({ step }),
  setDialogOpen: (open) => set({ isDialogOpen: open }),
  // Nothing resets the flag: once the flow owns the offer it keeps it for the run.
  markFlowOwnsSyncOffer: () => set({ flowOwnsSyncOffer: true }),
}));

import { create } from "zustand";
import { logger } from "@/lib/logger";
import { registerStore } from "./resetRegistry";
import { useModelStore } from "./modelStore";
import { useSettingsStore } from "./settingsStore";
import { useSyncStore } from "./syncStore";

export type OnboardingStep = "checking" | "no-provider" | "local-ready" | "sync" | "complete";

export const ONBOARDING_COMPLETE_KEY = "onboarding_complete";
/** The local model server the core seeds as a provider when it finds one on this computer. */
const LOCAL_PROVIDER_TYPE = "ollama";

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
registerStore(useOnboardingStore);

const liveModels = () => useModelStore.getState().models.filter((m) => !m.is_deleted);

/** Models served by the local model server. */
export function localModels() {
  const providers = useModelStore.getState().providers;
  return liveModels().filter(
    (m) => providers.find((p) => p.id === m.provider_id)?.provider_type === LOCAL_PROVIDER_TYPE,
  );
}

/**
 * Marks onboarding done and moves on to the sync offer when the core still asks for it. A failed
 * save propagates: the step stays and the dialog stays open.
 */
export async function finishOnboarding(): Promise<void> {
  await useSettingsStore.getState().saveSetting(ONBOARDING_COMPLETE_KEY, "true");
  if (!useSyncStore.getState().info) await useSyncStore.getState().load();
  const onboarding = useOnboardingStore.getState();
  if (useSyncStore.getState().info?.needs_onboarding) {
    onboarding.setStep("sync");
  } else {
    onboarding.setStep("complete");
    onboarding.setDialogOpen(false);
  }
}

/** The check that opens the flow: which models this installation already has. */
export async function checkOnboarding(): Promise<void> {
  const onboarding = useOnboardingStore.getState();
  if ((await useSettingsStore.getState().getSetting(ONBOARDING_COMPLETE_KEY)) === "true") {
    onboarding.setDialogOpen(false);
    return;
  }
  if (localModels().length > 0) onboarding.setStep("local-ready");
  else if (liveModels().length > 0) await finishOnboarding();
  else onboarding.setStep("no-provider");
}

/** After the provider dialog closed: done as soon as a model exists. */
export async function afterProviderDialog(): Promise<void> {
  await useModelStore.getState().loadAll();
  if (liveModels().length > 0) await finishOnboarding();
}

export function logOnboardingFailure(e: unknown): void {
  logger.error("[onboarding] Failed to finish onboarding:", e instanceof Error ? e.message : String(e));
}

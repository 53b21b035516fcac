import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Model, Provider, SyncSetupState } from "@/lib/types";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { useModelStore } from "@/stores/modelStore";
import { useOnboardingStore } from "@/stores/onboardingStore";
import { useProviderSettingsStore } from "@/stores/providerSettingsStore";
import { useSyncStore } from "@/stores/syncStore";
import { OnboardingDialog, StandaloneSyncOffer } from "./OnboardingDialog";

const ollama = { id: "p-local", name: "Ollama", provider_type: "ollama", is_enabled: true } as Provider;
const cloud = { id: "p-cloud", name: "Cloud", provider_type: "openai", is_enabled: true } as Provider;
const model = (id: string, provider: Provider) =>
  ({ id, name: id, provider_id: provider.id, is_deleted: false }) as Model;

let bridge: FakeBridge;
let settings: Record<string, string>;
afterEach(() => removeFakeBridge());

function start({
  models = [] as Model[],
  providers = [ollama, cloud],
  sync = { needs_passphrase: false, needs_onboarding: false } as object | null,
  failSave = false,
} = {}) {
  settings = {};
  bridge = installFakeBridge({
    get_setting: (a) => settings[String(a.key)] ?? null,
    set_setting: (a) => {
      if (failSave) return Promise.reject("database is locked");
      settings[String(a.key)] = String(a.value);
      return null;
    },
    get_sync_setup_state: () => (sync ? sync : Promise.reject("Command get_sync_setup_state is not available yet")),
    decline_sync_onboarding: () => null,
    list_all_models: () => models,
    list_providers: () => providers,
  });
  useModelStore.setState({ models, providers });
  useOnboardingStore.getState().markFlowOwnsSyncOffer();
  useOnboardingStore.getState().setDialogOpen(true);
  render(
    <>
      <OnboardingDialog />
      <StandaloneSyncOffer />
    </>,
  );
}

const step = () => useOnboardingStore.getState().step;

// Two local models found, Continue pressed: the dialog stands at its sync offer.
async function toTheSyncOffer() {
  start({
    models: [model("a", ollama), model("b", ollama)],
    sync: { needs_passphrase: false, needs_onboarding: true },
  });
  await screen.findByText(/Found 2 model\(s\) running on this computer/);
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  await waitFor(() => expect(step()).toBe("sync"));
}

describe("onboarding", () => {
  it("two local models: Continue finishes and shows the sync offer in the same dialog", async () => {
    await toTheSyncOffer();
    expect(settings.onboarding_complete).toBe("true");
    expect(document.querySelector("[data-onboarding-dialog] [data-sync-offer]")).not.toBeNull();
    expect(document.querySelector("[data-standalone-sync-offer]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await waitFor(() => expect(step()).toBe("complete"));
    expect(document.querySelector("[data-onboarding-dialog]")).toBeNull();
  });

  it("closing at the sync offer declines it, so that a later start does not make it again", async () => {
    await toTheSyncOffer();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(document.querySelector("[data-onboarding-dialog]")).toBeNull());
    await waitFor(() => expect(bridge.commands()).toContain("decline_sync_onboarding"));
  });

  it("closing at no-provider saves nothing, and the stand-alone offer still stays hidden", async () => {
    start({ sync: { needs_passphrase: false, needs_onboarding: true } });
    await screen.findByText("Connect an AI model to get started");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(useOnboardingStore.getState().isDialogOpen).toBe(false));
    expect(settings.onboarding_complete).toBeUndefined();
    expect(document.querySelector("[data-standalone-sync-offer]")).toBeNull();
  });

  it("a provider added through Connect a model finishes as soon as its dialog closes", async () => {
    start({ sync: null });
    fireEvent.click(await screen.findByRole("button", { name: "Connect a model" }));
    expect(useProviderSettingsStore.getState().open).toBe(true);
    bridge.handlers.list_all_models = () => [model("c", cloud)];
    act(() => useProviderSettingsStore.getState().closeProviderSettings());
    // Without a sync state (the load failed) the flow completes without the sync step.
    await waitFor(() => expect(step()).toBe("complete"));
    expect(settings.onboarding_complete).toBe("true");
  });

  it("a failed save keeps the step and the dialog", async () => {
    start({ models: [model("a", ollama)], failSave: true });
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    await waitFor(() => expect(bridge.commands()).toContain("set_setting"));
    expect(step()).toBe("local-ready");
    expect(document.querySelector("[data-onboarding-dialog]")).not.toBeNull();
  });

  it("an installation with a cloud model finishes at once; one already done closes", async () => {
    start({ models: [model("c", cloud)] });
    await waitFor(() => expect(step()).toBe("complete"));
    expect(useOnboardingStore.getState().isDialogOpen).toBe(false);
  });
});

describe("onboarding while models change", () => {
  it("a model loaded while the dialog asks for one finishes it", async () => {
    start();
    await screen.findByText("Connect an AI model to get started");
    act(() => useModelStore.setState({ models: [model("c", cloud)] }));
    await waitFor(() => expect(step()).toBe("complete"));
    expect(settings.onboarding_complete).toBe("true");
  });
});

describe("the stand-alone sync offer", () => {
  it("shows at a later start while the core asks for it, and its answer closes it", async () => {
    installFakeBridge({ decline_sync_onboarding: () => null });
    useSyncStore.setState({ info: { needs_onboarding: true, container_available: true } as SyncSetupState });
    render(<StandaloneSyncOffer />);
    const offer = () => document.querySelector("[data-standalone-sync-offer]");
    expect(offer()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await waitFor(() => expect(offer()).toBeNull());
  });
});

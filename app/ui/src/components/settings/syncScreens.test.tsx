import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { StandaloneSyncOffer } from "@/components/onboarding/OnboardingDialog";
import { SyncOfferPanel } from "@/components/onboarding/SyncOfferPanel";
import i18n from "@/i18n";
import { Toaster } from "@/components/ui/toaster";
import { TooltipProvider } from "@/components/ui/tooltip";
import type { SyncSetupState } from "@/lib/types";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { useSyncStore } from "@/stores/syncStore";
import { SyncSection } from "./SyncSection";

afterEach(() => removeFakeBridge());

const base: SyncSetupState = {
  enabled: false,
  onboarded: false,
  needs_onboarding: true,
  needs_passphrase: false,
  container_available: true,
  group_exists: false,
  engine_active: false,
  last_pass_error: null,
};
const on: SyncSetupState = { ...base, enabled: true, onboarded: true, needs_onboarding: false, engine_active: true };

const buttons = () => screen.queryAllByRole("button").map((b) => b.textContent);
const button = (name: string) => screen.getByRole("button", { name });

describe("sync offer panel", () => {
  let bridge: FakeBridge;
  function offer(info: SyncSetupState, handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
    bridge = installFakeBridge({ decline_sync_onboarding: () => ({ ...info, needs_onboarding: false }), ...handlers });
    useSyncStore.setState({ info });
    const done = vi.fn();
    render(
      <>
        <SyncOfferPanel onDone={done} />
        <Toaster />
      </>,
    );
    return done;
  }

  it("without the cloud folder offers only Not now, which declines and ends the panel", async () => {
    const done = offer({ ...base, container_available: false });
    // It names the folder this program looks in.
    expect(
      screen.getByText(
        /Sync looks for the folder ~\/Library\/Mobile Documents\/iCloud~app~lumadrift, which this computer/,
      ),
    ).toBeInTheDocument();
    expect(buttons()).toEqual(["Not now"]);
    fireEvent.click(button("Not now"));
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(bridge.commands()).toEqual(["decline_sync_onboarding"]);
  });

  it("a failed decline keeps the panel open", async () => {
    const done = offer(base, { decline_sync_onboarding: () => Promise.reject("write failed") });
    fireEvent.click(button("Not now"));
    await waitFor(() => expect(bridge.commands()).toEqual(["decline_sync_onboarding"]));
    expect(done).not.toHaveBeenCalled();
  });

  it("joins an existing history silently when this device still holds its key", async () => {
    const done = offer({ ...base, group_exists: true }, { try_join_sync: () => on });
    await screen.findByText("Sync joined — pulling your cloud history");
    expect(done).toHaveBeenCalledTimes(1);
    expect(bridge.commands()).toEqual(["try_join_sync"]);
  });

  it("asks for the passphrase when the silent join fails, and shows what the unlock answered", async () => {
    let attempts = 0;
    const done = offer(
      { ...base, group_exists: true },
      {
        try_join_sync: () => Promise.reject("Passphrase required"),
        unlock_sync: () =>
          ++attempts === 1 ? Promise.reject({ code: "wrongPassphrase", message: "wrong passphrase" }) : on,
      },
    );
    const field = await screen.findByPlaceholderText("Sync passphrase");
    // The failed silent attempt is not an error of the user's.
    expect(screen.queryByText(/didn't|doesn't/)).toBeNull();
    expect(button("Join sync")).toBeDisabled();
    fireEvent.change(field, { target: { value: "guess" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await screen.findByText("That passphrase doesn't match. Check the phrase you saved when sync was first enabled.");
    expect(done).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "the right words" } });
    fireEvent.click(button("Join sync"));
    await screen.findByText("Sync unlocked — pulling your cloud history");
    expect(done).toHaveBeenCalledTimes(1);
    expect(bridge.calls.filter((c) => c.cmd === "try_join_sync")).toHaveLength(1);
    expect(bridge.calls.at(-1)).toEqual({ cmd: "unlock_sync", args: { passphrase: "the right words" } });
  });

  it("sets up a new group with the shown passphrase once the user confirms saving it", async () => {
    const words = "amber bison cedar delta ember fjord glade heron iris jade koala lumen";
    const done = offer(base, {
      start_sync_onboarding: () => ({ passphrase: words }),
      complete_sync_onboarding: () => on,
    });
    fireEvent.click(button("Set up encryption"));
    expect(await screen.findByText(words)).toBeInTheDocument();
    expect(button("Turn on sync")).toBeDisabled();
    fireEvent.click(screen.getByLabelText("I saved this passphrase somewhere safe"));
    fireEvent.click(button("Turn on sync"));
    await screen.findByText("Sync enabled — encrypted and running in the background");
    expect(done).toHaveBeenCalledTimes(1);
    expect(bridge.calls.at(-1)).toEqual({ cmd: "complete_sync_onboarding", args: { passphrase: words } });
  });

  it("a failed set-up toasts and stays on its step", async () => {
    const done = offer(base, {
      start_sync_onboarding: () => ({ passphrase: "some words here and there" }),
      complete_sync_onboarding: () => Promise.reject("No sync target available (iCloud container absent)"),
    });
    fireEvent.click(button("Set up encryption"));
    fireEvent.click(await screen.findByLabelText("I saved this passphrase somewhere safe"));
    fireEvent.click(button("Turn on sync"));
    await screen.findByText("No sync target available (iCloud container absent)");
    expect(done).not.toHaveBeenCalled();
    expect(screen.getByText("some words here and there")).toBeInTheDocument();
  });
});

describe("the stand-alone sync offer", () => {
  it("closes with Escape, declining the offer so that it is not made again", async () => {
    const bridge = installFakeBridge({ decline_sync_onboarding: () => ({ ...base, needs_onboarding: false }) });
    useSyncStore.setState({ info: base });
    render(<StandaloneSyncOffer />);
    const dialog = await waitFor(() => document.querySelector("[data-standalone-sync-offer]") as HTMLElement);
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(document.querySelector("[data-standalone-sync-offer]")).toBeNull());
    expect(bridge.commands()).toEqual(["decline_sync_onboarding"]);
  });
});

describe("sync settings section", () => {
  let bridge: FakeBridge;
  function section(info: SyncSetupState, handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
    bridge = installFakeBridge({ get_sync_setup_state: () => info, ...handlers });
    useSyncStore.setState({ info, lockedEvent: info.needs_passphrase });
    render(
      <TooltipProvider>
        <SyncSection />
        <Toaster />
      </TooltipProvider>,
    );
  }
  const status = () => document.querySelector("[data-sync-status]")?.textContent;

  it.each([
    ["off, onboarded", { ...base, onboarded: true }, "Sync is off.", ["Turn on sync"]],
    ["off, no cloud folder", { ...base, container_available: false }, "Sync is off.", []],
    ["on", on, "Sync is on.", ["Sync now", "Force publish", "Stop publishing", "Delete cloud data"]],
    [
      "on and locked",
      { ...on, needs_passphrase: true },
      "Sync is on. Waiting for your sync passphrase.",
      ["Sync now", "Force publish", "Enter passphrase", "Stop publishing", "Delete cloud data"],
    ],
  ])("%s: the status line and the offered actions", async (_, info, line, actions) => {
    section(info);
    await waitFor(() => expect(bridge.commands()).toContain("get_sync_setup_state"));
    expect(status()).toBe(line);
    expect(buttons()).toEqual(actions);
  });

  it("shows the last failed pass while sync is on, and the cloud-folder hint while it is off", async () => {
    section({ ...on, last_pass_error: "io error: disk full" });
    expect(await screen.findByText("Last sync attempt failed: io error: disk full")).toBeInTheDocument();
    removeFakeBridge();
    document.body.innerHTML = "";
    section({ ...base, container_available: false });
    expect(
      await screen.findByText(/Sync needs the folder ~\/Library\/Mobile Documents\/iCloud~app~lumadrift\./),
    ).toBeInTheDocument();
  });

  it("lists the rows the last merge held back and why, in either language", async () => {
    const held_back = [
      {
        table: "users",
        row_id: "u1",
        label: "carol",
        reason: "name-taken",
        detail: "UNIQUE constraint failed: users.username",
      },
      { table: "skills", row_id: "s1", label: "editor, user", reason: "name-taken", detail: "" },
      { table: "prompts", row_id: "p9", label: "p9", reason: "constraint", detail: "CHECK constraint failed" },
    ];
    section({ ...on, held_back });
    expect(await screen.findByText("User “carol”: another item on this device already uses this name")).toHaveAttribute(
      "title",
      "UNIQUE constraint failed: users.username",
    );
    expect(
      screen.getByText("Skill “editor, user”: another item on this device already uses this name"),
    ).toBeInTheDocument();
    expect(screen.getByText("Item of prompts “p9”: it does not fit this device's data")).toBeInTheDocument();
    await i18n.changeLanguage("zh-CN");
    try {
      expect(await screen.findByText("用户“carol”：此设备上已有其他项使用了这个名称")).toBeInTheDocument();
    } finally {
      await i18n.changeLanguage("en");
    }
    removeFakeBridge();
    document.body.innerHTML = "";
    section({ ...on, held_back: [] });
    await waitFor(() => expect(bridge.commands()).toContain("get_sync_setup_state"));
    expect(document.querySelector("[data-sync-held-back]")).toBeNull();
  });

  it("shows what a pass did about a cloud snapshot that did not open, and nothing when none was set aside", async () => {
    const note =
      "The snapshot in the sync folder (published by the device d-1) did not open: truncated zstd data. It was set " +
      "aside as snapshot.db.zst.damaged-20261230T191042Z and this device published its own in its place.";
    section({ ...on, set_aside_snapshot: note });
    expect(await screen.findByText(note)).toHaveAttribute("data-sync-set-aside");
    removeFakeBridge();
    document.body.innerHTML = "";
    section({ ...on });
    await waitFor(() => expect(bridge.commands()).toContain("get_sync_setup_state"));
    expect(document.querySelector("[data-sync-set-aside]")).toBeNull();
  });

  it.each([
    [{ enabled: true, action: "merged", rows_merged: 5, republished: false }, "Sync finished: merged, 5 rows merged"],
    [{ enabled: false, action: "disabled", rows_merged: 0, republished: false }, "Sync is off."],
  ])("Sync now reports the pass %o", async (pass, shown) => {
    section(on, { sync_now: () => pass });
    fireEvent.click(button("Sync now"));
    await waitFor(() => expect(screen.getAllByText(shown).length).toBeGreaterThan(0));
    expect(bridge.commands()).toContain("sync_now");
  });

  it("a failed pass is toasted with the core's text", async () => {
    section(on, { force_sync_publish: () => Promise.reject("sync engine poisoned") });
    fireEvent.click(button("Force publish"));
    expect(await screen.findByText("sync engine poisoned")).toBeInTheDocument();
  });

  it("turns sync on for an onboarded device, and offers the set-up first to one that is not, which its answer closes", async () => {
    section({ ...base, onboarded: true }, { enable_sync: () => on });
    fireEvent.click(button("Turn on sync"));
    await waitFor(() => expect(status()).toBe("Sync is on."));
    expect(bridge.commands()).toContain("enable_sync");

    removeFakeBridge();
    document.body.innerHTML = "";
    section(base, { decline_sync_onboarding: () => ({ ...base, needs_onboarding: false }) });
    fireEvent.click(button("Turn on sync"));
    expect(await screen.findByRole("button", { name: "Set up encryption" })).toBeInTheDocument();
    fireEvent.click(button("Not now"));
    await waitFor(() => expect(document.querySelector("[data-settings-sync-offer]")).toBeNull());
  });

  it("Delete cloud data asks first, then disables with deletion and shows the core's message", async () => {
    section(on, {
      disable_sync: () => "Stopped publishing and deleted the cloud snapshot and blob store (1 snapshot file(s)).",
    });
    fireEvent.click(button("Delete cloud data"));
    expect(await screen.findByText("Delete cloud data?")).toBeInTheDocument();
    expect(bridge.commands()).not.toContain("disable_sync");
    const confirm = screen.getAllByRole("button", { name: "Delete cloud data" }).at(-1)!;
    bridge.handlers.get_sync_setup_state = () => ({ ...base, onboarded: false });
    fireEvent.click(confirm);
    await screen.findByText("Stopped publishing and deleted the cloud snapshot and blob store (1 snapshot file(s)).");
    expect(bridge.calls.find((c) => c.cmd === "disable_sync")?.args).toEqual({ deleteCloudData: true });
    await waitFor(() => expect(status()).toBe("Sync is off."));
  });
});

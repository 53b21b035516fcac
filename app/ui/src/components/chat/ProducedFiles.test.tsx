import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { ProducedFiles } from "./ProducedFiles";

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

describe("undoing a turn's file changes", () => {
  afterEach(() => {
    removeFakeBridge();
    vi.clearAllMocks();
  });

  // The restore report lists paths; the toast counts the files put back and removed.
  it.each([
    [{ restored: ["/w/a.txt", "/w/b.txt"], removed: ["/w/new.txt"], failed: [] }, "success", "Restored 3 file(s)"],
    [
      { restored: ["/w/a.txt"], removed: [], failed: [["/w/b.txt", "permission denied"]] },
      "warning",
      "Restored 1 file(s); some could not be restored",
    ],
  ] as const)("reports %j as a %s", async (report, kind, text) => {
    installFakeBridge({
      get_turn_file_history: () => [{ path: "/w/a.txt", existed: true }],
      restore_turn_files: () => report,
    });
    render(<ProducedFiles files={[{ path: "/w/a.txt", role: "modified" }]} conversationId="c1" userMessageId="u1" />);
    const undo = await screen.findByText("Undo file changes");
    fireEvent.click(undo);
    fireEvent.click(screen.getByText("Click again to undo"));
    await waitFor(() => expect(toasts[kind]).toHaveBeenCalled());
    expect(toasts[kind].mock.calls[0][0]).toBe(text);
  });
});

import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { PresetDialog } from "./PresetDialog";

afterEach(() => removeFakeBridge());

describe("preset dialog", () => {
  it("refuses an empty name and a JSON array, then creates the preset", async () => {
    const bridge = installFakeBridge({
      create_model_parameter_preset: (a) => ({ id: "new", is_default: false, ...(a.req as object) }),
    });
    const onSaved = vi.fn();
    render(<PresetDialog open preset={null} onOpenChange={() => {}} onSaved={onSaved} />);
    const save = screen.getByRole("button", { name: "Save" });

    fireEvent.click(save);
    expect(await screen.findByText("Name is required")).toBeInTheDocument();

    fireEvent.change(screen.getByPlaceholderText("e.g., Code Review"), { target: { value: "Careful" } });
    const extra = screen.getByRole("textbox", { name: /Additional Parameters/ });
    fireEvent.change(extra, { target: { value: "[1]" } });
    expect(screen.getByText("Enter a JSON object, or leave the field empty.")).toBeInTheDocument();
    expect(save).toBeDisabled();

    fireEvent.change(extra, { target: { value: '{"reasoning_effort":"low"}' } });
    fireEvent.click(save);
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(bridge.calls.find((c) => c.cmd === "create_model_parameter_preset")?.args.req).toEqual({
      name: "Careful",
      is_default: false,
      temperature: 0.7,
      top_p: 0.8,
      additional_params: { reasoning_effort: "low" },
    });
  });
});

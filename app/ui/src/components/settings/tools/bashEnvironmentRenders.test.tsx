import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "@/i18n";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";

const drawn = vi.hoisted(() => ({ buttons: 0 }));
vi.mock("@/components/ui/button", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/components/ui/button")>();
  const Button = (props: Parameters<typeof real.Button>[0]) => {
    drawn.buttons++;
    return <real.Button {...props} />;
  };
  return { ...real, Button };
});

const { PermissionsSection } = await import("./PermissionsSection");

afterEach(() => removeFakeBridge());

describe("typing a variable name", () => {
  it("draws the add button alone, not the suggestions, and a valid name still clears the field", async () => {
    const suggestions = Array.from({ length: 12 }, (_, i) => `VAR_${i}`);
    const bridge = installFakeBridge({
      get_sandbox_status: () => ({ available: true, backend: "bubblewrap" }),
      count_permission_grants: () => 0,
      get_bash_environment: () => ({ allowlist: ["PATH"], passthrough: [], suggestions }),
      set_bash_environment: (a) => ({ allowlist: ["PATH"], passthrough: a.passthrough, suggestions }),
    });
    render(<PermissionsSection />);
    const field = await screen.findByRole<HTMLInputElement>("textbox", { name: "Variable name" });
    await waitFor(() => expect(screen.getByTestId("remembered-count")).toBeInTheDocument());

    drawn.buttons = 0;
    fireEvent.change(field, { target: { value: "G" } });
    fireEvent.change(field, { target: { value: "GO" } });
    expect(drawn.buttons).toBe(2);

    fireEvent.change(field, { target: { value: " GOPATH " } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(field.value).toBe("");
    await waitFor(() => expect(screen.getByRole("button", { name: "Remove GOPATH" })).toBeInTheDocument());
    expect(bridge.calls.find((c) => c.cmd === "set_bash_environment")?.args).toEqual({ passthrough: ["GOPATH"] });
  });
});

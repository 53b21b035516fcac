import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CodeBlock } from "./CodeBlock";

describe("the copy button of a code block", () => {
  afterEach(() => vi.restoreAllMocks());

  it("confirms a copy the clipboard answers while it is shown, and does nothing for one answered after it is gone", async () => {
    const answers: Array<() => void> = [];
    const writeText = vi.fn(() => new Promise<void>((resolve) => answers.push(resolve)));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const timers = vi.spyOn(window, "setTimeout");

    const shown = render(<CodeBlock language="sh" code="echo hi" />);
    fireEvent.click(screen.getByRole("button"));
    await act(async () => answers.shift()!());
    expect(writeText).toHaveBeenCalledWith("echo hi");
    expect(shown.container.querySelector("[data-code-block] svg.lucide-check")).not.toBeNull();

    fireEvent.click(screen.getByRole("button"));
    shown.unmount();
    const before = timers.mock.calls.length;
    await act(async () => answers.shift()!());
    expect(timers.mock.calls.length).toBe(before);
  });
});

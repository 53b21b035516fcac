import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Button } from "@/components/ui/button";
import { cn } from "./utils";

describe("cn", () => {
  it.each([
    ["a later padding wins", ["px-4 py-2", "px-2"], "py-2 px-2"],
    [
      "a theme colour overrides another",
      ["bg-primary hover:bg-primary/90", "bg-sidebar-accent"],
      "hover:bg-primary/90 bg-sidebar-accent",
    ],
    [
      "a font size leaves a theme text colour alone",
      ["text-sm text-primary-foreground", "text-xs"],
      "text-primary-foreground text-xs",
    ],
    ["a theme shadow overrides another", ["shadow-md", "shadow-lg"], "shadow-lg"],
    ["empty and false parts are skipped", ["a", false, null, undefined, "", "b"], "a b"],
  ])("%s", (_, parts, expected) => {
    expect(cn(...parts)).toBe(expected);
  });

  it("lets a component's className override its own classes", () => {
    render(
      <Button size="sm" className="h-12 px-6 bg-destructive">
        Go
      </Button>,
    );
    const classes = screen.getByRole("button", { name: "Go" }).className.split(" ");
    expect(classes).toEqual(expect.arrayContaining(["h-12", "px-6", "bg-destructive", "text-xs"]));
    expect(classes).not.toContain("h-8");
    expect(classes).not.toContain("px-3");
    expect(classes).not.toContain("bg-primary");
  });
});

import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { nextZoom } from "./figureImage";
import { SvgFigure } from "./SvgFigure";

const ANIMATED = '<svg width="120" height="60"><title>Pulse</title><circle r="5"><animate/></circle></svg>';

function figureBridge(): FakeBridge {
  return installFakeBridge({
    // The core strips the animation when asked to; the figure then reports none.
    prepare_svg_figure: (args) => {
      const strip = (args.options as { stripAnimation: boolean }).stripAnimation;
      const source = String(args.source);
      return { svg: strip ? source.replace("<animate/>", "") : source, width: 120, height: 60, animated: !strip };
    },
    "plugin:dialog|save": () => "/tmp/out.svg",
    "plugin:fs|write_text_file": () => null,
  });
}

afterEach(() => removeFakeBridge());

describe("SVG figure controls", () => {
  it("pauses and plays an animated figure by preparing it again without its animation", async () => {
    const bridge = figureBridge();
    render(<SvgFigure code={ANIMATED} />);
    fireEvent.click(await screen.findByLabelText("Pause animation"));
    await screen.findByLabelText("Play animation");
    const strips = bridge.calls
      .filter((c) => c.cmd === "prepare_svg_figure")
      .map((c) => (c.args.options as { stripAnimation: boolean }).stripAnimation);
    expect(strips).toEqual([false, true]);
    fireEvent.click(screen.getByLabelText("Play animation"));
    await screen.findByLabelText("Pause animation");
  });

  it("downloads the prepared SVG under figure.svg", async () => {
    const bridge = figureBridge();
    render(<SvgFigure code={ANIMATED} />);
    fireEvent.click(await screen.findByLabelText("Download as SVG"));
    await waitFor(() => expect(bridge.calls.map((c) => c.cmd)).toContain("plugin:fs|write_text_file"));
    const save = bridge.calls.find((c) => c.cmd === "plugin:dialog|save")!;
    expect(save.args.options).toEqual({
      defaultPath: "figure.svg",
      filters: [{ name: "SVG Image", extensions: ["svg"] }],
    });
    expect(bridge.calls.find((c) => c.cmd === "plugin:fs|write_text_file")!.args).toEqual({
      path: "/tmp/out.svg",
      contents: ANIMATED,
    });
  });

  it("opens full size under the figure's title at 100 %, zooming in steps", async () => {
    figureBridge();
    render(<SvgFigure code={ANIMATED} />);
    fireEvent.click(await screen.findByLabelText("Open full size"));
    const dialog = await screen.findByRole("dialog", { name: "Pulse" });
    expect(dialog.querySelector("[data-figure-zoom]")?.textContent).toBe("100%");
    fireEvent.click(screen.getByLabelText("Zoom in"));
    expect(dialog.querySelector("[data-figure-zoom]")?.textContent).toBe("150%");
    expect(dialog.querySelector<HTMLElement>("[data-full-size-figure]")!.style.width).toBe("150%");
  });

  it.each([
    [100, 1, 150],
    [400, 1, 400],
    [50, -1, 50],
    [75, -1, 50],
  ])("zoom %i stepped %i gives %i", (from, dir, to) => {
    expect(nextZoom(from, dir as 1 | -1)).toBe(to);
  });
});

import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { imageSaveName } from "@/lib/chat/imageActions";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { ImageViewer } from "./ImageViewer";

let bridge: FakeBridge;
let savedTo: string | null;
beforeEach(() => {
  savedTo = "/home/me/Pictures/cat.png";
  bridge = installFakeBridge({
    copy_image_to_clipboard: () => null,
    read_image_base64: () => btoa("\x89PNG stored"),
    "plugin:dialog|save": () => savedTo,
    "plugin:fs|write_file": () => null,
  });
});
afterEach(() => removeFakeBridge());

const images = [
  { src: "asset://localhost/files%2Fab%2Fcat.png", name: "cat.png", storagePath: "files/ab/cat.png" },
  { src: `data:image/png;base64,${btoa("\x89PNG live")}`, name: "generated-image-2", storagePath: null },
];
const args = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const bytes = (text: string) => Array.from(text, (c) => c.charCodeAt(0));

describe("the image viewer's copy and download", () => {
  it.each([
    ["cat.png", "cat.png"],
    ["generated-image-2", "generated-image-2.png"],
    ["docs/photo.jpeg", "photo.jpeg"],
    ["", "image.png"],
  ])("saves %j as %j", (name, saved) => expect(imageSaveName(name)).toBe(saved));

  it("copies the stored file by its path and a live image by its data, confirming the copy", async () => {
    render(<ImageViewer images={images} start={0} onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await screen.findByRole("button", { name: "Copied!" });
    fireEvent.keyDown(window, { key: "ArrowRight" });
    await screen.findByText("Image 2 of 2");
    fireEvent.click(screen.getByRole("button", { name: /Cop/ }));
    await waitFor(() => expect(args("copy_image_to_clipboard")).toHaveLength(2));
    expect(args("copy_image_to_clipboard")).toEqual([
      { storagePath: "files/ab/cat.png", base64Data: null },
      { storagePath: null, base64Data: btoa("\x89PNG live") },
    ]);
  });

  it("saves the image's own bytes under its name with the image filter; a cancelled dialog writes nothing", async () => {
    render(<ImageViewer images={images} start={0} onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await waitFor(() => expect(args("plugin:fs|write_file")).toHaveLength(1));
    expect(args("plugin:dialog|save")[0]).toEqual({
      options: {
        defaultPath: "cat.png",
        filters: [{ name: "Image", extensions: ["png", "jpg", "jpeg", "webp", "gif"] }],
      },
    });
    expect(args("read_image_base64")).toEqual([{ storagePath: "files/ab/cat.png" }]);
    expect(args("plugin:fs|write_file")[0]).toEqual({
      path: "/home/me/Pictures/cat.png",
      contents: bytes("\x89PNG stored"),
    });

    fireEvent.keyDown(window, { key: "ArrowRight" });
    savedTo = "/tmp/gen.png";
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await waitFor(() => expect(args("plugin:fs|write_file")).toHaveLength(2));
    expect(args("plugin:dialog|save")[1]).toMatchObject({ options: { defaultPath: "generated-image-2.png" } });
    expect(args("plugin:fs|write_file")[1]).toEqual({ path: "/tmp/gen.png", contents: bytes("\x89PNG live") });

    savedTo = null;
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await waitFor(() => expect(args("plugin:dialog|save")).toHaveLength(3));
    expect(args("plugin:fs|write_file")).toHaveLength(2);
    expect(args("read_image_base64")).toHaveLength(1);
  });

  it("says so for an image that cannot be loaded and still shows the next one", async () => {
    render(<ImageViewer images={images} start={0} onClose={() => {}} />);
    fireEvent.error(screen.getByRole("img", { name: "cat.png" }));
    await screen.findByText("Failed to load image");
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(await screen.findByRole("img", { name: "generated-image-2" })).toBeInTheDocument();
    expect(screen.queryByText("Failed to load image")).toBeNull();
  });
});

import { render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { previewKind } from "@/lib/chat/filePreview";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { FilePreview } from "./FilePreview";

describe("the file preview", () => {
  it.each([
    ["report.DOCX", "", "office"],
    ["deck.pptm", "", "office"],
    ["clip.mkv", "video/x-matroska", "video"],
    ["notes.md", "text/plain", "markdown"],
    ["README", "text/x-markdown", "markdown"],
    ["main.rs", "text/x-rust", "text"],
  ])("shows %s (%s) as %s", (name, mime, want) => {
    expect(previewKind(name, mime)).toBe(want);
  });

  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge({
      read_file_content: () => "# Title\n\nStored words",
      extract_office_text_from_storage: () => "",
    });
  });
  afterEach(() => removeFakeBridge());

  it("renders a stored Markdown file and names its size and type", async () => {
    render(
      <FilePreview
        file={{ name: "notes.md", mimeType: "text/markdown", size: 2048, storagePath: "a/notes.md" }}
        onClose={() => {}}
      />,
    );
    await screen.findByText("Stored words");
    expect(screen.getByText("2.0 KB · text/markdown")).toBeInTheDocument();
    expect(bridge.calls.find((c) => c.cmd === "read_file_content")?.args).toEqual({ storagePath: "a/notes.md" });
  });

  it("explains an Office file without text and never reads a video", async () => {
    const { unmount } = render(
      <FilePreview
        file={{ name: "scan.docx", mimeType: "application/octet-stream", size: 10, storagePath: "a/scan.docx" }}
        onClose={() => {}}
      />,
    );
    await screen.findByText("No text preview for this document");
    unmount();
    render(
      <FilePreview
        file={{ name: "a.mp4", mimeType: "video/mp4", size: 10, storagePath: "a/a.mp4" }}
        onClose={() => {}}
      />,
    );
    expect(screen.getByText("Send it and ask the assistant to read it with the read tool")).toBeInTheDocument();
    expect(bridge.calls.filter((c) => c.cmd === "read_file_content")).toEqual([]);
  });
});

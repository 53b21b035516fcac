import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "sonner";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { blobSource, pathSource, readAttachments, readMention } from "./attachmentReader";

const MiB = 1024 * 1024;
const PK_ZIP = "UEsDBBQAAAAIAA=="; // the start of an Office container
const PDF_TEXT = "Quarterly figures rose by four percent across every region we report on.";

let bridge: FakeBridge;
let sizes: Record<string, number>;
beforeEach(() => {
  sizes = {};
  bridge = installFakeBridge({
    get_path_file_size: (a) => sizes[String(a.path)] ?? 2048,
    read_file_as_base64: () => PK_ZIP,
    // The core refuses bytes that are not UTF-8, as it does for any binary file.
    read_text_file_from_path: (a) =>
      /\.(md|txt|csv)$/.test(String(a.path))
        ? "# Notes\n"
        : Promise.reject(`Failed to read file ${a.path}: stream did not contain valid UTF-8`),
    extract_pdf_text_from_path: () => PDF_TEXT,
    extract_pdf_text_from_base64: () => PDF_TEXT,
  });
});
afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

const reads = () => bridge.commands().filter((c) => c !== "get_path_file_size");

describe("files picked in the dialog", () => {
  it.each([
    ["report.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"],
    ["budget.xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"],
    ["deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"],
    ["demo.mov", "video/quicktime"],
  ])("%s travels as its bytes, never read as text", async (name, mimeType) => {
    const [a] = await readAttachments([pathSource(`/home/me/${name}`)], true);
    expect(a).toMatchObject({ type: "file", name, content: "", base64: PK_ZIP, mimeType, size: 2048 });
    expect(reads()).toEqual(["read_file_as_base64"]);
  });

  it("carries a PDF's bytes and its text layer, and reads text documents as text", async () => {
    const [pdf, md] = await readAttachments([pathSource("/d/paper.pdf"), pathSource("/d/notes.md")], true);
    expect(pdf).toMatchObject({ content: PDF_TEXT, base64: PK_ZIP, mimeType: "application/pdf" });
    expect(md).toMatchObject({ content: "# Notes\n", mimeType: "text/markdown", size: 2048 });
    expect(md.base64).toBeUndefined();
    expect(bridge.calls.find((c) => c.cmd === "extract_pdf_text_from_path")?.args).toEqual({ path: "/d/paper.pdf" });
  });

  it.each([
    ["big.txt", 12 * MiB, "big.txt is too large to attach (12.0 MB, limit 10.0 MB)"],
    ["film.mkv", 101 * MiB, "film.mkv is too large to attach (101.0 MB, limit 100.0 MB)"],
    ["deck.pptx", 51 * MiB, "deck.pptx is too large to attach (51.0 MB, limit 50.0 MB)"],
    ["photo.png", 51 * MiB, "photo.png is too large to attach (51.0 MB, limit 50.0 MB)"],
  ])("refuses %s of %d bytes before reading any of it", async (name, size, message) => {
    const errors = vi.spyOn(toast, "error");
    sizes[`/d/${name}`] = size;
    expect(await readAttachments([pathSource(`/d/${name}`)], true)).toEqual([]);
    expect(reads()).toEqual([]);
    expect(errors).toHaveBeenCalledWith(message, expect.anything());
  });

  it("accepts a 12 MB PDF and reports several refusals in one toast, keeping the rest", async () => {
    const errors = vi.spyOn(toast, "error");
    sizes["/d/big.pdf"] = 12 * MiB;
    sizes["/d/huge.csv"] = 11 * MiB;
    const read = await readAttachments(
      [pathSource("/d/tool.exe"), pathSource("/d/big.pdf"), pathSource("/d/huge.csv")],
      true,
    );
    expect(read.map((a) => a.name)).toEqual(["big.pdf"]);
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0][0]).toBe("2 unsupported files");
    expect(String((errors.mock.calls[0][1] as { description: string }).description)).toMatch(
      /^Including: tool\.exe, huge\.csv /,
    );
  });

  it("names a file that cannot be read and keeps the others", async () => {
    const errors = vi.spyOn(toast, "error");
    bridge.handlers.read_file_as_base64 = (a) =>
      String(a.path).includes("locked") ? Promise.reject("Permission denied (os error 13)") : PK_ZIP;
    const read = await readAttachments([pathSource("/d/locked.docx"), pathSource("/d/open.docx")], true);
    expect(read.map((a) => a.name)).toEqual(["open.docx"]);
    expect(errors).toHaveBeenCalledWith("Failed to read: locked.docx", {
      description: "Permission denied (os error 13)",
    });
  });
});

describe("files pasted or dropped", () => {
  it("keeps an Office file's bytes and names a nameless pasted PDF after the clipboard", async () => {
    const docx = new File([new Uint8Array([0x50, 0x4b, 3, 4, 0xff, 0xfe])], "memo.docx");
    const pdf = new File(["%PDF-1.7"], "", { type: "application/pdf" });
    const [a, b] = await readAttachments([blobSource(docx), blobSource(pdf, 1700000000000)], true);
    expect(a).toMatchObject({ name: "memo.docx", content: "", base64: "UEsDBP/+" });
    expect(b.name).toMatch(/^clipboard-1700000000000-[a-z0-9]+\.pdf$/);
    expect(b).toMatchObject({ content: PDF_TEXT, mimeType: "application/pdf" });
    expect(bridge.calls.find((c) => c.cmd === "extract_pdf_text_from_base64")?.args).toEqual({
      base64: btoa("%PDF-1.7"),
    });
  });
});

describe("images", () => {
  it("go to the core before the page decodes anything, and only the fitted copy is attached", async () => {
    bridge.handlers.fit_composer_image = () => ({ base64: "SU1H", mimeType: "image/jpeg", width: 2000, height: 1000 });
    const shot = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], "shot.png", { type: "image/png" });
    const [a] = await readAttachments([blobSource(shot)], true);
    expect(bridge.calls.find((c) => c.cmd === "fit_composer_image")?.args).toEqual({
      base64: "iVBORw==",
      mimeType: "image/png",
    });
    expect(a).toMatchObject({ type: "image", base64: "data:image/jpeg;base64,SU1H", mimeType: "image/jpeg" });
  });

  it("the core refuses are not attached, and the user reads why", async () => {
    const errors = vi.spyOn(toast, "error");
    const refusal = "This image cannot be attached: it could not be fitted within the providers' limits";
    bridge.handlers.fit_composer_image = () => Promise.reject(refusal);
    const bomb = new File(["<svg/>"], "bomb.svg", { type: "image/svg+xml" });
    expect(await readAttachments([blobSource(bomb)], true)).toEqual([]);
    expect(errors).toHaveBeenCalledWith("Failed to read image: bomb.svg", { description: refusal });
  });
});

describe("a mentioned file", () => {
  it("is read from the working directory like a picked file and keeps its relative name", async () => {
    const a = await readMention("/w/project", "docs/minutes.pdf", false);
    expect(a).toMatchObject({ name: "docs/minutes.pdf", content: PDF_TEXT, base64: PK_ZIP });
    expect(bridge.calls.find((c) => c.cmd === "get_path_file_size")?.args).toEqual({
      path: "/w/project/docs/minutes.pdf",
    });
    expect(await readMention("/w/project/", "sheet.xlsx", false)).toMatchObject({ content: "", base64: PK_ZIP });
  });

  it("is only mentioned when unsupported, or an image nobody can see; too large is refused", async () => {
    const errors = vi.spyOn(toast, "error");
    expect(await readMention("/w", "bin/tool.exe", true)).toBeNull();
    expect(await readMention("/w", "shot.png", false)).toBeNull();
    expect(bridge.calls).toEqual([]);
    expect(errors).not.toHaveBeenCalled();
    sizes["/w/dump.json"] = 20 * MiB;
    expect(await readMention("/w", "dump.json", true)).toBeNull();
    expect(reads()).toEqual([]);
    expect(errors).toHaveBeenCalledWith("dump.json is too large to attach (20.0 MB, limit 10.0 MB)", expect.anything());
  });
});

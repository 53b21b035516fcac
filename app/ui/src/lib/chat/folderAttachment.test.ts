import { afterEach, describe, expect, it, vi } from "vitest";
import { toast } from "sonner";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { folderAttachmentName, pickFolderAttachment } from "./folderAttachment";

afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe("a folder attachment", () => {
  it.each([
    ["/home/me/site", "site/"],
    ["/home/me/site/", "site/"],
    ["/", "/"],
  ])("%s is attached as %s", (path, name) => expect(folderAttachmentName(path)).toBe(name));

  it("asks for one directory and carries its listing as plain text", async () => {
    const listing = "site/\n  index.html\n  café.css\n";
    const bridge = installFakeBridge({
      "plugin:dialog|open": () => "/home/me/site",
      list_folder_for_attachment: () => listing,
    });
    const attachment = await pickFolderAttachment();
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:dialog|open", { options: { directory: true, multiple: false } }],
      ["list_folder_for_attachment", { path: "/home/me/site" }],
    ]);
    expect(attachment).toMatchObject({
      type: "file",
      name: "site/",
      content: listing,
      mimeType: "text/plain",
      size: listing.length + 1, // the é takes two bytes
    });
  });

  it("reports a failed listing by the folder's name and attaches nothing; a cancelled dialog is silent", async () => {
    const errors = vi.spyOn(toast, "error");
    const bridge = installFakeBridge({
      "plugin:dialog|open": () => "/srv/locked",
      list_folder_for_attachment: () => Promise.reject("Permission denied (os error 13)"),
    });
    expect(await pickFolderAttachment()).toBeNull();
    expect(errors).toHaveBeenCalledWith("Failed to read: locked/", { description: "Permission denied (os error 13)" });

    bridge.handlers["plugin:dialog|open"] = () => null;
    expect(await pickFolderAttachment()).toBeNull();
    expect(errors).toHaveBeenCalledTimes(1);
    expect(bridge.calls.filter((c) => c.cmd === "list_folder_for_attachment")).toHaveLength(1);
  });
});

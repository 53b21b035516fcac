import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { logger } from "@/lib/logger";
import { AttachmentChips } from "@/components/chat/MessageAttachments";
import { useBlobStore } from "./blobStore";

afterEach(() => removeFakeBridge());

describe("attachment blob store", () => {
  it("maps each status, answers whether a file arrived, and joins a repeated call", async () => {
    let release!: () => void;
    const bridge = installFakeBridge({
      fetch_conversation_blobs: () =>
        new Promise((r) => {
          release = () =>
            r([
              { content_hash: "h1", status: "fetched" },
              { content_hash: "h2", status: "cached" },
              { content_hash: "h3", status: "skipped" },
              { content_hash: "h4", status: "gone" },
            ]);
        }),
    });
    const first = useBlobStore.getState().fetchForConversation("c1");
    const second = useBlobStore.getState().fetchForConversation("c1");
    await vi.waitFor(() => expect(release).toBeDefined());
    release();
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    expect(bridge.calls.filter((c) => c.cmd === "fetch_conversation_blobs")).toHaveLength(1);
    expect(useBlobStore.getState().states).toEqual({ h1: "cached", h2: "cached", h3: "missing", h4: "gone" });
  });

  it("forgets the last conversation's states, and a failure answers false", async () => {
    useBlobStore.setState({ conversationId: "c1", states: { h1: "gone" } });
    const error = vi.spyOn(logger, "error").mockImplementation(() => {});
    installFakeBridge({
      fetch_conversation_blobs: () => Promise.reject(new Error("no sync folder")),
    });
    expect(await useBlobStore.getState().fetchForConversation("c2")).toBe(false);
    expect(useBlobStore.getState().states).toEqual({});
    expect(error).toHaveBeenCalledWith("Attachment blob fetch failed:", "no sync folder");
  });

  it("a chip whose blob is gone cannot be opened and says so", () => {
    useBlobStore.setState({ conversationId: "c1", states: { gone1: "gone", later: "missing" } });
    render(
      <AttachmentChips
        stored={[
          { id: "a1", file_name: "minutes.pdf", mime_type: "application/pdf", file_size: 2048, content_hash: "gone1" },
          { id: "a2", file_name: "plan.txt", mime_type: "text/plain", file_size: 10, content_hash: "later" },
          { id: "a3", file_name: "here.txt", mime_type: "text/plain", file_size: 10, content_hash: "h" },
        ]}
        local={undefined}
      />,
    );
    const gone = screen.getByText("minutes.pdf").closest("button")!;
    expect(gone).toBeDisabled();
    expect(gone.textContent).toContain("(Attachment unavailable)");
    expect(screen.getByText("plan.txt").closest("button")!.textContent).toContain("(Downloading...)");
    expect(screen.getByText("here.txt").closest("button")).toBeEnabled();
  });
});

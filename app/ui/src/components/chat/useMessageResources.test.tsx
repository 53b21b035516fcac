import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Message } from "@/lib/contract.gen";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { useMessageResources } from "./useMessageResources";

afterEach(() => removeFakeBridge());

const message = (id: string, sender_type = "user") => ({ id, sender_type, content: id }) as unknown as Message;

describe("message resources", () => {
  it("reads every message again when a refresh was dropped before its answer", async () => {
    // Each batch answers when the test says so, with what the store holds at that moment.
    const pending: (() => void)[] = [];
    let stored: Record<string, unknown> = { u1: { attachments: [], contexts: [], steps: [] } };
    const bridge = installFakeBridge({
      get_message_resources_batch: (a) =>
        new Promise((resolve) =>
          pending.push(() => {
            const answer: Record<string, unknown> = {};
            for (const id of a.messageIds as string[]) if (stored[id]) answer[id] = stored[id];
            resolve(answer);
          }),
        ),
    });
    const answerAll = async () => {
      await act(async () => {
        while (pending.length) pending.shift()!();
      });
    };
    let props = { messages: [message("u1")], refreshKey: 0 };
    const { result, rerender } = renderHook((p) => useMessageResources("c1", p.messages, "idle", p.refreshKey), {
      initialProps: props,
    });
    await answerAll();
    expect(result.current.u1).toBeDefined();

    // The page fetched u1's web page: a refresh is asked, and the reply arrives before its answer.
    stored = { ...stored, u1: { attachments: [], contexts: [{ kind: "fetch" }], steps: [] }, a1: { attachments: [] } };
    props = { messages: [message("u1")], refreshKey: 1 };
    rerender(props);
    props = { messages: [message("u1"), message("a1", "assistant")], refreshKey: 1 };
    rerender(props);
    await answerAll();
    expect(result.current.u1).toEqual({ attachments: [], contexts: [{ kind: "fetch" }], steps: [] });
    expect(bridge.calls.filter((c) => c.cmd === "get_message_resources_batch").length).toBeGreaterThanOrEqual(3);
  });
});

import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Toaster } from "@/components/ui/toaster";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { useAutoReviewStore } from "@/stores/autoReviewStore";
import { useMcpStore } from "@/stores/mcpStore";
import { useApprovalQueue, useElicitationQueue, useQuestionQueue } from "@/stores/requestQueues";
import { useChatEvents } from "./useChatEvents";

function Harness() {
  useChatEvents();
  return <Toaster />;
}

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => removeFakeBridge());

async function mount() {
  render(<Harness />);
  await waitFor(() => expect(bridge.liveListeners("permission-resolved")).toBe(1));
}

const pending = {
  approvals: () => useApprovalQueue.getState().pending,
  questions: () => useQuestionQueue.getState().pending,
  elicitations: () => useElicitationQueue.getState().pending,
};

describe("the core's requests to the user", () => {
  it("are heard after the turn's own events, in the order the dialogs expect them", async () => {
    await mount();
    const order = bridge.calls.filter((c) => c.cmd === "plugin:event|listen").map((c) => String(c.args.event));
    const requests = [
      "mcp-elicitation-requested",
      "mcp-elicitation-resolved",
      "ask-user-requested",
      "ask-user-resolved",
      "permission-requested",
      "auto-review-decided",
      "permission-resolved",
    ];
    expect(order.filter((e) => requests.includes(e))).toEqual(requests);
    expect(order.indexOf("tool-call-completed")).toBeLessThan(order.indexOf("mcp-elicitation-requested"));
  });

  it("queue questions and elicitations once per id, approvals per event, and leave on their resolved events", async () => {
    await mount();
    const question = { request_id: "q1", conversation_id: "c1", questions: [{ id: "a", question: "Which?" }] };
    bridge.emit("ask-user-requested", question);
    bridge.emit("ask-user-requested", question);
    bridge.emit("ask-user-requested", { request_id: "q2", conversation_id: "c2" });
    const link = { request_id: "e1", server_name: "docs", mode: "url", message: "Sign in", url: "https://x.test" };
    bridge.emit("mcp-elicitation-requested", link);
    bridge.emit("mcp-elicitation-requested", link);
    bridge.emit("mcp-elicitation-requested", { request_id: "e2", server_name: "db", mode: "form", message: "Name?" });
    const approval = { request_id: "p1", conversation_id: "c1", tool_name: "bash", subject: "ls", grant: null };
    bridge.emit("permission-requested", approval);
    bridge.emit("permission-requested", approval);

    expect(pending.questions()).toEqual([
      { requestId: "q1", conversationId: "c1", questions: question.questions },
      { requestId: "q2", conversationId: "c2", questions: [] },
    ]);
    expect(pending.elicitations()).toEqual([
      { requestId: "e1", serverName: "docs", mode: "url", message: "Sign in", url: "https://x.test" },
      { requestId: "e2", serverName: "db", mode: "form", message: "Name?", schema: {} },
    ]);
    expect(pending.approvals()).toHaveLength(2);
    expect(pending.approvals()[0]).toEqual({
      requestId: "p1",
      conversationId: "c1",
      toolName: "bash",
      subject: "ls",
      grant: null,
      warning: null,
      remember: null,
      escalation: null,
      escape: null,
      arguments: null,
    });

    bridge.emit("ask-user-resolved", { request_id: "q1" });
    bridge.emit("mcp-elicitation-resolved", { request_id: "e2" });
    bridge.emit("permission-resolved", { request_id: "p1" });
    expect(pending.questions().map((r) => r.requestId)).toEqual(["q2"]);
    expect(pending.elicitations().map((r) => r.requestId)).toEqual(["e1"]);
    expect(pending.approvals()).toEqual([]);
  });

  it("drop a stopped conversation's approvals and keep the other conversations'", async () => {
    await mount();
    for (const [id, conv] of [
      ["p1", "c1"],
      ["p2", "c2"],
      ["p3", "c1"],
    ]) {
      bridge.emit("permission-requested", { request_id: id, conversation_id: conv, tool_name: "bash", subject: id });
    }
    bridge.emit("generation-stopped", { conversation_id: "c1" });
    expect(pending.approvals().map((r) => r.requestId)).toEqual(["p2"]);
  });
});

describe("the automatic reviewer's decisions", () => {
  it("become markers, and a suggested mode switch is shown", async () => {
    await mount();
    bridge.emit("auto-review-decided", {
      tool_call_id: "t1",
      conversation_id: "c1",
      decision_id: "d1",
      kind: "denied",
      risk_level: "critical",
      rationale: "wipes the disk",
      suggest_mode_switch: false,
    });
    expect(useAutoReviewStore.getState().markers.t1).toMatchObject({
      conversationId: "c1",
      decisionId: "d1",
      kind: "denied",
      riskLevel: "critical",
    });
    expect(screen.queryByText(/Auto mode has blocked several actions/)).toBeNull();

    bridge.emit("auto-review-decided", {
      tool_call_id: "t2",
      conversation_id: "c1",
      kind: "denied",
      suggest_mode_switch: true,
    });
    await screen.findByText(/Auto mode has blocked several actions in this conversation/);
    expect(useAutoReviewStore.getState().markers.t2?.kind).toBe("denied");
  });
});

describe("warnings of a turn", () => {
  it("say when a stored reply lost some of its steps", async () => {
    await mount();
    bridge.emit("chat-warning", {
      conversation_id: "c1",
      warning: "reply_steps_not_saved",
      message_id: "m1",
      count: 2,
    });
    await screen.findByText("Part of this reply could not be saved");
    await screen.findByText(/some of its steps \(thinking, tool calls\) were not stored/);
  });
});

describe("MCP notices of a turn", () => {
  it("report a sign-in need and probe, clear it on connection, and keep tool progress until the call ends", async () => {
    bridge.handlers.probe_mcp_endpoint = () => ({ status: "needs_oauth" });
    bridge.handlers.list_mcp_server_tools = () => [{ name: "added" }];
    useMcpStore.setState({ serverTools: { s2: [] } });
    await mount();
    const mcp = () => useMcpStore.getState();

    bridge.emit("mcp-auth-required", { conversation_id: "c1", server_id: "s1" });
    expect(mcp().authReports).toEqual({ c1: ["s1"] });
    await waitFor(() => expect(mcp().probeResults.s1).toEqual({ status: "needs_oauth" }));
    const lost = { server_id: "s1", over_limit: 3, over_limit_at_least: false, bad_name: 1, bad_schema: 0 };
    bridge.emit("mcp-servers-connected", { server_ids: ["s1", "s3"], tools_left_out: [lost] });
    expect(mcp()).toMatchObject({ needsAuth: {}, connectionStatus: { s1: "connected" }, toolsLeftOut: { s1: lost } });
    // A later turn in which the server lost nothing clears its count; servers not in it keep theirs.
    useMcpStore.setState((s) => ({ toolsLeftOut: { ...s.toolsLeftOut, s9: { ...lost, server_id: "s9" } } }));
    bridge.emit("mcp-servers-connected", { server_ids: ["s1"], tools_left_out: [] });
    expect(Object.keys(mcp().toolsLeftOut)).toEqual(["s9"]);

    bridge.emit("mcp-tool-progress", { conversation_id: "c1", tool_name: "slow", progress: 3, total: 10 });
    expect(mcp().toolProgress).toEqual({ c1: { slow: { progress: 3, total: 10, message: null } } });
    bridge.emit("tool-call-completed", {
      conversation_id: "c1",
      tool_call_id: "t1",
      tool_name: "slow",
      tool_output: "",
    });
    expect(mcp().toolProgress).toEqual({});

    bridge.emit("mcp-tools-changed", { server_id: "never-listed" });
    bridge.emit("mcp-tools-changed", { server_id: "s2" });
    await waitFor(() => expect(mcp().serverTools.s2).toEqual([{ name: "added", description: "" }]));
    expect(bridge.calls.filter((c) => c.cmd === "list_mcp_server_tools").map((c) => c.args.id)).toEqual(["s2"]);
  });
});

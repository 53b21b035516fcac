import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { formFields, collectContent, linkHost } from "@/lib/elicitationForm";
import { useAutoReviewStore } from "@/stores/autoReviewStore";
import { useConversationStore } from "@/stores/conversationStore";
import type { Conversation } from "@/lib/types";
import {
  useApprovalQueue,
  useElicitationQueue,
  useQuestionQueue,
  type ApprovalRequest,
  type ElicitationRequest,
} from "@/stores/requestQueues";
import { AskUserDialog } from "./AskUserDialog";
import { AutoReviewMarker, COMPOSE_SUBMIT_EVENT } from "./AutoReviewMarker";
import { McpElicitationDialog } from "./McpElicitationDialog";
import { PermissionApprovalDialog } from "./PermissionApprovalDialog";

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

const approval = (id: string, extra: Partial<ApprovalRequest> = {}): ApprovalRequest => ({
  requestId: id,
  conversationId: "c1",
  toolName: "bash",
  subject: `echo ${id}`,
  grant: { kind: "bash", bases: ["echo"] },
  remember: { kind: "bash", bases: ["echo"] },
  ...extra,
});

const buttonLabels = (dialog: HTMLElement) =>
  within(dialog)
    .getAllByRole("button")
    .map((b) => b.textContent)
    .filter(Boolean);

const resolved = (bridge: ReturnType<typeof installFakeBridge>, cmd: string) =>
  bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("approval dialog", () => {
  it("shows one request at a time, arms each after a pause, and never remembers a denial", async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge({ resolve_permission: () => null });
    useApprovalQueue.getState().show(approval("r1"));
    useApprovalQueue.getState().show(approval("r2"));
    render(<PermissionApprovalDialog />);
    expect(screen.getByText("1 more approval request(s) waiting")).toBeInTheDocument();
    const allowOnce = () => screen.getByRole("button", { name: "Allow once" });
    expect(allowOnce()).toBeDisabled();
    act(() => vi.advanceTimersByTime(500));
    expect(allowOnce()).toBeEnabled();

    fireEvent.click(screen.getByRole("checkbox", { name: "Remember on this device" }));
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(screen.getByTestId("approval-subject")).toHaveTextContent("echo r2");
    expect(allowOnce()).toBeDisabled();
    expect(screen.getByRole("checkbox", { name: "Remember on this device" })).not.toBeChecked();
    act(() => vi.advanceTimersByTime(500));
    fireEvent.click(screen.getByRole("checkbox", { name: "Remember on this device" }));
    fireEvent.click(screen.getByRole("button", { name: "Allow for this session" }));

    expect(resolved(bridge, "resolve_permission")).toEqual([
      { request: { requestId: "r1", decision: "deny", remember: false } },
      { request: { requestId: "r2", decision: "allow-session", remember: true } },
    ]);
    expect(useApprovalQueue.getState().pending).toEqual([]);
  });

  it("shows the arguments a server tool would be sent beside its name", () => {
    installFakeBridge({ resolve_permission: () => null });
    useApprovalQueue.getState().show({
      ...approval("m1"),
      toolName: "mcp_tool_use",
      subject: "files/write_file",
      arguments: '{\n  "path": "notes.txt"\n}',
    });
    render(<PermissionApprovalDialog />);
    expect(screen.getByTestId("approval-subject")).toHaveTextContent("files/write_file");
    expect(screen.getByTestId("approval-arguments")).toHaveTextContent('"path": "notes.txt"');
  });

  it("shows a very long tool name by its two ends, so the buttons stay in the dialog", () => {
    installFakeBridge({ resolve_permission: () => null });
    const tool = `mcp__srv__${"a".repeat(5000)}_end`;
    useApprovalQueue
      .getState()
      .show(approval("r1", { toolName: tool, subject: tool, grant: { kind: "server_tool", server: "srv", tool } }));
    render(<PermissionApprovalDialog />);
    const body = screen.getByText(/The assistant wants to run/).textContent ?? "";
    expect(body.length).toBeLessThan(200);
    expect(body).toContain("mcp__srv__aaa");
    expect(body).toContain("a_end");
    expect(screen.getByText(/auto-approves/).textContent?.length).toBeLessThan(300);
    expect(screen.getByRole("button", { name: "Allow once" })).toBeInTheDocument();
  });

  it("offers only network access and denial before a sandboxed command has run, and Escape denies", async () => {
    const bridge = installFakeBridge({ resolve_permission: () => null });
    useApprovalQueue.getState().show(
      approval("r1", {
        grant: null,
        remember: null,
        escalation: { retry_option: false, network_option: true, approved: false },
      }),
    );
    render(<PermissionApprovalDialog />);
    const dialog = screen.getByRole("dialog", { name: "Command needs network access" });
    expect(buttonLabels(dialog)).toEqual(["Deny", "Allow network this session"]);
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(resolved(bridge, "resolve_permission")).toHaveLength(1));
    expect(resolved(bridge, "resolve_permission")[0]).toEqual({
      request: { requestId: "r1", decision: "deny", remember: false },
    });
  });
});

describe("sandbox card after a blocked run", () => {
  const card = (id: string, escalation: ApprovalRequest["escalation"]) =>
    approval(id, { grant: null, remember: null, warning: { kind: "sandbox_network", detail: "" }, escalation });

  it.each([
    [true, "You approved this command, but the OS sandbox stopped part of it."],
    [false, "The OS sandbox stopped part of this command, which ran without asking you."],
  ])("offers both ways out of a network block and says 'approved' only when it was (%s)", (approved, body) => {
    installFakeBridge({ resolve_permission: () => null });
    useApprovalQueue.getState().show(card(`n-${approved}`, { retry_option: true, network_option: true, approved }));
    render(<PermissionApprovalDialog />);
    const dialog = screen.getByRole("dialog", { name: "Command blocked by the sandbox" });
    expect(buttonLabels(dialog)).toEqual(["Deny", "Run once outside sandbox", "Allow network this session"]);
    expect(within(dialog).getByText(new RegExp(body.replace(/[.?]/g, "\\$&")))).toBeInTheDocument();
    if (!approved) expect(within(dialog).queryByText(/You approved/)).not.toBeInTheDocument();
    act(() => useApprovalQueue.getState().remove(`n-${approved}`));
  });
});

describe("question dialog", () => {
  const request = {
    requestId: "q1",
    conversationId: "c1",
    questions: [
      {
        id: "lang",
        header: "Language",
        question: "Which language?",
        multi: false,
        options: [
          { id: "ts", label: "TypeScript", recommended: true },
          { id: "go", label: "Go" },
        ],
      },
      { id: "name", question: "Project name?", multi: false, options: [] },
    ],
  };

  it("sends the chosen options and trimmed texts, one entry per question in order", async () => {
    const bridge = installFakeBridge({ resolve_ask_user: () => null });
    useQuestionQueue.getState().show(request);
    useQuestionQueue.getState().show(request); // the same request again is ignored
    render(<AskUserDialog />);
    expect(screen.queryByText(/more request/)).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole("radio", { name: /TypeScript/ }));
    fireEvent.change(screen.getByRole("textbox", { name: "Your own answer or note for Project name?" }), {
      target: { value: "  lumen  " },
    });
    const submit = screen.getByRole("button", { name: "Submit" });
    await waitFor(() => expect(submit).toBeEnabled());
    fireEvent.click(submit);
    expect(resolved(bridge, "resolve_ask_user")).toEqual([
      {
        requestId: "q1",
        action: "submit",
        answers: [
          { question_id: "lang", selected: ["ts"], text: null },
          { question_id: "name", selected: [], text: "lumen" },
        ],
      },
    ]);
  });

  it("declines with no answers when dismissed", async () => {
    const bridge = installFakeBridge({ resolve_ask_user: () => null });
    useQuestionQueue.getState().show(request);
    render(<AskUserDialog />);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await waitFor(() =>
      expect(resolved(bridge, "resolve_ask_user")).toEqual([{ requestId: "q1", action: "decline", answers: null }]),
    );
  });
});

describe("elicitation", () => {
  const form: ElicitationRequest = {
    requestId: "e1",
    serverName: "tracker",
    mode: "form",
    message: "Details please",
    schema: {
      properties: {
        count: { type: "integer", title: "Copies" },
        note: { type: "string" },
        level: { type: "string", enum: ["a", "b"], enumNames: ["Alpha", "Beta"] },
        tags: {
          type: "array",
          items: {
            anyOf: [
              { const: 1, title: "One" },
              { const: 2, title: "Two" },
            ],
          },
        },
        agree: { type: "boolean", default: true },
      },
      required: ["count"],
    },
  };

  it.each([
    [{ count: "2.5" }, "Copies"],
    [{ count: "" }, "Copies"],
    [{ count: "x" }, "Copies"],
  ])("refuses %j naming the field", (values, label) => {
    const result = collectContent(formFields(form), values);
    expect("invalid" in result && result.invalid.label).toBe(label);
  });

  it("sends typed values, options by their value, and leaves empty optional fields out", () => {
    expect(collectContent(formFields(form), { count: " 3 ", note: "  ", level: "b", tags: ["2"] })).toEqual({
      content: { count: 3, level: "b", tags: [2], agree: true },
    });
  });

  it("shows the validation message in the dialog and sends nothing", async () => {
    const bridge = installFakeBridge({ resolve_mcp_elicitation: () => null });
    useElicitationQueue.getState().show(form);
    render(<McpElicitationDialog />);
    fireEvent.change(screen.getByRole("spinbutton", { name: "Copies *" }), { target: { value: "2.5" } });
    const submit = screen.getByRole("button", { name: "Submit" });
    await waitFor(() => expect(submit).toBeEnabled());
    fireEvent.click(submit);
    expect(screen.getByRole("alert")).toHaveTextContent('Check "Copies": it is required or has an invalid value.');
    expect(resolved(bridge, "resolve_mcp_elicitation")).toEqual([]);
  });

  it("lists the fields in the server's order and names the server and the conversation that ask", () => {
    installFakeBridge({ resolve_mcp_elicitation: () => null });
    useConversationStore.setState({ conversations: [{ id: "c1", title: "Trip plans" } as Conversation] });
    useElicitationQueue.getState().show({
      ...form,
      requestId: "e2",
      conversationId: "c1",
      fieldOrder: ["note", "count", "agree"],
    });
    render(<McpElicitationDialog />);
    const labels = screen.getAllByText(/^(note|Copies|agree|level|tags)/).map((e) => e.textContent?.replace(" *", ""));
    expect(labels.slice(0, 3)).toEqual(["note", "Copies", "agree"]);
    expect(screen.getByText(/during a call in the conversation "Trip plans"/)).toHaveTextContent('"tracker"');
  });

  it("names the host a link opens, or the link itself when it cannot be read", () => {
    expect(linkHost("https://auth.example.com/x?y=1")).toBe("auth.example.com");
    expect(linkHost("not a url")).toBe("not a url");
  });
});

describe("auto-review marker", () => {
  const decided = {
    tool_call_id: "t1",
    conversation_id: "c1",
    decision_id: "d1",
    kind: "denied",
    risk_level: "critical",
    user_authorization: "bogus",
    rationale: "Deletes the home folder",
    duration_ms: 812,
  };

  it("keeps live decisions over the stored list and drops unknown levels", async () => {
    installFakeBridge({
      list_auto_review_markers: () => [
        { toolCallId: "t1", decisionId: "old", kind: "allowed", overridden: false },
        { toolCallId: "t2", decisionId: "d2", kind: "override", overridden: true },
        { decisionId: "no-call", kind: "allowed" },
      ],
    });
    useAutoReviewStore.getState().receive(decided);
    await useAutoReviewStore.getState().load("c1");
    const { markers } = useAutoReviewStore.getState();
    expect(Object.keys(markers).sort()).toEqual(["t1", "t2"]);
    expect(markers.t1).toMatchObject({ decisionId: "d1", riskLevel: "critical", userAuthorization: null });
    expect(markers.t2.overridden).toBe(true);
  });

  it("offers Run anyway once the reply has finished, then hands the request to the composer", async () => {
    installFakeBridge({ auto_review_run_anyway: () => ({ subject: "rm -rf ~/x", unsandboxed: false }) });
    useAutoReviewStore.getState().receive(decided);
    const composed: unknown[] = [];
    const listener = (e: Event) => composed.push((e as CustomEvent).detail);
    window.addEventListener(COMPOSE_SUBMIT_EVENT, listener);
    try {
      const { rerender } = render(<AutoReviewMarker toolCallId="t1" subject="rm -rf ~/x" streaming />, {
        wrapper: TooltipProvider,
      });
      expect(screen.getByTestId("review-status").className).toContain("red");
      expect(screen.getByRole("button", { name: "Run anyway" })).toBeDisabled();
      rerender(<AutoReviewMarker toolCallId="t1" subject="rm -rf ~/x" streaming={false} />);
      fireEvent.click(screen.getByRole("button", { name: "Run anyway" }));
      await waitFor(() => expect(composed).toEqual([{ conversationId: "c1", text: "Run it anyway: rm -rf ~/x" }]));
      expect(useAutoReviewStore.getState().markers.t1.overridden).toBe(true);
      expect(screen.queryByRole("button", { name: "Run anyway" })).not.toBeInTheDocument();
    } finally {
      window.removeEventListener(COMPOSE_SUBMIT_EVENT, listener);
    }
  });
});

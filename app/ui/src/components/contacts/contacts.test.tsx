import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MainPane } from "@/components/layout/MainPane";
import { renameAssistantGroup } from "@/lib/contactActions";
import type { Assistant, Model, Provider } from "@/lib/types";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { useAssistantStore } from "@/stores/assistantStore";
import { useContactsStore } from "@/stores/contactsStore";
import { useModelStore } from "@/stores/modelStore";
import { ContactList } from "./ContactList";

const providers = [
  { id: "p1", name: "Alpha", provider_type: "openai", is_enabled: true, created_at: "" },
  { id: "p2", name: "Beta", provider_type: "openai", is_enabled: true, created_at: "" },
] as Provider[];
const model = (id: string, provider_id: string, is_starred = false) =>
  ({ id, name: `Model ${id}`, model_id: `${id}-id`, provider_id, is_starred, is_deleted: false }) as Model;
const assistant = (over: Partial<Assistant>) =>
  ({
    id: "a1",
    name: "Helper",
    system_prompt: "Be brief.",
    model_id: "m1",
    tool_ids: [],
    skill_ids: [],
    is_starred: false,
    avatar_type: "text",
    ...over,
  }) as Assistant;

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({
    update_model: (a) => ({ ...useModelStore.getState().getModelById(String(a.id)), ...(a.req as object) }),
    delete_model: () => null,
    list_conversation_ids_by_participant: () => [],
    list_assistants: () => useAssistantStore.getState().assistants,
  });
});
afterEach(() => removeFakeBridge());

const groupOpen = (name: string) => document.querySelector(`[data-contact-group="${name}"]`)?.getAttribute("data-open");

describe("contacts", () => {
  it("opens only Starred when a model is starred; starring later adds Starred and keeps the rest", async () => {
    useModelStore.setState({ providers, models: [model("m1", "p1"), model("m2", "p2", true)] });
    const { unmount } = render(<ContactList tab="models" filter="" />);
    expect([groupOpen("Starred"), groupOpen("Alpha"), groupOpen("Beta")]).toEqual(["true", "false", "false"]);
    unmount();

    useModelStore.setState({ models: [model("m1", "p1"), model("m2", "p2")] });
    render(<ContactList tab="models" filter="" />);
    expect([groupOpen("Starred"), groupOpen("Alpha"), groupOpen("Beta")]).toEqual([undefined, "true", "false"]);
    const row = document.querySelector('[data-contact="model:m1"]') as HTMLElement;
    fireEvent.click(within(row).getByRole("button", { name: "Star" }));
    await waitFor(() => expect(groupOpen("Starred")).toBe("true"));
    expect([groupOpen("Alpha"), groupOpen("Beta")]).toEqual(["true", "false"]);
    expect(bridge.calls.find((c) => c.cmd === "update_model")?.args).toEqual({
      id: "m1",
      req: { name: "Model m1", provider_id: "p1", model_id: "m1-id", description: null, is_starred: true },
    });
  });

  it("removing a model from its page clears the selection and shows the chat", async () => {
    useModelStore.setState({ providers, models: [model("m1", "p1")] });
    useContactsStore.getState().selectContact("model", "m1");
    render(<MainPane section="contacts" onSectionChange={() => {}} />);
    expect(screen.getByTestId("main-pane")).toHaveAttribute("data-view", "contact");
    const trigger = screen.getByRole("button", { name: "More actions" });
    fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false });
    fireEvent.keyDown(trigger, { key: "Enter" });
    fireEvent.click(await screen.findByText("Remove"));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.getByTestId("main-pane")).toHaveAttribute("data-view", "chat"));
    expect(useContactsStore.getState().selected).toBeNull();
  });

  it("Enter on a row's star button is the button's, and starts no chat", async () => {
    useModelStore.setState({ providers, models: [model("m1", "p1")] });
    render(<ContactList tab="models" filter="" />);
    const row = document.querySelector('[data-contact="model:m1"]') as HTMLElement;
    const before = bridge.calls.length;
    fireEvent.keyDown(within(row).getByRole("button", { name: "Star" }), { key: "Enter" });
    await act(async () => {});
    expect(bridge.calls.slice(before).map((c) => c.cmd)).toEqual([]);
  });

  it("an assistant whose model is gone shows Model unavailable", () => {
    useModelStore.setState({ providers, models: [] });
    useAssistantStore.setState({ assistants: [assistant({})] });
    useContactsStore.getState().selectContact("assistant", "a1");
    render(<MainPane section="contacts" onSectionChange={() => {}} />);
    expect(screen.getByText("Model unavailable")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Start Chat" })).toBeEnabled();
  });

  it("a group rename updates one assistant after another and stops at the first failure", async () => {
    useAssistantStore.setState({
      assistants: [
        assistant({ id: "x", group_name: "Old" }),
        assistant({ id: "y", group_name: "Old" }),
        assistant({ id: "z", group_name: "Old" }),
      ],
    });
    let n = 0;
    bridge.handlers.update_assistant = () => (++n === 2 ? Promise.reject("disk full") : null);
    await act(() => renameAssistantGroup("Old", " New "));
    expect(
      bridge.calls
        .filter((c) => c.cmd === "update_assistant")
        .map((c) => [c.args.id, (c.args.req as Assistant).group_name]),
    ).toEqual([
      ["x", "New"],
      ["y", "New"],
    ]);
  });
});

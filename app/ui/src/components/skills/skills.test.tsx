import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { formatSize, groupBySource, isValidFolderName } from "@/lib/skills";
import type { Skill } from "@/lib/types";
import { useSkillStore } from "@/stores/skillStore";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { SkillDetail } from "./SkillDetail";
import { SkillEditorDialog } from "./SkillEditorDialog";
import { SkillList } from "./SkillList";

afterEach(() => removeFakeBridge());

const skill = (id: string, over: Partial<Skill> = {}): Skill => ({
  id,
  name: id,
  source: "user",
  path: `/skills/${id}`,
  local_path: `/skills/${id}`,
  files_manifest: [],
  required_tool_ids: [],
  allow_model_invocation: true,
  allow_user_invocation: true,
  is_enabled: true,
  created_at: "",
  updated_at: "",
  ...over,
});

describe("skill rules", () => {
  it.each([
    ["my.skill-2", true],
    ["_x", true],
    ["-x", true],
    [" padded ", true],
    [".hidden", false],
    ["two words", false],
    ["a/b", false],
    ["ünï", false],
    ["", false],
  ])("folder name %j is valid: %s", (name, ok) => {
    expect(isValidFolderName(name)).toBe(ok);
  });

  it.each([
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [5 * 1024 * 1024 + 104858, "5.1 MB"],
  ])("shows %d bytes as %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("groups the program's skills first, then built-in, Claude, agents and unknown sources in order met", () => {
    const list = ["x:zeta", "a:agents", "b:builtin", "c:user", "d:alpha", "e:zeta"].map((s) => {
      const [id, source] = s.split(":");
      return skill(id, { source });
    });
    expect(groupBySource(list).map((g) => [g.source, g.skills.map((s) => s.id)])).toEqual([
      ["user", ["c"]],
      ["builtin", ["b"]],
      ["agents", ["a"]],
      ["zeta", ["x", "e"]],
      ["alpha", ["d"]],
    ]);
  });
});

describe("skill editor", () => {
  it("keeps the template on the folder name until the content is edited, then creates the skill", async () => {
    const bridge = installFakeBridge({
      create_user_skill: (a) => skill(String(a.dirName)),
      list_skills: () => [],
    });
    const onCreated = vi.fn();
    render(<SkillEditorDialog open onOpenChange={() => {}} onCreated={onCreated} />);
    const folder = screen.getByLabelText("Folder name");
    const content = screen.getByLabelText("SKILL.md") as HTMLTextAreaElement;
    expect(content.value).toContain("name: my-skill\n");
    const create = screen.getByRole("button", { name: "Create" });
    expect(create).toBeDisabled();

    fireEvent.change(folder, { target: { value: ".hidden" } });
    expect(screen.getByText(/don't start with a dot/)).toBeInTheDocument();
    expect(create).toBeDisabled();
    fireEvent.change(folder, { target: { value: "notes" } });
    expect(content.value.startsWith("---\nname: notes\n")).toBe(true);
    expect(content.value).toContain("# notes\n\nWrite the instructions here.\n");

    fireEvent.change(content, { target: { value: "---\nname: mine\n---\nBody" } });
    fireEvent.change(folder, { target: { value: "notes-2" } });
    expect(content.value).toBe("---\nname: mine\n---\nBody");
    fireEvent.click(create);
    await waitFor(() => expect(onCreated).toHaveBeenCalled());
    expect(bridge.calls[0]).toEqual({
      cmd: "create_user_skill",
      args: { dirName: "notes-2", content: "---\nname: mine\n---\nBody" },
    });
  });

  it("saves an edit only once it differs, and keeps a failure in the dialog", async () => {
    installFakeBridge({
      read_skill_content: () => "original",
      save_skill_content: () => Promise.reject("Failed to write SKILL.md: read-only"),
    });
    const onOpenChange = vi.fn();
    render(<SkillEditorDialog open onOpenChange={onOpenChange} skill={skill("s")} />);
    const content = await screen.findByDisplayValue("original");
    const save = screen.getByRole("button", { name: "Save" });
    expect(save).toBeDisabled();
    fireEvent.change(content, { target: { value: "changed" } });
    fireEvent.click(save);
    expect(await screen.findByRole("alert")).toHaveTextContent("read-only");
    expect(onOpenChange).not.toHaveBeenCalled();
  });
});

describe("skill page", () => {
  it("shows a synced skill that is still downloading without its file or a primary action", () => {
    const bridge = installFakeBridge();
    useSkillStore.setState({ skills: [skill("s", { local_path: null })], selectedSkillId: "s" });
    render(<SkillDetail />);
    const page = screen.getByTestId("skill-detail");
    expect(within(page).getAllByText("Downloading").length).toBeGreaterThan(0);
    expect(within(page).getByText(/finish downloading/)).toBeInTheDocument();
    for (const name of ["Edit", "Open Folder", "Enable"]) expect(screen.queryByRole("button", { name })).toBeNull();
    expect(bridge.commands()).not.toContain("read_skill_content");
  });

  it("marks a skill hidden from the model, and folds a long SKILL.md", async () => {
    installFakeBridge({ read_skill_content: () => "1\n2\n3\n4\n5\n6\n7\n8" });
    useSkillStore.setState({
      skills: [skill("s", { source: "claude", allow_model_invocation: false })],
      selectedSkillId: "s",
    });
    render(<SkillDetail />);
    expect(screen.getByText("Hidden from the model")).toBeInTheDocument();
    expect(screen.getByTestId("skill-offered")).toHaveTextContent("No, its SKILL.md sets disable_model_invocation");
    expect(screen.getByText(/belongs to another source/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Open Folder" })).toBeInTheDocument();
    expect(await screen.findByTestId("skill-content")).toHaveTextContent(/^1 2 3 4 5 6$/);
    fireEvent.click(screen.getByRole("button", { name: "Show more" }));
    expect(screen.getByTestId("skill-content")).toHaveTextContent(/^1 2 3 4 5 6 7 8$/);
  });
});

describe("library skill list", () => {
  it("switches only the skills the filter shows", async () => {
    const bridge = installFakeBridge({
      set_skills_enabled: (a) =>
        useSkillStore
          .getState()
          .skills.map((s) => ((a.ids as string[]).includes(s.id) ? { ...s, is_enabled: a.enabled } : s)),
    });
    useSkillStore.setState({
      skills: [
        skill("pdf-tools", { description: "Read PDFs" }),
        skill("git"),
        skill("pdf-forms", { source: "claude" }),
      ],
    });
    render(<SkillList filter="PDF" />);
    expect(screen.queryByText("git")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Disable 2 Shown" }));
    await waitFor(() => expect(useSkillStore.getState().skills.filter((s) => !s.is_enabled)).toHaveLength(2));
    expect(bridge.calls[0].args).toEqual({ ids: ["pdf-tools", "pdf-forms"], enabled: false });
    expect(useSkillStore.getState().skills.find((s) => s.id === "git")?.is_enabled).toBe(true);
  });
});

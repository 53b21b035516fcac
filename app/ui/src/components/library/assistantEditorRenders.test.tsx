import { fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "@/i18n";
import type { Prompt } from "@/lib/types";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { usePromptStore } from "@/stores/promptStore";

// Every row of a prompt picker draws one check mark: counting them counts the rows drawn.
const drawn = vi.hoisted(() => ({ checks: 0 }));
vi.mock("lucide-react", async (importOriginal) => {
  const real = await importOriginal<typeof import("lucide-react")>();
  const Check = (props: Parameters<typeof real.Check>[0]) => {
    drawn.checks++;
    return <real.Check {...props} />;
  };
  return { ...real, Check };
});

const { AssistantEditor } = await import("./AssistantEditor");

afterEach(() => removeFakeBridge());

const prompts: Prompt[] = Array.from({ length: 30 }, (_, i) => ({
  id: `p${i}`,
  name: `Prompt ${i}`,
  content: `Content ${i}`,
  is_system: i % 2 === 0,
  is_starred: false,
  created_at: "",
  updated_at: "",
}));

describe("typing in the assistant editor's prompts", () => {
  it("draws neither picker's rows again, and a pick still fills the prompt", () => {
    installFakeBridge({
      list_models: () => [],
      list_providers: () => [],
      list_prompts: () => prompts,
      list_skills: () => [],
      list_model_parameter_presets: () => [],
      list_mcp_servers: () => [],
    });
    usePromptStore.setState({ prompts });
    render(<AssistantEditor open assistant={null} onOpenChange={() => {}} />);
    fireEvent.click(document.querySelector('[data-editor-page="prompts"]')!);
    fireEvent.click(document.querySelector('[data-prompt-modes="system"] [data-mode="existing"]')!);
    fireEvent.click(document.querySelector('[data-prompt-modes="user"] [data-mode="existing"]')!);
    expect(document.querySelectorAll("[data-pick-prompt]")).toHaveLength(30);

    drawn.checks = 0;
    const system = document.querySelector<HTMLTextAreaElement>('[data-field="system-prompt"]')!;
    const user = document.querySelector<HTMLTextAreaElement>('[data-field="user-prompt"]')!;
    fireEvent.change(system, { target: { value: "B" } });
    fireEvent.change(user, { target: { value: "C" } });
    expect([system.value, user.value]).toEqual(["B", "C"]);
    expect(drawn.checks).toBe(0);

    fireEvent.click(document.querySelector('[data-pick-prompt="p4"]')!);
    expect(system.value).toBe("Content 4");
    fireEvent.click(document.querySelector('[data-pick-prompt="p7"]')!);
    expect(user.value).toBe("Content 7");
  });
});

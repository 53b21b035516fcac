import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import "@/i18n";
import { CUSTOM_ENTRY } from "@/lib/providerCatalog";
import type { EditorForm } from "@/lib/providerEditor";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { RemoteModelsDialog } from "./RemoteModelsDialog";

afterEach(() => removeFakeBridge());

describe("remote models dialog", () => {
  it("shows a custom provider's models under the name the user gave it", async () => {
    installFakeBridge({ fetch_provider_models: () => [{ id: "tiny-llama", name: "tiny-llama" }] });
    const form: EditorForm = {
      selected: CUSTOM_ENTRY,
      apiKey: "",
      apiBaseUrl: "http://127.0.0.1:8080/v1",
      providerName: "My llama box",
      apiStyle: "chat_completions",
      compatibilityType: "openai",
    };
    render(
      <RemoteModelsDialog
        open
        onOpenChange={() => {}}
        form={form}
        type="custom_openai"
        list={[]}
        deleted={[]}
        onChange={() => {}}
        onAddManually={() => {}}
      />,
    );
    expect((await screen.findAllByText("tiny-llama", {}, { timeout: 10_000 })).length).toBeGreaterThan(0);
    expect(screen.getAllByText(/My llama box/).length).toBeGreaterThan(0);
    expect(screen.queryByText(/Custom Provider/)).toBeNull();
  });
});

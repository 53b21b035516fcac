import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "@/i18n";
import { TooltipProvider } from "@/components/ui/tooltip";
import { PROVIDER_CATALOG } from "@/lib/providerCatalog";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";

// Counters on what the editor draws around the field: every provider row draws its mark, every
// model row its menu button, every dialog (open or closed) the shared dialog frame.
const drawn = vi.hoisted(() => ({ logos: 0, dialogs: 0, modelRows: 0 }));
// Every button the form draws: the key's eye and check, the models' buttons, the save.
const buttons = vi.hoisted(() => ({ drawn: 0 }));
vi.mock("@/components/ui/button", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/components/ui/button")>();
  const { forwardRef, createElement } = await import("react");
  const Button = forwardRef<HTMLButtonElement, Parameters<typeof real.Button>[0]>(function Counted(props, ref) {
    buttons.drawn++;
    return createElement(real.Button, { ...props, ref });
  });
  return { ...real, Button };
});
vi.mock("lucide-react", async (importOriginal) => {
  const real = await importOriginal<typeof import("lucide-react")>();
  const MoreHorizontal = (props: Parameters<typeof real.MoreHorizontal>[0]) => {
    drawn.modelRows++;
    return <real.MoreHorizontal {...props} />;
  };
  return { ...real, MoreHorizontal };
});
vi.mock("@/lib/logos", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/lib/logos")>();
  return {
    ...real,
    providerLogo: (type: string) => {
      drawn.logos++;
      return real.providerLogo(type);
    },
  };
});
vi.mock("@/components/ui/dialog", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/components/ui/dialog")>();
  return {
    ...real,
    Dialog: (props: Parameters<typeof real.Dialog>[0]) => {
      drawn.dialogs++;
      return real.Dialog(props);
    },
  };
});

const { ProviderEditor } = await import("./ProviderEditor");

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({
    list_providers: () => [
      {
        id: "p1",
        name: "OpenAI",
        provider_type: "openai",
        api_key: "sk-1",
        base_url: "https://api.openai.com/v1",
        is_enabled: true,
      },
      { id: "p2", name: "Box", provider_type: "custom_openai", api_key: "", base_url: "http://127.0.0.1:1/v1" },
    ],
    list_all_models: () => [
      { id: "m1", provider_id: "p1", name: "Small", model_id: "small", is_deleted: false },
      { id: "m2", provider_id: "p2", name: "Tiny", model_id: "tiny", is_deleted: false },
      ...Array.from({ length: 20 }, (_, i) => ({
        id: `x${i}`,
        provider_id: "p1",
        name: `Model ${i}`,
        model_id: `model-${i}`,
        is_deleted: false,
      })),
    ],
    update_provider: (args) => ({ id: args.id }),
  });
});
afterEach(() => removeFakeBridge());

describe("typing in the provider editor", () => {
  it("draws only the form again, not the provider rows or the closed dialogs", async () => {
    render(
      <TooltipProvider>
        <ProviderEditor />
      </TooltipProvider>,
    );
    const field = screen.getByLabelText<HTMLInputElement>("API Base URL");
    await waitFor(() => expect(document.querySelector('[data-provider-row="Box"]')).not.toBeNull());
    await waitFor(() => expect(screen.getByTestId("provider-models")).toBeTruthy());
    expect(drawn.logos).toBeGreaterThanOrEqual(PROVIDER_CATALOG.length + 1);

    Object.assign(drawn, { logos: 0, dialogs: 0, modelRows: 0 });
    for (const value of ["h", "ht", "htt"]) {
      fireEvent.change(field, { target: { value } });
      expect(field.value).toBe(value);
    }
    expect(drawn).toEqual({ logos: 0, dialogs: 0, modelRows: 0 });

    // Renaming one model draws that row alone.
    const name = screen.getAllByLabelText<HTMLInputElement>("Model Name")[3];
    fireEvent.change(name, { target: { value: "Renamed" } });
    expect(name.value).toBe("Renamed");
    expect(drawn).toEqual({ logos: 0, dialogs: 0, modelRows: 1 });
  });

  it("still marks the chosen row and opens a dialog on demand", async () => {
    render(
      <TooltipProvider>
        <ProviderEditor />
      </TooltipProvider>,
    );
    await waitFor(() => expect(document.querySelector('[data-provider-row="Box"]')).not.toBeNull());
    fireEvent.click(document.querySelector('[data-provider-row="Box"]')!);
    await waitFor(() => expect(screen.getByLabelText<HTMLInputElement>("Provider Name").value).toBe("Box"));
    expect(document.querySelector('[data-provider-row="Box"]')!.className).toMatch(/(^| )bg-accent/);
    expect(document.querySelector('[data-provider-row="OpenAI"]')!.className).not.toMatch(/(^| )bg-accent/);

    drawn.dialogs = 0;
    fireEvent.click(screen.getByText("Add Model"));
    expect(await screen.findByText("Add Model Manually")).toBeTruthy();
    expect(drawn.dialogs).toBeGreaterThan(0);
  });
});

describe("the provider form's fields", () => {
  const renderEditor = async () => {
    render(
      <TooltipProvider>
        <ProviderEditor />
      </TooltipProvider>,
    );
    const key = screen.getByLabelText<HTMLInputElement>("API Key");
    await waitFor(() => expect(key.value).toBe("sk-1"));
    return {
      key,
      url: screen.getByLabelText<HTMLInputElement>("API Base URL"),
      save: screen.getByTestId("provider-save"),
    };
  };

  it("draws no button of the form for a key that changes none of their states", async () => {
    const { key, url } = await renderEditor();
    // The first key makes the form dirty and the address differ from the default.
    fireEvent.change(url, { target: { value: "h" } });
    buttons.drawn = 0;
    for (const value of ["ht", "htt", "http"]) fireEvent.change(url, { target: { value } });
    fireEvent.change(key, { target: { value: "sk-12" } });
    expect(url.value).toBe("http");
    expect(buttons.drawn).toBe(0);
  });

  it("follows the typed values in the dirty state, the key check and the save", async () => {
    const { key, url, save } = await renderEditor();
    const check = screen.getByTestId("connection-test");
    expect(save).toHaveProperty("disabled", true);
    expect(screen.queryByText("Restore default")).toBeNull();

    // No key: nothing that needs one may run, and the hint says why.
    fireEvent.change(key, { target: { value: "" } });
    expect(save).toHaveProperty("disabled", true);
    expect(check).toHaveProperty("disabled", true);
    expect(screen.getByTestId("provider-key-hint")).toBeTruthy();
    // A key on this computer's address is optional.
    fireEvent.change(url, { target: { value: "http://127.0.0.1:9/v1" } });
    expect(check).toHaveProperty("disabled", false);
    expect(save).toHaveProperty("disabled", false);

    fireEvent.change(key, { target: { value: "sk-2" } });
    fireEvent.click(screen.getByText("Restore default"));
    expect(url.value).not.toBe("http://127.0.0.1:9/v1");
    fireEvent.click(save);
    await waitFor(() => expect(bridge.commands()).toContain("update_provider"));
    const sent = bridge.calls.find((c) => c.cmd === "update_provider")!.args as { req: Record<string, unknown> };
    expect(sent.req).toMatchObject({ api_key: "sk-2", base_url: url.value });
  });
});

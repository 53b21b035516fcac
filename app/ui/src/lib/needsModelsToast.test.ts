import { afterEach, describe, expect, it, vi } from "vitest";
import { useModelStore } from "@/stores/modelStore";
import { showNeedsModelsToast } from "./needsModelsToast";

const toasts = vi.hoisted(() => ({ success: vi.fn(), dismiss: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

const model = (id: string, provider_id: string, is_deleted = false) =>
  ({ id, provider_id, name: id, model_id: id, is_starred: false, is_deleted, created_at: "", updated_at: "" }) as never;

describe("the toast that asks for a model", () => {
  afterEach(() => {
    useModelStore.setState({ models: [] });
    vi.clearAllMocks();
  });

  it("goes away once the saved provider has a model, not for another provider's", () => {
    useModelStore.setState({ models: [model("other", "p2")] });
    showNeedsModelsToast("p1", "Provider saved - add at least one model to start chatting.");
    expect(toasts.success).toHaveBeenCalledWith("Provider saved - add at least one model to start chatting.", {
      id: "provider-needs-models",
    });
    useModelStore.setState({ models: [model("other", "p2"), model("gone", "p1", true)] });
    expect(toasts.dismiss).not.toHaveBeenCalled();

    useModelStore.setState({ models: [model("other", "p2"), model("m1", "p1")] });
    expect(toasts.dismiss).toHaveBeenCalledWith("provider-needs-models");
    // Watching ends with the dismissal.
    useModelStore.setState({ models: [] });
    useModelStore.setState({ models: [model("m1", "p1")] });
    expect(toasts.dismiss).toHaveBeenCalledTimes(1);
  });
});

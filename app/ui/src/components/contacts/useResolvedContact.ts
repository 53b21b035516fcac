import type { Assistant, Model } from "@/lib/types";
import { useAssistantStore } from "@/stores/assistantStore";
import { useContactsStore } from "@/stores/contactsStore";
import { useModelStore } from "@/stores/modelStore";

/** The selected contact when it still exists, else null (the main pane then shows the chat). */
export function useResolvedContact():
  { kind: "model"; model: Model } | { kind: "assistant"; assistant: Assistant } | null {
  const selected = useContactsStore((s) => s.selected);
  const models = useModelStore((s) => s.models);
  const assistants = useAssistantStore((s) => s.assistants);
  if (!selected) return null;
  if (selected.kind === "model") {
    const model = models.find((m) => m.id === selected.id && !m.is_deleted);
    return model ? { kind: "model", model } : null;
  }
  const assistant = assistants.find((a) => a.id === selected.id);
  return assistant ? { kind: "assistant", assistant } : null;
}

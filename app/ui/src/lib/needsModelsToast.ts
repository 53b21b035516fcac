// The toast that asks for a model after a provider was saved without one. It goes away as soon as
// the provider has a model, however the model was added, instead of outliving the advice.

import { toast } from "sonner";
import { useModelStore } from "@/stores/modelStore";

const TOAST_ID = "provider-needs-models";
let stopWatching: (() => void) | null = null;

const hasModel = (providerId: string) =>
  useModelStore.getState().models.some((m) => m.provider_id === providerId && !m.is_deleted);

/** Shows `text` until the provider `providerId` has a model in the model store. */
export function showNeedsModelsToast(providerId: string, text: string): void {
  stopWatching?.();
  stopWatching = null;
  toast.success(text, { id: TOAST_ID });
  if (hasModel(providerId)) {
    toast.dismiss(TOAST_ID);
    return;
  }
  const stop = useModelStore.subscribe(() => {
    if (!hasModel(providerId)) return;
    toast.dismiss(TOAST_ID);
    stop();
    if (stopWatching === stop) stopWatching = null;
  });
  stopWatching = stop;
}

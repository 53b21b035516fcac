// What the selected model can take: capability flags per provider type and model id (asked once per
// window), and whether an auxiliary vision model can look at images for a model that cannot.

import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import type { ModelCapabilities } from "@/lib/contract.gen";

export type { ModelCapabilities };

const capabilities = new Map<string, Promise<ModelCapabilities>>();
let visionFallback: Promise<boolean> | null = null;

export function modelCapabilities(providerType: string, modelId: string): Promise<ModelCapabilities> {
  const key = `${providerType}\u0000${modelId}`;
  let p = capabilities.get(key);
  if (!p) {
    p = invoke("get_model_capabilities", { providerType, modelId }).catch(() => ({}));
    capabilities.set(key, p);
  }
  return p;
}

export function visionFallbackAvailable(): Promise<boolean> {
  visionFallback ??= invoke("get_vision_fallback_status")
    .then((s) => Boolean(s?.available))
    .catch(() => false);
  return visionFallback;
}

/** Whether images can be attached for the model: it sees them, or a fallback model can. */
export function useImagesAvailable(providerType: string | null, modelId: string | null): boolean {
  const [state, setState] = useState<{ key: string; available: boolean } | null>(null);
  const key = providerType && modelId ? `${providerType}/${modelId}` : "";
  useEffect(() => {
    if (!providerType || !modelId) return;
    let cancelled = false;
    void (async () => {
      const caps = await modelCapabilities(providerType, modelId);
      const available = caps.supports_vision !== false || (await visionFallbackAvailable());
      if (!cancelled) setState({ key: `${providerType}/${modelId}`, available });
    })();
    return () => {
      cancelled = true;
    };
  }, [providerType, modelId]);
  return state && state.key === key ? state.available : true;
}

/** Whether the model can call tools (unknown counts as able). */
export function useToolsAvailable(providerType: string | null, modelId: string | null): boolean {
  const [state, setState] = useState<{ key: string; available: boolean } | null>(null);
  const key = providerType && modelId ? `${providerType}/${modelId}` : "";
  useEffect(() => {
    if (!providerType || !modelId) return;
    let cancelled = false;
    void modelCapabilities(providerType, modelId).then((caps) => {
      if (!cancelled) setState({ key: `${providerType}/${modelId}`, available: caps.supports_tool_use !== false });
    });
    return () => {
      cancelled = true;
    };
  }, [providerType, modelId]);
  return state && state.key === key ? state.available : true;
}

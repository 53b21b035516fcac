// The provider form's typed-in values, held apart from the editor: each input subscribes to its own
// value, and whatever is derived from the values (the buttons' states, the save's dirty state)
// subscribes to that derived value only. A key then draws its input alone, not the whole editor, which
// a controlled form in the editor's own state did for every key.

import { useState, type InputHTMLAttributes, type SelectHTMLAttributes } from "react";
import { createStore, useStore, type StoreApi } from "zustand";
import { keyOptional, type ApiStyle, type Compatibility, type EditorForm } from "@/lib/providerEditor";
import type { CatalogEntry } from "@/lib/providerCatalog";
import { cn } from "@/lib/utils";

export const INPUT =
  "h-9 w-full rounded-md border border-input bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";

export interface ProviderFields {
  apiKey: string;
  apiBaseUrl: string;
  providerName: string;
  apiStyle: ApiStyle;
  compatibility: Compatibility;
}

export type ProviderFieldStore = StoreApi<ProviderFields>;

/** Blank fields, the address filled with `baseUrl`. */
export function blankFields(baseUrl: string): ProviderFields {
  return { apiKey: "", apiBaseUrl: baseUrl, providerName: "", apiStyle: "chat_completions", compatibility: "openai" };
}

/** One store per editor, made on its first render. */
export function useProviderFieldStore(baseUrl: string): ProviderFieldStore {
  const [store] = useState(() => createStore<ProviderFields>(() => blankFields(baseUrl)));
  return store;
}

export function formOf(selected: CatalogEntry, f: ProviderFields): EditorForm {
  return {
    selected,
    apiKey: f.apiKey,
    apiBaseUrl: f.apiBaseUrl,
    providerName: f.providerName,
    apiStyle: f.apiStyle,
    compatibilityType: f.compatibility,
  };
}

/** Whether the form lacks a key it needs; draws its caller again only when that answer changes. */
export function useKeyMissing(store: ProviderFieldStore, selected: CatalogEntry): boolean {
  return useStore(store, (f) => !f.apiKey && !keyOptional(formOf(selected, f)));
}

type TextName = "apiKey" | "apiBaseUrl" | "providerName";

/**
 * A text input bound to one of the fields. Its size is its own (contained): a key then lays out the
 * input alone, where WebKit otherwise laid out the whole dialog around it, some 10 ms a key.
 */
export function FieldInput({
  store,
  name,
  className,
  ...props
}: { store: ProviderFieldStore; name: TextName } & Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange">) {
  const value = useStore(store, (f) => f[name]);
  return (
    <input
      {...props}
      className={cn(className, "[contain:size_layout]")}
      value={value}
      onChange={(e) => store.setState({ [name]: e.target.value })}
    />
  );
}

/** A select bound to one of the choice fields. */
export function FieldSelect<N extends "apiStyle" | "compatibility">({
  store,
  name,
  ...props
}: { store: ProviderFieldStore; name: N } & Omit<SelectHTMLAttributes<HTMLSelectElement>, "value" | "onChange">) {
  const value = useStore(store, (f) => f[name]);
  return (
    <select
      {...props}
      value={value}
      onChange={(e) => store.setState({ [name]: e.target.value } as Pick<ProviderFields, N>)}
    />
  );
}

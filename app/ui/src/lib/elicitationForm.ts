// The form an MCP server asks the user to fill in: its fields from the schema, their first values,
// and the content a submit sends.

import type { ElicitationProperty, ElicitationRequest } from "@/stores/requestQueues";

export type FieldValue = string | boolean | string[];
export interface FieldOption {
  value: unknown;
  label: string;
}

export interface Field {
  name: string;
  label: string;
  required: boolean;
  property: ElicitationProperty;
  kind: "boolean" | "multi" | "select" | "input";
  options: FieldOption[];
}

export function formFields(request: ElicitationRequest): Field[] {
  const properties = request.schema?.properties ?? {};
  const required = new Set(request.schema?.required ?? []);
  // The server's own order first; any field it did not list follows.
  const order = (request.fieldOrder ?? []).filter((name) => name in properties);
  const names = [...new Set([...order, ...Object.keys(properties)])];
  return names.map((name) => {
    const p = properties[name];
    let kind: Field["kind"] = "input";
    let options: FieldOption[] = [];
    if (p.type === "boolean") kind = "boolean";
    else if (p.type === "array") {
      kind = "multi";
      options = p.items?.enum
        ? p.items.enum.map((v) => ({ value: String(v), label: String(v) }))
        : (p.items?.anyOf ?? []).map((o) => ({ value: o.const, label: o.title ?? String(o.const) }));
    } else if (p.enum) {
      kind = "select";
      options = p.enum.map((v, i) => ({ value: v, label: p.enumNames?.[i] ?? String(v) }));
    } else if (p.oneOf) {
      kind = "select";
      options = p.oneOf.map((o) => ({ value: o.const, label: o.title ?? String(o.const) }));
    }
    return { name, label: p.title || name, required: required.has(name), property: p, kind, options };
  });
}

export function initialValue(field: Field): FieldValue {
  const d = field.property.default;
  if (field.kind === "boolean") return typeof d === "boolean" ? d : false;
  if (field.kind === "multi") return Array.isArray(d) ? d.map(String) : [];
  return d === undefined || d === null ? "" : String(d);
}

/** The content to send, or the first field whose value is missing or invalid. */
export function collectContent(
  fields: Field[],
  values: Record<string, FieldValue>,
): { content: Record<string, unknown> } | { invalid: Field } {
  const content: Record<string, unknown> = {};
  for (const f of fields) {
    const v = values[f.name] ?? initialValue(f);
    if (f.kind === "boolean") {
      content[f.name] = v === true;
      continue;
    }
    if (f.kind === "multi") {
      const list = Array.isArray(v) ? v : [];
      if (list.length > 0 || f.required) {
        content[f.name] = list.map((x) => f.options.find((o) => String(o.value) === x)?.value ?? x);
      }
      continue;
    }
    const text = String(v).trim();
    if (!text) {
      if (f.required) return { invalid: f };
      continue;
    }
    const type = f.property.type;
    if (type === "number" || type === "integer") {
      const n = Number(text);
      if (!Number.isFinite(n) || (type === "integer" && !Number.isInteger(n))) return { invalid: f };
      content[f.name] = n;
      continue;
    }
    const option = f.options.find((o) => String(o.value) === text);
    content[f.name] = option ? option.value : text;
  }
  return { content };
}

/** The host a link opens, or the link itself when it cannot be read. */
export function linkHost(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

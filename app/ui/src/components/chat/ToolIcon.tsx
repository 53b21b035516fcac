// The icon of a finished tool call: the built-in tool's own icon, a plug for MCP tools, a spark for
// skills, else a wrench.

import { createElement } from "react";
import { Plug, Sparkles, Wrench, type LucideIcon } from "lucide-react";
import { BUILTIN_TOOL_ORDER } from "@/components/settings/tools/BuiltInToolsSection";

/** Tool names as calls carry them ("web_fetch") to the built-in tools' icons ("builtin-web-fetch"). */
const ICONS = new Map<string, LucideIcon>(
  BUILTIN_TOOL_ORDER.map(([id, icon]) => [id.replace(/^builtin-/, "").replace(/-/g, "_"), icon]),
);

function iconOf(name: string): LucideIcon {
  if (name.startsWith("mcp__") || name === "mcp_schema") return Plug;
  if (name === "skill") return Sparkles;
  return ICONS.get(name) ?? Wrench;
}

export function ToolIcon({ name }: { name: string }) {
  return createElement(iconOf(name), { className: "size-3.5 text-green-600", "data-tool-icon": name } as object);
}

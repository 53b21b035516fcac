// Picking a prompt template to put into the message box: prompts of the conversation's MCP servers
// (filled in through a small form when they take arguments) and the library's user prompts.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { invoke } from "@/lib/bridge";
import { missingRequired, promptArguments } from "@/lib/chat/conversationOptions";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { PromptGroup, PromptOption } from "./PromptList";
import { PromptPickerDialog, usePromptSearch } from "./PromptPicker";

interface McpPromptArgument {
  name: string;
  title?: string | null;
  description?: string | null;
  required?: boolean | null;
}
interface McpPrompt {
  name: string;
  title?: string | null;
  description?: string | null;
  arguments?: McpPromptArgument[] | null;
}
interface McpServerPrompts {
  server_id: string;
  server_name: string;
  prompts: McpPrompt[];
}

/** The text of a fetched MCP prompt: plain text, or the texts of its messages. */
function promptText(answer: unknown): string {
  if (typeof answer === "string") return answer;
  const messages = (answer as { messages?: { content?: { text?: string } | string }[] } | null)?.messages;
  if (Array.isArray(messages)) {
    return messages
      .map((m) => (typeof m.content === "string" ? m.content : (m.content?.text ?? "")))
      .filter(Boolean)
      .join("\n\n");
  }
  return "";
}

export function UserPromptDialog({
  mcpServerIds,
  onInsert,
  onClose,
}: {
  mcpServerIds: string[];
  onInsert(text: string): void;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const search = usePromptSearch();
  const [mcp, setMcp] = useState<McpServerPrompts[] | null>(mcpServerIds.length ? null : []);
  const [form, setForm] = useState<{ server: McpServerPrompts; prompt: McpPrompt } | null>(null);
  const [values, setValues] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  const serverKey = mcpServerIds.join("\u0000");

  useEffect(() => {
    if (!serverKey) return;
    let live = true;
    invoke("list_mcp_prompts", { serverIds: serverKey.split("\u0000") }).then(
      (list) => live && setMcp(Array.isArray(list) ? list : []),
      (e) => {
        logger.warn("[UserPromptQuickSelectDialog] list_mcp_prompts failed:", errorMessage(e));
        if (live) setMcp([]);
      },
    );
    return () => {
      live = false;
    };
  }, [serverKey]);

  const fetchPrompt = async (server: McpServerPrompts, prompt: McpPrompt, args: Record<string, string>) => {
    try {
      const answer = await invoke("get_mcp_prompt", {
        serverId: server.server_id,
        name: prompt.name,
        arguments: promptArguments(args),
      });
      onInsert(promptText(answer));
      onClose();
    } catch (e) {
      setError(errorMessage(e));
    }
  };

  const chooseMcp = (server: McpServerPrompts, prompt: McpPrompt) => {
    setError(null);
    if (!prompt.arguments?.length) void fetchPrompt(server, prompt, {});
    else {
      setValues({});
      setForm({ server, prompt });
    }
  };

  if (form) {
    const args = form.prompt.arguments ?? [];
    return (
      <Dialog open onOpenChange={(o) => !o && onClose()} title={t("prompts:selectUserPrompt")}>
        <div className="flex flex-col gap-2 text-sm" data-mcp-prompt-form>
          <p className="font-medium">
            {form.server.server_name}
            {" · "}
            {form.prompt.title || form.prompt.name}
          </p>
          {form.prompt.description && <p className="text-xs text-muted-foreground">{form.prompt.description}</p>}
          {args.map((a) => (
            <label key={a.name} className="flex flex-col gap-1">
              <span>
                {a.title || a.name}
                {a.required ? " *" : ""}
              </span>
              {a.description && <span className="text-xs text-muted-foreground">{a.description}</span>}
              <input
                value={values[a.name] ?? ""}
                onChange={(e) => setValues((v) => ({ ...v, [a.name]: e.target.value }))}
                className="rounded border bg-transparent px-2 py-1"
              />
            </label>
          ))}
          {error && <p className="text-xs text-destructive">{error}</p>}
        </div>
        <div className="flex justify-end gap-2">
          <Button variant="outline" onClick={() => setForm(null)}>
            {t("prompts:mcpPromptBack")}
          </Button>
          <Button
            onClick={() => {
              const missing = missingRequired(args, values);
              if (missing) setError(t("prompts:mcpPromptMissingArgument", { argument: missing }));
              else void fetchPrompt(form.server, form.prompt, values);
            }}
          >
            {t("prompts:mcpPromptInsert")}
          </Button>
        </div>
      </Dialog>
    );
  }

  return (
    <PromptPickerDialog
      title={t("prompts:selectUserPrompt")}
      description={t("prompts:choosePromptTemplate")}
      onClose={onClose}
      search={search}
      system={false}
      onPick={(p) => {
        onInsert(p.content);
        onClose();
      }}
    >
      {mcp === null && <p className="text-xs text-muted-foreground">{t("prompts:mcpPromptsLoading")}</p>}
      {error && <p className="text-xs text-destructive">{error}</p>}
      {mcp
        ?.filter((s) => s.prompts.length > 0)
        .map((s) => (
          <PromptGroup key={s.server_id} heading={t("prompts:mcpPromptGroup", { server: s.server_name })}>
            {s.prompts.map((p) => (
              <PromptOption
                key={p.name}
                label={p.title || p.name}
                detail={p.description}
                onClick={() => chooseMcp(s, p)}
              />
            ))}
          </PromptGroup>
        ))}
    </PromptPickerDialog>
  );
}

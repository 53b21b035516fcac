// Library prompts of one kind, searched and grouped by category, as the prompt dialogs list them.

import { useTranslation } from "react-i18next";
import { groupPrompts } from "@/lib/chat/conversationOptions";
import type { Prompt } from "@/lib/types";
import { cn } from "@/lib/utils";

export function PromptList({
  prompts,
  system,
  query,
  selectedId,
  onPick,
}: {
  prompts: Prompt[];
  system: boolean;
  query: string;
  selectedId?: string | null;
  onPick(p: Prompt): void;
}) {
  const { t } = useTranslation();
  const groups = groupPrompts(prompts, system, query, t("sidebar:uncategorized"));
  if (groups.length === 0) {
    if (query.trim()) return <p className="p-2 text-sm text-muted-foreground">{t("prompts:noPromptsFound")}</p>;
    return (
      <div className="p-2 text-sm text-muted-foreground">
        <p>{system ? t("chat:noSystemPromptsAvailable") : t("prompts:noUserPromptsAvailable")}</p>
        <p className="text-xs">{system ? t("chat:createSystemPrompts") : t("prompts:createUserPromptsInLibrary")}</p>
      </div>
    );
  }
  return (
    <>
      {groups.map(([category, list]) => (
        <div key={category} className="flex flex-col gap-1">
          <p className="px-1 pt-2 text-xs font-medium text-muted-foreground">{category}</p>
          {list.map((p) => (
            <button
              key={p.id}
              type="button"
              onClick={() => onPick(p)}
              className={cn("flex flex-col items-start rounded-md border px-3 py-2 text-left hover:bg-muted", {
                "border-primary bg-muted": selectedId === p.id,
              })}
              data-prompt-option={p.name}
            >
              <span className="text-sm font-medium">{p.name}</span>
              {p.description && <span className="text-xs text-muted-foreground">{p.description}</span>}
              <span className="line-clamp-2 text-xs text-muted-foreground">{p.content}</span>
            </button>
          ))}
        </div>
      ))}
    </>
  );
}

// Library prompts of one kind, searched and grouped by category, as the prompt dialogs list them, and
// the row and group pieces the dialogs use for their other choices too.

import type { ComponentProps, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { groupPrompts } from "@/lib/chat/conversationOptions";
import type { Prompt } from "@/lib/types";
import { cn } from "@/lib/utils";

/** One choice of a prompt dialog: a name, an optional line under it, and whatever else it shows. */
export function PromptOption({
  label,
  detail,
  active = false,
  className,
  children,
  ...props
}: ComponentProps<"button"> & { label: ReactNode; detail?: ReactNode; active?: boolean }) {
  return (
    <button
      type="button"
      className={cn(
        "flex flex-col items-start rounded-md border px-3 py-2 text-left hover:bg-muted",
        { "border-primary bg-muted": active },
        className,
      )}
      {...props}
    >
      <span className="text-sm font-medium">{label}</span>
      {detail && <span className="text-xs text-muted-foreground">{detail}</span>}
      {children}
    </button>
  );
}

export function PromptGroup({ heading, children }: { heading: ReactNode; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <p className="px-1 pt-2 text-xs font-medium text-muted-foreground">{heading}</p>
      {children}
    </div>
  );
}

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
        <PromptGroup key={category} heading={category}>
          {list.map((p) => (
            <PromptOption
              key={p.id}
              label={p.name}
              detail={p.description}
              active={selectedId === p.id}
              onClick={() => onPick(p)}
              data-prompt-option={p.name}
            >
              <span className="line-clamp-2 text-xs text-muted-foreground">{p.content}</span>
            </PromptOption>
          ))}
        </PromptGroup>
      ))}
    </>
  );
}

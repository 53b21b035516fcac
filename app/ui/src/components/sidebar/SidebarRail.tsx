import { useTranslation } from "react-i18next";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";
import { SECTIONS, type SectionId } from "./sections";

export const RAIL_WIDTH = "3.25rem";

/** The icon rail: five sections at the top, settings alone at the foot. */
export function Rail({ section, onSectionClick }: { section: SectionId; onSectionClick(section: SectionId): void }) {
  const { t } = useTranslation();
  const top = SECTIONS.filter((s) => s.id !== "settings");
  const foot = SECTIONS.find((s) => s.id === "settings")!;
  const item = (s: (typeof SECTIONS)[number]) => {
    const Icon = s.icon;
    const label = t(s.titleKey);
    return (
      <Tooltip key={s.id} content={label} side="right">
        <button
          type="button"
          aria-label={label}
          aria-current={s.id === section && s.id !== "settings" ? "page" : undefined}
          data-section={s.id}
          onClick={() => onSectionClick(s.id)}
          className={cn(
            "flex size-9 items-center justify-center rounded-md text-sidebar-foreground/70 hover:bg-sidebar-accent hover:text-sidebar-accent-foreground",
            s.id === section && s.id !== "settings" && "bg-sidebar-accent text-sidebar-accent-foreground",
          )}
        >
          <Icon className="size-5" />
        </button>
      </Tooltip>
    );
  };
  return (
    <nav
      className="flex h-full shrink-0 flex-col items-center justify-between border-r border-sidebar-border py-2"
      style={{ width: RAIL_WIDTH }}
    >
      <div className="flex flex-col items-center gap-1">{top.map(item)}</div>
      <div className="flex flex-col items-center">{item(foot)}</div>
    </nav>
  );
}

import { Dialog as D } from "radix-ui";
import { useTranslation } from "react-i18next";
import { useSidebar } from "@/components/ui/sidebar";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";
import { SECTIONS, type SectionId } from "./sections";
import { SidebarPanel } from "./SidebarPanel";

export interface AppSidebarProps {
  section: SectionId;
  onSectionClick(section: SectionId): void;
  onNewConversation(): void;
}

const RAIL_WIDTH = "3.25rem";

/** The icon rail with its sections and, beside it, the active section's panel. */
export function AppSidebar(props: AppSidebarProps) {
  const { t } = useTranslation();
  const { open, isMobile, openMobile, setOpenMobile } = useSidebar();

  if (isMobile) {
    return (
      <D.Root open={openMobile} onOpenChange={setOpenMobile}>
        <D.Portal>
          <D.Overlay className="fixed inset-0 z-40 bg-overlay" />
          <D.Content className="fixed inset-y-0 left-0 z-50 flex w-[18rem] border-r bg-sidebar shadow-lg">
            <D.Title className="sr-only">{t("sidebar:conversations")}</D.Title>
            <D.Description className="sr-only">{t("sidebar:conversations")}</D.Description>
            {/* Narrow windows get the rail alone; the panel needs the width of a full window. */}
            <Rail {...props} />
          </D.Content>
        </D.Portal>
      </D.Root>
    );
  }

  const showPanel = open && props.section !== "translation";
  return (
    <aside
      data-state={showPanel ? "expanded" : "collapsed"}
      className="flex h-screen shrink-0 border-r border-sidebar-border bg-sidebar transition-[width] duration-200"
      style={{ width: showPanel ? "var(--sidebar-width)" : RAIL_WIDTH }}
    >
      <Rail {...props} />
      {showPanel && <SidebarPanel section={props.section} onNewConversation={props.onNewConversation} />}
    </aside>
  );
}

function Rail({ section, onSectionClick }: AppSidebarProps) {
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

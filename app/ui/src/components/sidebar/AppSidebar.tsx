import { useSidebar } from "@/components/ui/sidebar";
import { useOpenedOnce } from "@/hooks/useOpenedOnce";
import { lazyScreen } from "@/lib/lazyScreen";
import type { SectionId } from "./sections";
import { Rail, RAIL_WIDTH } from "./SidebarRail";
import { SidebarPanel } from "./SidebarPanel";

export interface AppSidebarProps {
  section: SectionId;
  onSectionClick(section: SectionId): void;
  onNewConversation(): void;
}

// The narrow-window sheet is fetched the first time it opens.
const MobileSidebar = lazyScreen("narrow-window sidebar", () => import("./MobileSidebar").then((m) => m.MobileSidebar));

/** The icon rail with its sections and, beside it, the active section's panel. */
export function AppSidebar(props: AppSidebarProps) {
  const { open, isMobile, openMobile } = useSidebar();
  const sheetWanted = useOpenedOnce(isMobile && openMobile);

  if (isMobile) {
    return sheetWanted ? <MobileSidebar {...props} /> : null;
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

import { Dialog as D } from "radix-ui";
import { useTranslation } from "react-i18next";
import { useSidebar } from "@/components/ui/sidebar";
import type { AppSidebarProps } from "./AppSidebar";
import { Rail } from "./SidebarRail";

/** The sidebar of narrow windows: a sheet from the left edge holding the icon rail. */
export function MobileSidebar(props: AppSidebarProps) {
  const { t } = useTranslation();
  const { openMobile, setOpenMobile } = useSidebar();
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

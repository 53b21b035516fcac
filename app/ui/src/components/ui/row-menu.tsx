import { MoreHorizontal } from "lucide-react";
import { DropdownMenu as DM } from "radix-ui";
import type { ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { MenuContent } from "@/components/ui/menu";
import { cn } from "@/lib/utils";

// The "more actions" menu at the end of a list row. Its button shows while the row is hovered or
// focused and while the menu is open; clicks and keys on it never reach the row, which opens or
// selects on them.
export function RowMenu({ label, className, children }: { label: string; className?: string; children: ReactNode }) {
  return (
    <DM.Root>
      <DM.Trigger asChild>
        <Button
          variant="ghost"
          size="icon"
          aria-label={label}
          className={cn(
            "size-6 opacity-0 group-hover:opacity-100 focus-visible:opacity-100 data-[state=open]:opacity-100",
            className,
          )}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
          onKeyDown={(e) => e.stopPropagation()}
        >
          <MoreHorizontal className="size-4" />
        </Button>
      </DM.Trigger>
      <MenuContent className="min-w-40">{children}</MenuContent>
    </DM.Root>
  );
}

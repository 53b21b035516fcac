import { DropdownMenu as DM } from "radix-ui";
import type { ComponentProps, ComponentType, ReactNode } from "react";
import { cn } from "@/lib/utils";

/** A dropdown menu's panel, drawn over the page; `className` adds to or overrides its look. */
export function MenuContent({ align = "end", className, ...props }: ComponentProps<typeof DM.Content>) {
  return (
    <DM.Portal>
      <DM.Content
        align={align}
        className={cn("z-50 rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md", className)}
        {...props}
      />
    </DM.Portal>
  );
}

export function MenuItem({
  children,
  destructive,
  icon: Icon,
  onSelect,
}: {
  children: ReactNode;
  destructive?: boolean;
  /** Drawn before the label. */
  icon?: ComponentType<{ className?: string }>;
  onSelect(): void;
}) {
  return (
    <DM.Item
      onSelect={onSelect}
      className={cn(
        "cursor-pointer rounded-sm px-2 py-1.5 outline-none data-[highlighted]:bg-accent",
        destructive && "text-destructive",
      )}
    >
      {Icon ? (
        <span className="flex items-center gap-2">
          <Icon className="size-4" />
          {children}
        </span>
      ) : (
        children
      )}
    </DM.Item>
  );
}

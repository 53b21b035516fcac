// Building blocks shared by the settings sections: a titled row, a menu of choices and a switch.
import { Check, ChevronDown } from "lucide-react";
import { DropdownMenu as DM } from "radix-ui";
import type { ReactNode } from "react";
import { MenuContent } from "@/components/ui/menu";
import { cn } from "@/lib/utils";

export function SettingBlock({
  title,
  description,
  children,
  testId,
}: {
  title?: string;
  description?: ReactNode;
  children?: ReactNode;
  testId?: string;
}) {
  return (
    <section className="flex flex-col gap-2" data-testid={testId}>
      {title && <h3 className="text-sm font-medium">{title}</h3>}
      {children}
      {description && <p className="text-xs text-muted-foreground">{description}</p>}
    </section>
  );
}

export interface MenuChoice {
  value: string;
  label: string;
  description?: string;
  icon?: ReactNode;
}

/** A closed button showing the current label; opening lists the choices with the current one checked. */
export function ChoiceMenu({
  label,
  value,
  shown,
  choices,
  onChoose,
  name,
  className,
}: {
  label: string;
  value: string;
  /** What the closed menu shows; the current choice's label by default. */
  shown?: string;
  choices: MenuChoice[];
  onChoose(value: string): void;
  /** Names the menu for tests and assistive technology. */
  name: string;
  className?: string;
}) {
  const current = choices.find((c) => c.value === value);
  return (
    <DM.Root modal={false}>
      <DM.Trigger
        aria-label={label}
        data-menu={name}
        className={cn(
          "flex h-9 w-72 items-center justify-between gap-2 rounded-md border border-input bg-background px-3 text-left text-sm hover:bg-accent",
          className,
        )}
      >
        <span className="flex min-w-0 items-center gap-2 truncate" data-menu-value={value}>
          {current?.icon}
          {shown ?? current?.label ?? value}
        </span>
        <ChevronDown className="size-4 shrink-0 opacity-60" />
      </DM.Trigger>
      <MenuContent align="start" className="z-[60] max-h-80 min-w-72 overflow-y-auto" data-menu-content={name}>
        {choices.map((c) => (
          <DM.Item
            key={c.value}
            data-choice={c.value}
            onSelect={() => onChoose(c.value)}
            className="flex cursor-pointer items-start gap-2 rounded-sm px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
          >
            <Check className={cn("mt-0.5 size-4 shrink-0", c.value !== value && "invisible")} />
            <span className="flex min-w-0 flex-col">
              <span className="flex items-center gap-2">
                {c.icon}
                {c.label}
              </span>
              {c.description && <span className="text-xs text-muted-foreground">{c.description}</span>}
            </span>
          </DM.Item>
        ))}
      </MenuContent>
    </DM.Root>
  );
}

export function SwitchRow({
  label,
  description,
  checked,
  onChange,
  name,
}: {
  label: string;
  description?: string;
  checked: boolean;
  onChange(on: boolean): void;
  name: string;
}) {
  return (
    <label className="flex items-start justify-between gap-4 rounded-md border p-3">
      <span className="flex flex-col gap-1">
        <span className="text-sm font-medium">{label}</span>
        {description && <span className="text-xs text-muted-foreground">{description}</span>}
      </span>
      <input
        type="checkbox"
        role="switch"
        data-switch={name}
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
        className="mt-1 size-4 shrink-0 accent-primary"
      />
    </label>
  );
}

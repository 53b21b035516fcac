import { Switch as S } from "radix-ui";
import { cn } from "@/lib/utils";

export interface SettingSwitchProps {
  checked: boolean;
  onCheckedChange?(checked: boolean): void;
  disabled?: boolean;
  "aria-label"?: string;
  id?: string;
  className?: string;
}

/** An on/off switch; `role="switch"` with `aria-checked`, toggled by click or Space. */
export function SettingSwitch({ checked, onCheckedChange, disabled, className, ...rest }: SettingSwitchProps) {
  return (
    <S.Root
      checked={checked}
      onCheckedChange={onCheckedChange}
      disabled={disabled}
      className={cn(
        "inline-flex h-5 w-9 shrink-0 cursor-pointer items-center rounded-full border-2 border-transparent transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50",
        checked ? "bg-primary" : "bg-input",
        className,
      )}
      {...rest}
    >
      <S.Thumb
        className={cn(
          "pointer-events-none block size-4 rounded-full bg-background shadow-sm transition-transform",
          checked ? "translate-x-4" : "translate-x-0",
        )}
      />
    </S.Root>
  );
}

import type { ReactNode } from "react";
import { AlertDialog as AD } from "radix-ui";
import { useTranslation } from "react-i18next";
import { Button } from "./button";

export interface AlertConfirmProps {
  open: boolean;
  title: ReactNode;
  description: ReactNode;
  confirmLabel: ReactNode;
  destructive?: boolean;
  onConfirm(): void;
  onCancel(): void;
}

/** A question that needs an explicit answer: the action, or Cancel (also Escape). */
export function AlertConfirm({
  open,
  title,
  description,
  confirmLabel,
  destructive,
  onConfirm,
  onCancel,
}: AlertConfirmProps) {
  const { t } = useTranslation();
  return (
    <AD.Root open={open} onOpenChange={(o) => !o && onCancel()}>
      <AD.Portal>
        <AD.Overlay className="fixed inset-0 z-50 bg-overlay" />
        <AD.Content className="fixed top-1/2 left-1/2 z-50 grid w-full max-w-md -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg">
          <AD.Title className="text-lg font-semibold">{title}</AD.Title>
          <AD.Description className="text-sm text-muted-foreground">{description}</AD.Description>
          <div className="flex justify-end gap-2">
            <AD.Cancel asChild>
              <Button variant="outline">{t("common:cancel")}</Button>
            </AD.Cancel>
            <AD.Action asChild>
              <Button variant={destructive ? "destructive" : "default"} onClick={onConfirm}>
                {confirmLabel}
              </Button>
            </AD.Action>
          </div>
        </AD.Content>
      </AD.Portal>
    </AD.Root>
  );
}

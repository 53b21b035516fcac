import { AlertDialog as AD } from "radix-ui";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { renameAssistantGroup } from "@/lib/contactActions";

export interface Confirmation {
  title: string;
  body: string;
  action: string;
  run(): Promise<void>;
}

/** Asks before a removal; the action runs once confirmed. */
export function ConfirmDialog({ confirmation, onClose }: { confirmation: Confirmation | null; onClose(): void }) {
  const { t } = useTranslation();
  return (
    <AD.Root open={confirmation !== null} onOpenChange={(o) => !o && onClose()}>
      <AD.Portal>
        <AD.Overlay className="fixed inset-0 z-50 bg-overlay" />
        <AD.Content className="fixed top-1/2 left-1/2 z-50 grid w-full max-w-md -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg">
          <AD.Title className="text-lg font-semibold">{confirmation?.title}</AD.Title>
          <AD.Description className="text-sm text-muted-foreground">{confirmation?.body}</AD.Description>
          <div className="flex justify-end gap-2">
            <AD.Cancel asChild>
              <Button variant="outline">{t("common:cancel")}</Button>
            </AD.Cancel>
            <AD.Action asChild>
              <Button variant="destructive" onClick={() => void confirmation?.run()}>
                {confirmation?.action}
              </Button>
            </AD.Action>
          </div>
        </AD.Content>
      </AD.Portal>
    </AD.Root>
  );
}

export function RenameGroupDialog({ group, onClose }: { group: string | null; onClose(): void }) {
  const { t } = useTranslation();
  const [name, setName] = useState("");
  const [shown, setShown] = useState<string | null>(null);
  if (shown !== group) {
    setShown(group);
    setName(group ?? "");
  }
  const save = () => {
    if (group !== null) void renameAssistantGroup(group, name);
    onClose();
  };
  return (
    <Dialog
      open={group !== null}
      onOpenChange={(o) => !o && onClose()}
      title={t("sidebar:renameGroup")}
      description={t("sidebar:renameGroupDescription")}
    >
      <form
        className="grid gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <input
          autoFocus
          value={name}
          onChange={(e) => setName(e.target.value)}
          placeholder={t("sidebar:groupNamePlaceholder")}
          aria-label={t("sidebar:groupNamePlaceholder")}
          className="h-9 rounded-md border border-input bg-background px-2 text-sm outline-none"
        />
        <div className="flex justify-end gap-2">
          <Button variant="outline" onClick={onClose}>
            {t("common:cancel")}
          </Button>
          <Button type="submit">{t("common:save")}</Button>
        </div>
      </form>
    </Dialog>
  );
}

// The assistant editor's general page: name, role, description, avatar, group and favourite.
import { useTranslation } from "react-i18next";
import { DEFAULT_AVATAR_BG } from "@/lib/library";
import { cn } from "@/lib/utils";
import { useAssistantStore } from "@/stores/assistantStore";
import { inputClass, NameComboBox } from "./parts";
import { Field, type PageProps } from "./assistantEditorParts";

export function GeneralPage({ form, setForm }: PageProps) {
  const { t } = useTranslation();
  const assistants = useAssistantStore((s) => s.assistants);
  return (
    <>
      <Field label={`${t("assistants:assistantName")} *`}>
        <input
          className={inputClass}
          data-field="name"
          value={form.name}
          placeholder="e.g., Sam"
          onChange={(e) => setForm({ name: e.target.value })}
        />
      </Field>
      <Field label={t("assistants:role")}>
        <input
          className={inputClass}
          data-field="role"
          value={form.role}
          placeholder="e.g., Coding Expert"
          onChange={(e) => setForm({ role: e.target.value })}
        />
      </Field>
      <Field label={t("assistants:group")}>
        <NameComboBox
          name="assistant-group"
          value={form.groupName}
          options={assistants.map((a) => a.group_name ?? "").filter(Boolean)}
          onChange={(groupName) => setForm({ groupName })}
          emptyLabel={t("assistants:selectOrCreateGroup")}
          searchPlaceholder={t("assistants:searchOrTypeNewGroup")}
          createLabel={(name) => t("assistants:createNewGroup", { name })}
          typeHint={t("assistants:typeToCreateGroup")}
        />
      </Field>
      <Field label={t("assistants:assistantDescription")}>
        <input
          className={inputClass}
          value={form.description}
          placeholder={t("assistants:assistantDescriptionPlaceholder")}
          onChange={(e) => setForm({ description: e.target.value })}
        />
      </Field>
      <Field label={t("assistants:avatarEmoji")}>
        <input
          className={cn(inputClass, "w-40")}
          maxLength={10}
          value={form.avatarText}
          placeholder="🧑‍💼"
          onChange={(e) => setForm({ avatarText: e.target.value })}
        />
      </Field>
      <Field label={t("assistants:avatarBackground")}>
        <div className="flex items-center gap-2">
          <input
            type="color"
            aria-label={t("assistants:avatarBackground")}
            value={/^#[0-9a-fA-F]{6}$/.test(form.avatarBg) ? form.avatarBg : DEFAULT_AVATAR_BG}
            onChange={(e) => setForm({ avatarBg: e.target.value })}
            className="h-9 w-12 rounded-md border"
          />
          <input
            className={cn(inputClass, "w-40")}
            value={form.avatarBg}
            placeholder={DEFAULT_AVATAR_BG}
            onChange={(e) => setForm({ avatarBg: e.target.value })}
          />
        </div>
      </Field>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={form.isStarred} onChange={(e) => setForm({ isStarred: e.target.checked })} />
        {t("assistants:addToFavorites")}
      </label>
    </>
  );
}

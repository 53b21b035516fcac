// The screens of the sections other than the conversations: the ready layout shows none of them,
// so their code stays out of the main chunk the page parses on its way there. It is fetched when
// one is first shown, or a moment after the start (`preloadSectionScreens`), so that a section
// opened later draws at once.

import { lazyScreen } from "@/lib/lazyScreen";

export const TranslationView = lazyScreen("translation view", () =>
  import("@/components/translation/TranslationView").then((m) => m.TranslationView),
);
export const ContactDetail = lazyScreen("contact page", () =>
  import("@/components/contacts/ContactDetail").then((m) => m.ContactDetail),
);
export const ContactList = lazyScreen("contact list", () =>
  import("@/components/contacts/ContactList").then((m) => m.ContactList),
);
export const PromptDetail = lazyScreen("prompt page", () =>
  import("@/components/library/PromptDetail").then((m) => m.PromptDetail),
);
export const PromptList = lazyScreen("prompt list", () =>
  import("@/components/library/PromptList").then((m) => m.PromptList),
);
export const PresetDetail = lazyScreen("preset page", () =>
  import("@/components/library/PresetDetail").then((m) => m.PresetDetail),
);
export const PresetList = lazyScreen("preset list", () =>
  import("@/components/library/PresetList").then((m) => m.PresetList),
);
export const PresetDialog = lazyScreen("preset editor", () =>
  import("@/components/library/PresetDialog").then((m) => m.PresetDialog),
);
export const SkillDetail = lazyScreen("skill page", () =>
  import("@/components/skills/SkillDetail").then((m) => m.SkillDetail),
);
export const SkillList = lazyScreen("skill list", () =>
  import("@/components/skills/SkillList").then((m) => m.SkillList),
);
export const SkillEditorDialog = lazyScreen("skill editor", () =>
  import("@/components/skills/SkillEditorDialog").then((m) => m.SkillEditorDialog),
);

const SCREENS = [
  TranslationView,
  ContactDetail,
  ContactList,
  PromptDetail,
  PromptList,
  PresetDetail,
  PresetList,
  PresetDialog,
  SkillDetail,
  SkillList,
  SkillEditorDialog,
];

/** Fetches every section screen's code; a failure is logged by the screen and drawn as empty. */
export async function preloadSectionScreens(): Promise<void> {
  await Promise.all(SCREENS.map((screen) => screen.preload()));
}

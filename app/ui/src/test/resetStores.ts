import { resetAppInit } from "@/hooks/useAppInit";
import { assistantStore } from "@/stores/assistantStore";
import { useConversationStore } from "@/stores/conversationStore";
import { historySearchStore } from "@/stores/historySearchStore";
import { mcpStore } from "@/stores/mcpStore";
import { useMessageStore } from "@/stores/messageStore";
import { modelStore } from "@/stores/modelStore";
import { onboardingStore } from "@/stores/onboardingStore";
import { presetStore } from "@/stores/presetStore";
import { promptStore } from "@/stores/promptStore";
import { providerSettingsStore } from "@/stores/providerSettingsStore";
import { settingsStore } from "@/stores/settingsStore";
import { skillStore } from "@/stores/skillStore";
import { resetSyncSubscriptions, syncStore } from "@/stores/syncStore";
import { themeStore } from "@/stores/themeStore";
import { updaterStore } from "@/stores/updaterStore";
import { userStore } from "@/stores/userStore";

const stores = [
  assistantStore,
  useConversationStore,
  historySearchStore,
  mcpStore,
  useMessageStore,
  modelStore,
  onboardingStore,
  presetStore,
  promptStore,
  providerSettingsStore,
  settingsStore,
  skillStore,
  syncStore,
  themeStore,
  updaterStore,
  userStore,
];

// Each store's state as the page first created it.
const initial = new Map<unknown, unknown>(stores.map((s) => [s, s.getState()]));

export function resetStores(): void {
  for (const s of stores) (s.setState as (state: unknown, replace: boolean) => void)(initial.get(s), true);
  resetSyncSubscriptions();
  resetAppInit();
}

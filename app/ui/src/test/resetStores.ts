import { resetAppInit } from "@/hooks/useAppInit";
import { useAssistantStore } from "@/stores/assistantStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useHistorySearchStore } from "@/stores/historySearchStore";
import { useMcpStore } from "@/stores/mcpStore";
import { useMessageStore } from "@/stores/messageStore";
import { useModelStore } from "@/stores/modelStore";
import { useOnboardingStore } from "@/stores/onboardingStore";
import { usePresetStore } from "@/stores/presetStore";
import { usePromptStore } from "@/stores/promptStore";
import { useProviderSettingsStore } from "@/stores/providerSettingsStore";
import { useSettingsStore } from "@/stores/settingsStore";
import { useSkillStore } from "@/stores/skillStore";
import { resetSyncSubscriptions, useSyncStore } from "@/stores/syncStore";
import { useThemeStore } from "@/stores/themeStore";
import { useUpdaterStore } from "@/stores/updaterStore";
import { useUserStore } from "@/stores/userStore";

const stores = [
  useAssistantStore,
  useConversationStore,
  useHistorySearchStore,
  useMcpStore,
  useMessageStore,
  useModelStore,
  useOnboardingStore,
  usePresetStore,
  usePromptStore,
  useProviderSettingsStore,
  useSettingsStore,
  useSkillStore,
  useSyncStore,
  useThemeStore,
  useUpdaterStore,
  useUserStore,
];

// Each store's state as the page first created it.
const initial = new Map<unknown, unknown>(stores.map((s) => [s, s.getState()]));

export function resetStores(): void {
  for (const s of stores) (s.setState as (state: unknown, replace: boolean) => void)(initial.get(s), true);
  resetSyncSubscriptions();
  resetAppInit();
}

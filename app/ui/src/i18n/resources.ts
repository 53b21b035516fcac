import enAssistants from "./locales/en/assistants";
import enAttachments from "./locales/en/attachments";
import enChat from "./locales/en/chat";
import enCommon from "./locales/en/common";
import enMessages from "./locales/en/messages";
import enOnboarding from "./locales/en/onboarding";
import enPrompts from "./locales/en/prompts";
import enProviders from "./locales/en/providers";
import enSearch from "./locales/en/search";
import enSettings from "./locales/en/settings";
import enSidebar from "./locales/en/sidebar";
import enSkills from "./locales/en/skills";
import enSync from "./locales/en/sync";
import enTools from "./locales/en/tools";
import zhAssistants from "./locales/zh-CN/assistants";
import zhAttachments from "./locales/zh-CN/attachments";
import zhChat from "./locales/zh-CN/chat";
import zhCommon from "./locales/zh-CN/common";
import zhMessages from "./locales/zh-CN/messages";
import zhOnboarding from "./locales/zh-CN/onboarding";
import zhPrompts from "./locales/zh-CN/prompts";
import zhProviders from "./locales/zh-CN/providers";
import zhSearch from "./locales/zh-CN/search";
import zhSettings from "./locales/zh-CN/settings";
import zhSidebar from "./locales/zh-CN/sidebar";
import zhSkills from "./locales/zh-CN/skills";
import zhSync from "./locales/zh-CN/sync";
import zhTools from "./locales/zh-CN/tools";

export const resources = {
  en: {
    common: enCommon,
    chat: enChat,
    settings: enSettings,
    providers: enProviders,
    sidebar: enSidebar,
    onboarding: enOnboarding,
    sync: enSync,
    assistants: enAssistants,
    tools: enTools,
    prompts: enPrompts,
    attachments: enAttachments,
    messages: enMessages,
    search: enSearch,
    skills: enSkills,
  },
  "zh-CN": {
    common: zhCommon,
    chat: zhChat,
    settings: zhSettings,
    providers: zhProviders,
    sidebar: zhSidebar,
    onboarding: zhOnboarding,
    sync: zhSync,
    assistants: zhAssistants,
    tools: zhTools,
    prompts: zhPrompts,
    attachments: zhAttachments,
    messages: zhMessages,
    search: zhSearch,
    skills: zhSkills,
  },
} as const;

import type en from "../en/onboarding";
import type { Translation } from "../../translation";

export default {
  welcome: "欢迎使用 LumaDrift",
  settingUp: "正在设置 LumaDrift...",
  checkingForModels: "正在检查可用的模型",
  setupProvider: "连接一个 AI 模型即可开始",
  configureProvider: "连接模型",
  configureProviderDesc:
    "LumaDrift 可与你选择的 AI 服务配合使用。粘贴来自 OpenAI、Anthropic 或 OpenRouter 的 API 密钥，或使用 Ollama 在你自己的电脑上运行免费模型。",
  ollamaReady: "Ollama 已就绪",
  ollamaFoundModels:
    "在这台电脑上发现 {{count}} 个正在运行的模型，已为你添加。它们完全私密，可离线使用。你随时可以连接其他服务。",
  addMoreProviders: "连接其他服务",
  continue: "继续",
} satisfies Translation<typeof en>;

import type en from "../en/search";
import type { Translation } from "../../translation";

export default {
  placeholder: "搜索聊天记录...",
  conversations: "对话",
  messages: "消息",
  noResults: "没有匹配的结果",
  stats: "找到 {{count}} 条结果，用时 {{time}} 秒",
  inConversation: "位于：{{title}}",
  partial: "搜索索引仍在建立中，部分消息可能缺失。",
} satisfies Translation<typeof en>;

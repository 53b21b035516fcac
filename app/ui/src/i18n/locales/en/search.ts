export default {
  placeholder: "Search chat history...",
  conversations: "Conversations",
  messages: "Messages",
  noResults: "No matching results",
  stats: "Found {{count}} results in {{time}}s",
  inConversation: "in: {{title}}",
  partial: "The search index is still being built, so some messages may be missing.",
};

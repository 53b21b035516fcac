// Records as the core answers them (snake_case fields). Records with a field table in the core come
// from the generated contract; the others are written here field for field.

export type {
  Assistant,
  CreateAssistantRequest,
  CreatePromptRequest,
  Conversation,
  ConversationParticipant,
  Model,
  ModelParameterPreset as ParameterPreset,
  Prompt,
  Provider,
  Skill,
  SyncNowResult,
  SyncPassphrase,
  SyncSetupState,
  Tool as McpServer,
  User,
} from "./contract.gen";

export interface SettingRecord {
  key: string;
  value: string;
}

export interface SearchProvider {
  id: string;
  name: string;
  is_default: boolean;
}

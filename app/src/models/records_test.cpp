// The particular rules of each record group, on top of the framework's own tests.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/src/models/assistant.h"
#include "app/src/models/attachment.h"
#include "app/src/models/chat_input.h"
#include "app/src/models/conversation.h"
#include "app/src/models/conversation_settings.h"
#include "app/src/models/json_value.h"
#include "app/src/models/message.h"
#include "app/src/models/process_step.h"
#include "app/src/models/prompt.h"
#include "app/src/models/provider.h"
#include "app/src/models/skill.h"
#include "app/src/models/tool.h"
#include "app/src/models/translation.h"
#include "app/src/models/user.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app::models {
namespace {

template <typename T>
T read(std::string_view json) {
  return read_json_value<T>(Json::parse(json));
}

// Turns the outcome of a read into text that can be compared. A read that succeeds gives "(no
// error)", so an input that is wrongly accepted shows up as a mismatch. Only RecordError is caught
// here; another exception type would leave the helper and fail the whole test.
template <typename T>
std::string error_of(std::string_view json) {
  try {
    read<T>(json);
  } catch (const RecordError& e) {
    return e.message();
  }
  return "(no error)";
}

struct ErrorCase {
  std::string json;
  std::string error;
};

// Uses EXPECT rather than ASSERT, so one failing case does not hide those after it, and prints the
// input because the cases share one source line.
template <typename T>
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(error_of<T>(c.json), c.error) << c.json;
}

// Holds the direct list writer to the same bytes as building a value tree and dumping it. Lists of
// zero, one and three messages cover the empty brackets, a lone element and the commas between
// elements.
TEST(MessageRecords, AListWrittenAsTextIsWhatItsValueTreeDumps) {
  // Fills the optional fields and puts a newline, quotes, a backslash, a tab, accented letters and
  // an emoji in the content, so escaping and multi-byte text are both compared.
  Message full{"m1", "c1",
               "p0", "assistant",
               "u1", "line one\n\"quoted\" \\ tab\t \u00e9t\u00e9 \U0001F600",
               42,   "2025-01-01T00:00:00Z"};
  // The opposite case: absent optionals and empty content.
  Message bare{"m2", std::nullopt, std::nullopt, "user", std::nullopt, "", std::nullopt, "2025-01-02T00:00:00Z"};
  // Bytes that are not UTF-8 (a damaged row) and control characters.
  Message damaged{"m3", "c1", "m2", "user", std::nullopt, std::string("bad \xff\xfe byte \x01 end"), -7, "t"};
  for (const auto& list :
       {std::vector<Message>{}, std::vector<Message>{full}, std::vector<Message>{full, bare, damaged}}) {
    // The text starts non-empty to show that the writer appends to its argument and leaves what is
    // already there.
    std::string text = "prefix";
    write_message_list_json(text, list);
    // The replace handler is needed for the damaged message: with the default strict handler, dump
    // throws on bytes that are not UTF-8. It puts U+FFFD in their place, and the direct writer
    // must do the same.
    EXPECT_EQ(text, "prefix" + to_json_value(list).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

TEST(ConversationSettingsRecords, OverridesAndSettingsWriting) {
  // An integer is accepted for a floating-point field and is written back with a fraction, so 1
  // becomes 1.0.
  EXPECT_EQ(to_json(read<ModelParameterOverrides>(R"({"temperature":1})")), R"({"temperature":1.0})");
  EXPECT_EQ(to_json(ModelParameterOverrides{}), "{}");
  // In the array form a value's position picks its field. The two nulls leave their fields absent
  // and are not written, while the final 0 is a real value and comes out as presence_penalty 0.0.
  EXPECT_EQ(to_json(read<ModelParameterOverrides>(R"([0.5,100,null,null,0])")),
            R"({"temperature":0.5,"max_tokens":100,"presence_penalty":0.0})");

  ConversationSettings s;
  s.conversation_id = "c";
  // Fixes the defaults of a fresh record and its key order. Absent optionals are written as null
  // here, except working_directory, whose key is left out altogether.
  EXPECT_EQ(to_json(s), R"({"conversation_id":"c","use_provider_defaults":true,"use_custom_parameters":false,)"
                        R"("parameter_overrides":{},"context_message_count":null,"selected_preset_id":null,)"
                        R"("system_prompt_mode":"none","selected_system_prompt_id":null,"custom_system_prompt":null,)"
                        R"("user_prompt_mode":"none","selected_user_prompt_id":null,"custom_user_prompt":null,)"
                        R"("enabled_mcp_server_ids":[],"enabled_skill_ids":[],"permission_mode":"ask"})");
  s.working_directory = "/w";
  // Once set, working_directory appears between enabled_skill_ids and permission_mode, not at the
  // end.
  EXPECT_NE(to_json(s).find(R"("enabled_skill_ids":[],"working_directory":"/w","permission_mode")"), std::string::npos);
}

// An update has to tell three states apart, hence the nested optionals: outer empty means the key
// was not sent, outer set with inner empty means null was sent, and both set means a new value.
TEST(ConversationSettingsRecords, UpdateRequestStates) {
  const auto none = read<UpdateConversationSettingsRequest>("{}");
  EXPECT_FALSE(none.working_directory.has_value());
  EXPECT_FALSE(none.parameter_overrides.has_value());

  const auto cleared =
      read<UpdateConversationSettingsRequest>(R"({"working_directory":null,"selected_preset_id":null})");
  // ASSERT guards the next line, which looks through the outer optional and would be undefined if
  // it were empty.
  ASSERT_TRUE(cleared.working_directory.has_value());
  EXPECT_FALSE(cleared.working_directory->has_value());
  ASSERT_TRUE(cleared.selected_preset_id.has_value());  // null clears every three-state field
  EXPECT_FALSE(cleared.selected_preset_id->has_value());
  // A key that was not sent stays untouched even when other keys in the same request are null.
  EXPECT_FALSE(cleared.context_message_count.has_value());

  // An empty string counts as a value and is not folded into null, so it arrives with both
  // optionals set.
  EXPECT_EQ(read<UpdateConversationSettingsRequest>(R"({"working_directory":""})").working_directory,
            std::optional<std::optional<std::string>>(std::string()));
  EXPECT_EQ(read<UpdateConversationSettingsRequest>(R"({"context_message_count":20})").context_message_count,
            std::optional<std::optional<int32_t>>(20));
  // Besides a plain string, an enum may be written as a map with one key, the variant name, whose
  // value must be null. The error cases below cover a non-null value and a second key.
  EXPECT_EQ(read<UpdateConversationSettingsRequest>(R"({"permission_mode":{"yolo":null}})").permission_mode,
            PermissionMode::Yolo);
  EXPECT_NE(debug_string(read<UpdateConversationSettingsRequest>(R"({"user_prompt_mode":"existing"})"))
                .find("user_prompt_mode: Existing,"),
            std::string::npos);
  // An empty object still counts as sent: the outer field is present although no override inside
  // it is set.
  const auto overrides = read<UpdateConversationSettingsRequest>(R"({"parameter_overrides":{}})");
  ASSERT_TRUE(overrides.parameter_overrides.has_value());

  // 3000000000 is above the int32 limit of 2147483647, so it is refused rather than wrapped.
  // Variant names are case-sensitive, and 1024.5 is not rounded for an integer field. The array
  // case has 13 elements yet reports 14: position 13 may be left off and is filled by its default,
  // so the first position that cannot be filled is 14.
  expect_errors<UpdateConversationSettingsRequest>({
      {R"({"context_message_count":3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"permission_mode":"YOLO"})", "unknown variant `YOLO`, expected one of `ask`, `auto`, `yolo`"},
      {R"({"permission_mode":{"auto":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"permission_mode":{"auto":null,"ask":null}})", "invalid value: map, expected map with a single key"},
      {R"({"system_prompt_mode":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"working_directory":5})", "invalid type: integer `5`, expected a string"},
      {R"({"enabled_skill_ids":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"parameter_overrides":{"max_tokens":1024.5}})", "invalid type: floating point `1024.5`, expected i64"},
      {R"({"parameter_overrides":true})", "invalid type: boolean `true`, expected struct ModelParameterOverrides"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 14, expected struct UpdateConversationSettingsRequest with 15 elements"},
  });
}

// A union value writes its "type" key before the fields of the variant it holds. The same struct
// written on its own has no such key.
TEST(StepAndContextRecords, TaggedUnionsPutTheTypeFirst) {
  ProcessStep block = ContentBlock{"b", "m", "text", 2, "t"};
  EXPECT_EQ(
      to_json(block),
      R"({"type":"content_block","id":"b","message_id":"m","content":"text","display_order":2,"created_at":"t"})");
  // Written directly and not through ProcessStep, so the text starts with "id". The optional
  // fields that were never set still appear as null.
  ToolCall call;
  call.id = "c";
  call.message_id = "m";
  call.tool_name = "read";
  call.status = "pending";
  EXPECT_EQ(
      to_json(call),
      R"({"id":"c","call_id":null,"message_id":"m","tool_name":"read","tool_input":null,"tool_output":null,)"
      R"("status":"pending","error":null,"duration_ms":null,"display_order":0,"created_at":"","completed_at":null})");
  // The same decision is written both ways: wrapped in ProcessStep it begins with its type tag.
  SearchDecision decision;
  decision.search_needed = true;
  EXPECT_NE(to_json(ProcessStep(decision)).find(R"({"type":"search_decision",)"), std::string::npos);
  EXPECT_NE(to_json(decision).find(R"("search_needed":true)"), std::string::npos);

  // The variant's tag is "file", taken from the union and not from a field of FileAttachment,
  // whose first value here is the id.
  UserAttachment file = FileAttachment{"f", "a.png", 3, "image/png", "files/x.png", "h", "t"};
  EXPECT_EQ(to_json(file), R"({"type":"file","id":"f","file_name":"a.png","file_size":3,"mime_type":"image/png",)"
                           R"("storage_path":"files/x.png","content_hash":"h","created_at":"t"})");
  // total_results has no value and is written as null, so the key set stays the same whether or
  // not the engine gave a count.
  ContextEnrichment search = SearchResult{"s", "m", "q", "e", std::nullopt, 1, "t1", "t2"};
  EXPECT_EQ(to_json(search),
            R"({"type":"search_result","id":"s","message_id":"m","query":"q","engine":"e","total_results":null,)"
            R"("display_order":1,"searched_at":"t1","created_at":"t2"})");

  // Stored search hits: all three keys required; extra keys dropped.
  const auto items = read_json_text<std::vector<SearchResultItem>>(R"([{"title":"a","url":"u","snippet":"s","x":1}])");
  // Writing the items back shows that the unknown key "x" was ignored on reading and is not
  // carried along.
  EXPECT_EQ(to_json(items), R"([{"title":"a","url":"u","snippet":"s"}])");
  // The second hit lacks snippet. One incomplete item fails the read of the whole list; it is not
  // skipped.
  EXPECT_THROW(read_json_text<std::vector<SearchResultItem>>(R"([{"title":"a","url":"u"}])"), RecordError);
}

// The credential can be held in memory but has to stay out of the JSON. This rests on the
// kSkipWrite flag of auth_token in the Tool schema.
TEST(ToolRecords, ToolNeverWritesItsCredential) {
  Tool t{"t", "Server", "mcp", "https://x", R"({"transport":"http"})", std::nullopt, true, "sealed-secret", "c", "u"};
  const auto json = to_json(t);
  // config is a string that happens to hold JSON, so it is written as an escaped string and not as
  // a nested object. No auth_token key appears between is_enabled and created_at.
  EXPECT_EQ(json,
            R"({"id":"t","name":"Server","type":"mcp","endpoint":"https://x","config":"{\"transport\":\"http\"}",)"
            R"("description":null,"is_enabled":true,"created_at":"c","updated_at":"u"})");
  // Looks for the value itself, so it would also catch the credential being written under another
  // key.
  EXPECT_EQ(json.find("sealed-secret"), std::string::npos);
}

// Covers stored MCP settings: reading them from text, writing them back, the array form, the error
// texts with their positions, and the lenient parse on Tool.
TEST(ToolRecords, McpConfigReadsAndWritesBack) {
  const std::string text = R"({"transport":"stdio","command":"npx server"})";
  const auto config = read_json_text<McpConfig>(text);
  // Comes back byte for byte because absent settings are left out and the keys were already in
  // schema order.
  EXPECT_EQ(config.to_json(), text);
  EXPECT_FALSE(config.tool_call_timeout_secs.has_value());

  // A null is read as absent and the unknown key is dropped, so only transport is left to write.
  const auto nulls = read_json_text<McpConfig>(R"({"transport":"http","auth_type":null,"headers":null,"extra":[1]})");
  EXPECT_EQ(nulls.to_json(), R"({"transport":"http"})");

  // Repeated keys inside a free-form map are allowed and the last one wins. A repeated field name
  // of the record itself is an error, as the final case of this test shows.
  const auto env = read_json_text<McpConfig>(R"({"transport":"stdio","env":{"A":"1","A":"2"}})");
  EXPECT_EQ(env.env->at("A"), "2");

  const auto oauth = read_json_text<McpConfig>(
      R"({"transport":"http","auth_type":"oauth","oauth_metadata":{"authorization_server_url":"https://a","is_authorized":false,"scopes":["x"]}})");
  // Keys are written in schema order, not input order: is_authorized came before scopes in the
  // input and follows it here.
  EXPECT_EQ(oauth.to_json(),
            R"({"transport":"http","auth_type":"oauth","oauth_metadata":{"authorization_server_url":"https://a",)"
            R"("scopes":["x"],"is_authorized":false}})");

  // Eight elements are the shortest accepted array. The eight later settings carry kDefault and
  // are filled in as absent.
  const auto short_array = read_json_text<McpConfig>(R"(["stdio","cmd",null,null,null,null,null,null])");
  EXPECT_EQ(short_array.command, "cmd");

  // error_of cannot be used here because it reads through a value tree. This helper calls
  // read_json_text, whose messages include the position.
  auto error = [](std::string_view t) {
    try {
      read_json_text<McpConfig>(t);
    } catch (const RecordError& e) {
      return e.message();
    }
    return std::string("(no error)");
  };
  // A missing field is only known when its object ends, so column 15 is the closing brace.
  EXPECT_EQ(error(R"({"command":"x"})"), "missing field `transport` at line 1 column 15");
  // A bad value is reported at its last character: "sse" with its quotes takes columns 14 to 18.
  EXPECT_EQ(error(R"({"transport":"sse"})"), "unknown variant `sse`, expected `http` or `stdio` at line 1 column 18");
  EXPECT_EQ(error(R"({"transport":"http","auth_type":"basic"})"),
            "unknown variant `basic`, expected one of `none`, `bearer`, `oauth` at line 1 column 39");
  EXPECT_EQ(error(R"({"transport":"http","tool_call_timeout_secs":-1})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 47");
  // The missing field belongs to the nested object, so column 69 is the inner closing brace and
  // not the outer one at column 70.
  EXPECT_EQ(error(R"({"transport":"http","oauth_metadata":{"authorization_server_url":"a"}})"),
            "missing field `is_authorized` at line 1 column 69");
  // A duplicate is reported as soon as the second key has been read: "transport" with its quotes
  // takes columns 21 to 31.
  EXPECT_EQ(error(R"({"transport":"http","transport":"http"})"), "duplicate field `transport` at line 1 column 31");

  // A tool without a config gives nullopt. So does one whose text breaks off midway, where the
  // read error is caught inside parse_mcp_config and does not reach the caller.
  Tool builtin{"builtin-bash", "Bash", "builtin", {}, {}, {}, true, {}, "", ""};
  EXPECT_EQ(builtin.parse_mcp_config(), std::nullopt);
  Tool broken = builtin;
  broken.config = R"({"transport":)";
  EXPECT_EQ(broken.parse_mcp_config(), std::nullopt);
  Tool good = builtin;
  good.config = text;
  // Stops the test before the next line dereferences an empty optional.
  ASSERT_TRUE(good.parse_mcp_config().has_value());
  EXPECT_EQ(good.parse_mcp_config()->transport, McpTransportType::Stdio);
}

TEST(ProviderRecords, RequestsAndPresetUpdates) {
  // For an optional field an explicit null reads the same as leaving the key out.
  const auto p = read<CreateProviderRequest>(R"({"name":"N","provider_type":"openai","is_enabled":null})");
  EXPECT_FALSE(p.is_enabled.has_value());
  EXPECT_EQ(read<CreateProviderRequest>(R"(["N","t",null,null,null,null,null])").name, "N");
  // An optional key may be missing from an object, but the array form still needs a place for it,
  // so six of seven elements are refused even though a null in the seventh is fine.
  expect_errors<CreateProviderRequest>({
      {R"({})", "missing field `name`"},
      {R"(["N","t",null,null,null,null])", "invalid length 6, expected struct CreateProviderRequest with 7 elements"},
  });
  expect_errors<CreateModelRequest>({{R"({"name":"n","model_id":"m"})", "missing field `provider_id`"}});
  // The leniency between number kinds goes one way: 1.0 is refused for an integer field, while the
  // next check accepts the integer 1 for a floating-point one.
  expect_errors<CreateModelParameterPresetRequest>({
      {R"({"name":"n","max_tokens":1.0})", "invalid type: floating point `1.0`, expected i64"},
  });
  EXPECT_EQ(read<CreateModelParameterPresetRequest>(R"({"name":"n","temperature":1,"is_system":true})").temperature,
            1.0);

  // As in the settings update, an absent key and an explicit null must stay distinguishable, so
  // that null can clear a stored value.
  const auto keep = read<UpdateModelParameterPresetRequest>("{}");
  EXPECT_FALSE(keep.description.has_value());
  EXPECT_FALSE(keep.additional_params.has_value());
  const auto clear = read<UpdateModelParameterPresetRequest>(R"({"description":null,"top_p":null})");
  ASSERT_TRUE(clear.description.has_value());
  EXPECT_FALSE(clear.description->has_value());
  ASSERT_TRUE(clear.top_p.has_value());
  EXPECT_FALSE(clear.temperature.has_value());
  const auto params = read<UpdateModelParameterPresetRequest>(R"({"additional_params":{"b":[1,2.5],"a":"x"}})");
  // Free-form parameters are kept as JSON text. The text is produced from the parsed tree, which
  // sorts object keys, so "a" comes before "b" whatever the input order.
  EXPECT_EQ(params.additional_params->value().text, R"({"a":"x","b":[1,2.5]})");
  // The reported length is the first position that has no default, not the size of the array. An
  // empty array stops at 0; with one element, positions 1 to 7 are filled by defaults and the read
  // stops at 8, the same place as for eight elements.
  expect_errors<UpdateModelParameterPresetRequest>({
      {R"([])", "invalid length 0, expected struct UpdateModelParameterPresetRequest with 9 elements"},
      {R"(["n"])", "invalid length 8, expected struct UpdateModelParameterPresetRequest with 9 elements"},
      {R"(["n",null,null,null,null,null,null,null])",
       "invalid length 8, expected struct UpdateModelParameterPresetRequest with 9 elements"},
  });

  ModelParameterPreset preset;
  preset.id = "p";
  preset.name = "Balanced";
  preset.temperature = 0.7;
  preset.max_tokens = 4096;
  // RawJson is placed in the output as JSON, so the expected text holds a nested object and not an
  // escaped string.
  preset.additional_params = RawJson{R"({"seed":1})"};
  EXPECT_EQ(to_json(preset),
            R"({"id":"p","name":"Balanced","description":null,"temperature":0.7,"max_tokens":4096,"top_p":null,)"
            R"("frequency_penalty":null,"presence_penalty":null,"additional_params":{"seed":1},"is_system":false,)"
            R"("is_default":false,"created_at":"","updated_at":""})");
  // The parameters are copied out of the preset with their own text, so changing the copy must
  // leave the preset as it was.
  auto copy = model_parameters_from(preset);
  copy.additional_params->text = "{}";
  EXPECT_EQ(preset.additional_params->text, R"({"seed":1})");
  EXPECT_EQ(copy.max_tokens, 4096);
}

TEST(LibraryRecords, AssistantsPromptsUsersSkills) {
  Assistant a;
  a.id = "a";
  // Absent fields differ within one record: preset is left out, while role is written as null.
  EXPECT_EQ(to_json(a).find("\"preset\""), std::string::npos);
  EXPECT_NE(to_json(a).find(R"("role":null)"), std::string::npos);
  a.preset = ModelParameterPreset{};
  EXPECT_NE(to_json(a).find(R"("model_parameter_preset_id":null,"preset":{"id":"")"), std::string::npos);

  // An empty list is a value of its own and must not be confused with null, which the next check
  // reads as absent.
  EXPECT_EQ(read<CreateAssistantRequest>(R"({"name":"A","system_prompt":"S","model_id":"M","tool_ids":[]})").tool_ids,
            std::vector<std::string>{});
  EXPECT_FALSE(read<CreateAssistantRequest>(R"({"name":"A","system_prompt":"S","model_id":"M","tool_ids":null})")
                   .tool_ids.has_value());
  expect_errors<CreateAssistantRequest>({
      {R"({"system_prompt":"S"})", "missing field `name`"},
      {R"({"name":"A","system_prompt":"S","model_id":"M","is_starred":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"("A")", "invalid type: string \"A\", expected struct CreateAssistantRequest"},
  });
  // The second case is the opposite of the usual length error: the array has more elements than
  // the record has fields, which is refused rather than cut short.
  expect_errors<CreatePromptRequest>({
      {R"({})", "missing field `name`"},
      {R"(["n","c",null,null,null,null])", "invalid length 6, expected fewer elements in array"},
  });
  // Numbers are not taken as booleans, so 1 does not stand for true.
  expect_errors<CreateUserRequest>({
      {R"({"username":"u","display_name":"U","is_self":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(["u","U",null,null,null,null,null,null])",
       "invalid length 8, expected struct CreateUserRequest with 9 elements"},
  });
  EXPECT_FALSE(read<CreateUserRequest>(R"({"username":"u","display_name":"U","is_self":null})").is_self.has_value());
  EXPECT_EQ(to_json(User{}).find(R"("email":null)") != std::string::npos, true);

  // Eleven elements stop just before files_manifest, the only field of this request that an array
  // may leave off.
  const auto s = read<CreateSkillRequest>(R"(["n",null,"user","p",null,null,null,null,null,null,null])");
  EXPECT_TRUE(s.files_manifest.empty());
  // Manifest entries may mix the array and object forms. The first has three elements and no
  // executable flag, which then reads as false.
  const auto manifest = read<CreateSkillRequest>(
      R"({"name":"n","source":"user","path":"p","files_manifest":[["SKILL.md","h",10],{"path":"run.sh","hash":"g","size":2,"executable":true}]})");
  ASSERT_EQ(manifest.files_manifest.size(), 2u);
  EXPECT_FALSE(manifest.files_manifest[0].executable);
  EXPECT_TRUE(manifest.files_manifest[1].executable);
  // Brackets the array length from both sides: 10 elements leave is_enabled without a place, 11
  // and 12 fit, and 13 are too many. A manifest entry needs its size in either form, as only
  // executable has a default.
  expect_errors<CreateSkillRequest>({
      {R"({"name":"n"})", "missing field `source`"},
      {R"(["n",null,"user","p",null,null,null,null,null,null])",
       "invalid length 10, expected struct CreateSkillRequest with 12 elements"},
      {R"(["n",null,"user","p",null,null,null,null,null,null,null,[],null])",
       "invalid length 13, expected fewer elements in array"},
      {R"({"name":"n","source":"user","path":"p","files_manifest":[{"path":"a","hash":"h"}]})", "missing field `size`"},
      {R"({"name":"n","source":"user","path":"p","files_manifest":[["a","h"]]})",
       "invalid length 2, expected struct SkillFile with 4 elements"},
  });
  Skill skill;
  skill.files_manifest.push_back(SkillFile{"SKILL.md", "h", 10, false});
  // Writing is stricter than reading: executable is written even when false, and the absent
  // local_path appears as null.
  EXPECT_NE(
      to_json(skill).find(
          R"("local_path":null,"files_manifest":[{"path":"SKILL.md","hash":"h","size":10,"executable":false}],"icon":null)"),
      std::string::npos);
}

TEST(TranslationRecords, RequestAndRowReader) {
  // The second case also lacks source_text, yet the type error is what gets reported: values are
  // checked as they are read, and missing fields only afterwards.
  expect_errors<CreateTranslationHistoryRequest>({
      {R"({"translated_text":"b","source_language":"en"})", "missing field `source_text`"},
      {R"({"source_language":5})", "invalid type: integer `5`, expected a string"},
      {R"(["a","b","en","de"])", "invalid length 4, expected struct CreateTranslationHistoryRequest with 5 elements"},
  });
  EXPECT_EQ(read<CreateTranslationHistoryRequest>(R"(["a","b","en","de","m"])").model_id, "m");

  // A SELECT of literals in an in-memory database supplies the columns under the names of the
  // fields, so no table has to be created. The translated text is bound as ?1.
  auto c = sqlite::Connection::open(":memory:");
  auto row = c->query(
      "SELECT 'i' AS id, 'a' AS source_text, ?1 AS translated_text, 'en' AS source_language, 'de' AS target_language, "
      "NULL AS model_id, 't' AS created_at",
      "b");
  ASSERT_TRUE(row.step());
  const auto entry = translation_entry_from_row(row);
  EXPECT_EQ(to_json(entry),
            R"({"id":"i","source_text":"a","translated_text":"b","source_language":"en","target_language":"de",)"
            R"("model_id":null,"created_at":"t"})");
  // The same row with NULL in translated_text, which is not optional and so must throw. A NULL
  // model_id was accepted above because that field is optional.
  auto null_row = c->query(
      "SELECT 'i' AS id, 'a' AS source_text, NULL AS translated_text, 'en' AS source_language, 'de' AS "
      "target_language, NULL AS model_id, 't' AS created_at");
  ASSERT_TRUE(null_row.step());
  EXPECT_THROW(translation_entry_from_row(null_row), Error);
}

// These inputs use the key mimeType in camel case; the snake-case spelling is not an alias and
// leads to a missing-field error.
TEST(ChatInputs, DefaultsKeysAndLengths) {
  const auto f = read<FileAttachmentInput>(R"({"name":"a.txt","mimeType":"text/plain"})");
  EXPECT_EQ(f.content, "");
  EXPECT_FALSE(f.base64.has_value());
  EXPECT_FALSE(read<FileAttachmentInput>(R"({"name":"a","mimeType":"t","base64":null})").base64.has_value());
  // A default fills in an absent key only, so a null content is refused. In the array form
  // positions 1 and 2 have defaults but mimeType at position 3 does not, which is why one element
  // and three elements both report length 3.
  expect_errors<FileAttachmentInput>({
      {R"({"name":"a","mimeType":"t","content":null})", "invalid type: null, expected a string"},
      {R"({})", "missing field `name`"},
      {R"({"name":"a","mime_type":"t"})", "missing field `mimeType`"},
      {R"(["a"])", "invalid length 3, expected struct FileAttachmentInput with 4 elements"},
      {R"(["a","c","b"])", "invalid length 3, expected struct FileAttachmentInput with 4 elements"},
  });
  expect_errors<ImageAttachmentInput>({
      {R"({"name":"a"})", "missing field `base64`"},
      {R"(["a","b"])", "invalid length 2, expected struct ImageAttachmentInput with 3 elements"},
  });
  const auto p = read<ParameterOverrides>(R"({"temperature":1,"max_tokens":2048})");
  EXPECT_EQ(p.temperature, 1.0);
  EXPECT_EQ(p.max_tokens, 2048);
  // Even a whole number written with a fraction is refused for an integer field; nothing is
  // converted silently.
  EXPECT_EQ(error_of<ParameterOverrides>(R"({"max_tokens":2048.0})"),
            "invalid type: floating point `2048.0`, expected i64");
  // The debug text prints absent values as null and keeps the fraction on 1.0, so the two number
  // kinds can be told apart.
  EXPECT_EQ(debug_string(p),
            "ParameterOverrides { temperature: 1.0, max_tokens: 2048, top_p: null, frequency_penalty: null, "
            "presence_penalty: null }");
}

}  // namespace
}  // namespace lumadrift::app::models

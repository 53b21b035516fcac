// The record framework, exercised through real records.
#include "app/src/models/record.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/src/models/args.h"
#include "app/src/models/chat_request.h"
#include "app/src/models/conversation.h"
#include "app/src/models/conversation_settings.h"
#include "app/src/models/json_value.h"
#include "app/src/models/message.h"
#include "app/src/models/permission_request.h"
#include "app/src/models/process_step.h"
#include "app/src/models/provider.h"
#include "platform/base/testing/errors.h"

namespace lumadrift::app::models {
namespace {

// Turns a failed read into its message, so a test can compare it as plain text. A read that
// succeeds gives "(no error)", which lets the same helper assert acceptance. Only RecordError is
// caught; another exception type escapes and fails the calling test.
template <typename T>
std::string read_error(const Json& value) {
  try {
    read_json_value<T>(value);
  } catch (const RecordError& e) {
    return e.message();
  }
  return "(no error)";
}

// The counterpart of read_error for unparsed text. Its messages end with a line and column, which
// a tree that is already parsed can't supply.
template <typename T>
std::string text_error(std::string_view text) {
  try {
    read_json_text<T>(text);
  } catch (const RecordError& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(RecordWriting, KeysInFieldOrderAbsentAsNullOrOmitted) {
  // active_message_id is left empty here, and its key must be missing from the text altogether.
  // The empty parent_id, sender_id and tokens of the Message below must instead appear as null.
  Conversation c{"c1", "T", "2026-01-01T00:00:00+00:00", "2026-01-02T00:00:00+00:00", {}, {}};
  EXPECT_EQ(
      to_json(c),
      R"({"id":"c1","title":"T","created_at":"2026-01-01T00:00:00+00:00","updated_at":"2026-01-02T00:00:00+00:00"})");
  c.active_message_id = "m2";
  // The searched text includes the closing brace, so it also requires active_message_id to be the
  // last key written.
  EXPECT_EQ(to_json(c).find(R"(,"active_message_id":"m2"})") != std::string::npos, true);

  Message m{"m1", "c1", std::nullopt, "user", std::nullopt, "hi \"there\"\n\x01", std::nullopt, "t"};
  EXPECT_EQ(to_json(m), R"({"id":"m1","conversation_id":"c1","parent_id":null,"sender_type":"user","sender_id":null,)"
                        R"("content":"hi \"there\"\n\u0001","tokens":null,"created_at":"t"})");
  EXPECT_EQ(to_json(std::vector<Message>{}), "[]");
  EXPECT_EQ(to_json(MessageResources{}), R"({"attachments":[],"contexts":[],"steps":[]})");
}

TEST(RecordWriting, FloatsShortestWithPointAndNullWhenNotFinite) {
  // The expected texts fix where the notation changes: 1e15 is written out in full while 1e16
  // takes an exponent, and 0.0001 stays plain while 1.5e-7 doesn't. Whole values keep ".0",
  // negative zero keeps its sign, and infinity and NaN become null because JSON has no number for
  // them.
  const std::pair<double, std::string_view> cases[] = {
      {5.0, "5.0"},
      {0.7, "0.7"},
      {-0.0, "-0.0"},
      {1.2, "1.2"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_f64(value), text) << value;
  SearchResults r;
  // An integer is assigned, yet the text must read 12.0: the field's type decides the notation,
  // not the value it was given.
  r.search_time_ms = 12;
  EXPECT_EQ(to_json(r),
            R"({"messages":[],"conversations":[],"total_message_count":0,"search_time_ms":12.0,"partial":false})");
}

// Answers are built as values without going through text; they must be exactly what the text
// parses to, number kinds included (the parser reads unsigned integers as unsigned).
template <typename T>
void expect_value_matches_text(const T& value) {
  const Json built = to_json_value(value);
  const Json parsed = Json::parse(to_json(value));
  // Equality alone is too weak here, since the JSON library treats 1, 1u and 1.0 as equal. The
  // dump comparison that follows tells 1 from 1.0, and the walk after it tells signed from
  // unsigned, which print alike.
  EXPECT_EQ(built, parsed) << to_json(value);
  EXPECT_EQ(built.dump(), parsed.dump());
  // An explicit stack of node pairs still to be compared, used in place of recursion. The pointers
  // stay valid because built and parsed are const and outlive the loop.
  std::vector<std::pair<const Json*, const Json*>> pending{{&built, &parsed}};
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    // ASSERT_EQ returns from the function when it fails, so this helper has to return void. The
    // walk then ends at the first pair whose types differ.
    ASSERT_EQ(a->type(), b->type()) << a->dump();
    if (a->is_structured()) {
      // The sizes must match before the two iterators advance together, because the loop tests
      // only the end of a. Object keys aren't compared here; the equality check above has covered
      // them.
      ASSERT_EQ(a->size(), b->size());
      for (auto ia = a->begin(), ib = b->begin(); ia != a->end(); ++ia, ++ib) pending.emplace_back(&*ia, &*ib);
    }
  }
}

TEST(RecordWriting, ValueFormEqualsParsedText) {
  Conversation c{"c1", "T\"\u00e9\x01", "2026-01-01T00:00:00+00:00", "2026-01-02T00:00:00+00:00", "m1", {}};
  expect_value_matches_text(c);
  expect_value_matches_text(std::vector<Conversation>{c, c});
  expect_value_matches_text(std::vector<Conversation>{});

  ConversationSettings settings;
  settings.parameter_overrides.temperature = 0.7;
  // A positive count such as 4096 parses back as unsigned, while the -3 below parses as signed, so
  // the settings exercise both integer kinds.
  settings.parameter_overrides.max_tokens = 4096;
  // NaN has to come out as null in the built value too, otherwise it would differ from the parsed
  // text.
  settings.parameter_overrides.top_p = std::nan("");
  settings.context_message_count = -3;
  settings.enabled_skill_ids = {"a", "b"};
  settings.permission_mode = PermissionMode::Yolo;
  expect_value_matches_text(settings);

  ModelParameterPreset preset;
  preset.temperature = 1.0;
  // RawJson carries ready-made JSON text. The built value must hold its parsed tree and not a
  // string, down to the signed, unsigned and floating numbers inside the array.
  preset.additional_params = RawJson{R"({"z":[1,-2,3.5,{"k":null}],"a":true})"};
  expect_value_matches_text(preset);

  MessageResources resources;
  // steps takes records of different types in one list, so both a ThinkingStep and a ContentBlock
  // are added to check each form.
  resources.steps.emplace_back(ThinkingStep{"t1", "m1", "why", "llm", 0, "t"});
  resources.steps.emplace_back(ContentBlock{"b1", "m1", "text", 1, "t"});
  expect_value_matches_text(resources);
  expect_value_matches_text(std::optional<Conversation>{});
}

// The string writers copy eight bytes at a time where nothing needs an escape: generated texts put
// every kind of byte at every place of those words, and the text must be the JSON library's.
TEST(RecordWriting, StringsAreWrittenAsTheJsonLibraryWritesThem) {
  // Some pieces are not valid UTF-8, such as a lead byte alone or an encoded surrogate. No piece
  // begins with a continuation byte, so a neighbour can't complete a broken one, and a text is
  // valid exactly when it contains no such piece. The zero byte needs the counted constructor, as
  // a plain literal would end before it.
  const std::string pieces[] = {"a",
                                "\"",
                                "\\",
                                "\n",
                                "\x01",
                                "\x1f",
                                " ",
                                "\x7f",
                                "é",
                                "中",
                                "😀",
                                "/",
                                "\xff",
                                "\xc3",
                                "\xed\xa0\x80",
                                "\xc0\xaf",
                                "\xf4\x90\x80\x80",
                                std::string(1, '\0')};
  // The fixed seed makes each run generate the same texts, so a failure can be reproduced.
  std::mt19937 random(7);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    // Counts pieces, not bytes: 0 to 23 of them. As pieces are one to four bytes long, what
    // follows a piece shifts against the eight-byte words.
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) text += pieces[random() % std::size(pieces)];
    // With the replace handler, dump substitutes a replacement character for bad bytes instead of
    // throwing, so there is an expected text to print even for invalid input.
    const std::string expected = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    // The leading "x" stands for output already written. It shows that the writer appends, and
    // that on refusal it leaves the earlier contents exactly as they were.
    std::string checked = "x";
    const bool valid = write_utf8_json_string(checked, text);
    // The library's default dump is strict and throws on invalid UTF-8, so whether it throws
    // serves as the reference for the writer's return value.
    bool library_valid = true;
    try {
      (void)Json(text).dump();
    } catch (const Json::exception&) {
      library_valid = false;
    }
    ASSERT_EQ(valid, library_valid) << expected;
    if (!valid) {
      EXPECT_EQ(checked, "x");
      continue;
    }
    EXPECT_EQ(checked, "x" + expected);
    // Reached only for valid text, where nothing is replaced and both writers must therefore give
    // the same bytes.
    std::string plain;
    write_json_string(plain, text);
    EXPECT_EQ(plain, expected);
  }
}

TEST(RecordReading, ObjectAndArrayFormsGiveTheSameRecord) {
  // The key "x" belongs to no field and is ignored, and sender_id is simply left out. In the array
  // form below, position stands for the name, so sender_id needs an explicit null to keep "hi" in
  // the content place.
  const auto a = read_json_value<CreateMessageRequest>(
      Json::parse(R"({"conversation_id":"c","parent_id":null,"sender_type":"user","content":"hi","tokens":12,"x":1})"));
  const auto b = read_json_value<CreateMessageRequest>(Json::parse(R"(["c",null,"user",null,"hi",12])"));
  for (const auto& r : {a, b}) {
    EXPECT_EQ(r.conversation_id, "c");
    EXPECT_EQ(r.parent_id, std::nullopt);
    EXPECT_EQ(r.sender_type, "user");
    EXPECT_EQ(r.content, "hi");
    EXPECT_EQ(r.tokens, 12);
  }
}

TEST(RecordReading, ErrorTexts) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Absence is judged differently by form: an object may omit tokens, but an array of five is
  // refused for lacking it. Numbers aren't converted either, so 12.0 is refused for an i64 despite
  // being whole, and 18446744073709551615 is an integer but beyond the i64 range.
  const Case message_cases[] = {
      {R"({"content":"hi"})", "missing field `sender_type`"},
      {R"({"senderType":"user","content":"hi"})", "missing field `sender_type`"},
      {R"({"sender_type":"user","content":"hi","tokens":12.0})", "invalid type: floating point `12.0`, expected i64"},
      {R"({"sender_type":"user","content":"hi","tokens":5.5})", "invalid type: floating point `5.5`, expected i64"},
      {R"({"sender_type":null,"content":"hi"})", "invalid type: null, expected a string"},
      {R"({"sender_type":true,"content":1})", "invalid type: integer `1`, expected a string"},  // sorted keys
      {R"({"sender_type":"u","content":"hi","tokens":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"(["c",null,"user",null,"hi",12,7])", "invalid length 7, expected fewer elements in array"},
      {R"(["c",null,"user",null,"hi"])", "invalid length 5, expected struct CreateMessageRequest with 6 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct CreateMessageRequest"},
      {R"(42)", "invalid type: integer `42`, expected struct CreateMessageRequest"},
      {R"(null)", "invalid type: null, expected struct CreateMessageRequest"},
  };
  for (const auto& c : message_cases) {
    EXPECT_EQ(read_error<CreateMessageRequest>(Json::parse(c.json)), c.error) << c.json;
  }
  // A leading field with a default takes it only when the array is empty of it.
  EXPECT_EQ(read_error<CreateConversationRequest>(Json::parse(R"(["T"])")),
            "invalid length 1, expected struct CreateConversationRequest with 2 elements");
  // The null holds the place of id. In the one-element array above, "T" lands in that first place,
  // leaving title without a value.
  EXPECT_EQ(read_json_value<CreateConversationRequest>(Json::parse(R"([null,"T"])")).title, "T");
  EXPECT_EQ(read_json_value<CreateConversationRequest>(Json::parse(R"({"title":"T","id":null})")).id, std::nullopt);
  EXPECT_EQ(read_error<CreateConversationParticipantRequest>(Json::parse(R"(["c","user"])")),
            "invalid length 2, expected struct CreateConversationParticipantRequest with 4 elements");
}

TEST(RecordReading, StoredTextHasPositionsAndRefusesDuplicateFields) {
  // Column 45 is the closing quote of the second "content" key, so the duplicate is reported once
  // the key is read, before its value.
  EXPECT_EQ(text_error<CreateMessageRequest>(R"({"sender_type":"user","content":"a","content":"b"})"),
            "duplicate field `content` at line 1 column 45");
  EXPECT_EQ(text_error<CreateMessageRequest>("{}"), "missing field `sender_type` at line 1 column 2");
  // Lines count from 1 and columns restart on each: after two spaces, the 13-character key, a
  // colon and a space, the 5 stands at column 18.
  EXPECT_EQ(text_error<CreateMessageRequest>("{\n  \"sender_type\": 5\n}"),
            "invalid type: integer `5`, expected a string at line 2 column 18");
  // Text order decides which error comes first; unknown keys may repeat.
  EXPECT_EQ(text_error<CreateMessageRequest>(R"({"x":1,"x":2,"tokens":"a","content":1})"),
            "invalid type: string \"a\", expected i64 at line 1 column 25");
  EXPECT_EQ(text_error<CreateMessageRequest>(R"({"sender_type":"u",)"),
            "EOF while parsing an object at line 1 column 19");
  EXPECT_EQ(text_error<CreateMessageRequest>(R"({"sender_type":"u","content":"c"} x)"),
            "trailing characters at line 1 column 35");
  // Blanks around the object are accepted, unlike the stray x above, and the escaped surrogate
  // pair must join into one character.
  const auto ok =
      read_json_text<CreateMessageRequest>(" {\"sender_type\":\"u\",\"content\":\"\\u00e9\\ud83d\\ude00\"} ");
  EXPECT_EQ(ok.content, "é😀");
}

// Argument trees from the page and stored text nest at most as deep as the text reader allows;
// deeper ones are refused instead of overflowing the stack.
TEST(RecordReading, NestingBeyondTheLimitIsRefused) {
  // The innermost empty array counts too, so nested(127) puts 128 arrays under "extra" and is
  // accepted, while nested(128) puts 129 there and is refused.
  const auto nested = [](size_t depth) {
    Json value = Json::array();
    for (size_t i = 0; i < depth; ++i) value = Json::array({std::move(value)});
    return Json{{"sender_type", "u"}, {"content", "c"}, {"extra", std::move(value)}};
  };
  EXPECT_EQ(read_error<CreateMessageRequest>(nested(25000)), "recursion limit exceeded");
  EXPECT_EQ(read_error<CreateMessageRequest>(nested(128)), "recursion limit exceeded");
  EXPECT_EQ(read_error<CreateMessageRequest>(nested(127)), "(no error)");
  // The first bracket stands at column 42, so the error at column 170 falls on the 129th, the same
  // boundary as for trees.
  const std::string text =
      R"({"sender_type":"u","content":"c","extra":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
  EXPECT_EQ(text_error<CreateMessageRequest>(text), "recursion limit exceeded at line 1 column 170");
}

// describe fills an object handed to it, with the type's text and the records that text names.
// This wrapper returns it so that expectations fit on one line.
template <typename T>
ValueTypeText value_type() {
  ValueTypeText out;
  ValueType<T>::describe(out);
  return out;
}

// The value types the page's generated contract is written from.
TEST(RecordValueTypes, DescribeTheWrittenJson) {
  const std::pair<std::string, std::string> cases[] = {
      {value_type<std::optional<std::string>>().text, "string | null"},
      {value_type<std::optional<std::optional<bool>>>().text, "boolean | null"},
      {value_type<std::vector<int64_t>>().text, "Array<number>"},
      {value_type<std::map<std::string, std::string>>().text, "Record<string, string>"},
      {value_type<RawJson>().text, "unknown"},
      {value_type<std::vector<std::optional<double>>>().text, "Array<number | null>"},
  };
  for (const auto& [got, wanted] : cases) EXPECT_EQ(got, wanted);

  std::string modes;
  // The null pointer is never followed; its type alone selects the overload. Building the expected
  // union from enum_names keeps this check in step with the enum: names a and b would give "a" |
  // "b".
  for (const auto name : enum_names(static_cast<const PermissionMode*>(nullptr))) {
    modes += (modes.empty() ? "\"" : " | \"") + std::string(name) + "\"";
  }
  EXPECT_EQ(value_type<std::optional<PermissionMode>>().text, modes + " | null");

  // A record is named and its field table handed over, so the generator can write it too.
  const auto list = value_type<std::vector<Conversation>>();
  EXPECT_EQ(list.text, "Array<Conversation>");
  ASSERT_EQ(list.records.size(), 1u);
  // Compares addresses, not contents: describe must hand over the very table that record_schema
  // returns.
  EXPECT_EQ(list.records[0], &record_schema(static_cast<const Conversation*>(nullptr)));
  // Every field of a table carries its type.
  for (const auto& f : record_schema(static_cast<const Conversation*>(nullptr)).fields) {
    EXPECT_NE(f.value_type, nullptr) << f.name;
  }
}

TEST(CommandArguments, WrapReaderErrorsAndMissingKeys) {
  // One object serves all the reads below, each of which looks at a single key; the bad values
  // under other keys don't disturb it.
  const Json args = Json::parse(R"({"req":{"title":5},"id":"x","count":"3","list":null})");
  using test_support::error_of;
  EXPECT_EQ(error_of([&] { read_arg<CreateConversationRequest>(args, "create_conversation", "req"); }),
            "invalid args `req` for command `create_conversation`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of([&] { read_arg<std::string>(args, "get_conversation", "conversationId"); }),
            "invalid args `conversationId` for command `get_conversation`: command get_conversation missing "
            "required key conversationId");
  // Digits in a string are not converted to a number.
  EXPECT_EQ(error_of([&] { read_arg<int64_t>(args, "cmd", "count"); }),
            "invalid args `count` for command `cmd`: invalid type: string \"3\", expected i64");
  EXPECT_EQ(read_arg<std::string>(args, "cmd", "id"), "x");
  // An explicit null and a key that isn't there both read as nullopt, so a caller can't tell them
  // apart.
  EXPECT_EQ(read_optional_arg<std::vector<std::string>>(args, "cmd", "list"), std::nullopt);
  EXPECT_EQ(read_optional_arg<bool>(args, "cmd", "absent"), std::nullopt);
}

// The page tells the scopes of an approval apart by "kind", and its contract names each
// alternative's record beside its tag.
TEST(PermissionRequestRecords, GrantScopesCarryTheirKindBesideTheirFields) {
  const std::pair<GrantScopeView, const char*> cases[] = {
      {BashGrantScope{{"git", "ls"}}, R"({"kind":"bash","bases":["git","ls"]})"},
      {ToolGrantScope{"read"}, R"({"kind":"tool","tool":"read"})"},
      {ServerToolGrantScope{"docs", "search"}, R"({"kind":"server_tool","server":"docs","tool":"search"})"},
      {DirectoryGrantScope{"write", "~/notes"}, R"({"kind":"directory","tool":"write","dir":"~/notes"})"},
  };
  for (const auto& [scope, written] : cases) EXPECT_EQ(to_json(scope), written);

  PermissionRequestEvent event;
  event.grant = ToolGrantScope{"read"};
  event.escape = SandboxEscape{{"/w"}, {}, std::nullopt};
  // Parsing the payload back makes the comparisons below independent of key order, unlike the
  // exact texts checked above.
  const Json payload = Json::parse(to_json(event));
  EXPECT_EQ(payload["grant"], Json::parse(R"({"kind":"tool","tool":"read"})"));
  EXPECT_EQ(payload["escape"], Json::parse(R"({"writable_roots":["/w"],"unbounded":[],"network":null})"));
  // Indexing a const Json requires the key to exist, so this line relies on an unset remember
  // being written as null and not omitted.
  EXPECT_EQ(payload["remember"], nullptr);

  ValueTypeText type;
  ValueType<GrantScopeView>::describe(type);
  EXPECT_EQ(type.text,
            R"(({ kind: "bash" } & BashGrantScope) | ({ kind: "tool" } & ToolGrantScope) | )"
            R"(({ kind: "server_tool" } & ServerToolGrantScope) | ({ kind: "directory" } & DirectoryGrantScope))");
  // Each of the four alternatives must hand over its record, since the union's text refers to them
  // by name only.
  EXPECT_EQ(type.records.size(), 4u);
}

// A command's whole argument object read as one record keeps the texts of reading key by key, and
// stops at the first bad key in table order.
TEST(CommandArguments, AWholeObjectReadsAsOneRecordWithThePerKeyErrors) {
  using test_support::error_of;
  const auto read = [](const char* text) {
    return read_args<RegenerateMessageRequest>(Json::parse(text), "regenerate_message");
  };
  // The keys are camelCase while the fields are snake_case, so messageId fills message_id. apiKey
  // is null and baseUrl is left out, and both must end up empty.
  const auto request = read(R"({"conversationId":"c","messageId":"m","provider":"p","model":"x",
                                "apiKey":null,"parameterOverrides":{"temperature":0.5},"disableTools":true})");
  EXPECT_EQ(request.message_id, "m");
  EXPECT_EQ(request.api_key, std::nullopt);
  EXPECT_EQ(request.base_url, std::nullopt);
  // Stops the test here if the overrides are empty, because the next line dereferences them.
  ASSERT_TRUE(request.parameter_overrides);
  EXPECT_EQ(request.parameter_overrides->temperature, 0.5);
  EXPECT_EQ(request.disable_tools, true);

  EXPECT_EQ(error_of([&] { read(R"({"conversationId":"c","provider":"p","model":"x"})"); }),
            "invalid args `messageId` for command `regenerate_message`: command regenerate_message missing "
            "required key messageId");
  // Both apiKey and contextMessageCount have the wrong type, but the message names only apiKey.
  EXPECT_EQ(error_of([&] {
              read(R"({"conversationId":"c","messageId":"m","provider":"p","model":"x",
                                    "apiKey":7,"contextMessageCount":"3"})");
            }),
            "invalid args `apiKey` for command `regenerate_message`: invalid type: integer `7`, expected a string");
}

}  // namespace
}  // namespace lumadrift::app::models

#include "agent-core/src/tools/agent_tool.h"

#include <gtest/gtest.h>

#include "agent-core/src/tools/reference.h"

namespace lumadrift::agent::tools {
namespace {

// An optional last member: a positional item may leave it out as well as the defaulted one.
struct Item {
  std::string old_string;
  bool replace_all = false;
  std::optional<std::string> note;
  static const ArgSchema& schema() {
    static const ArgField fields[] = {arg<&Item::old_string>("old_string"),
                                      arg<&Item::replace_all>("replace_all", kArgDefault), arg<&Item::note>("note")};
    static const ArgSchema s{"Item", fields};
    return s;
  }
};

// Puts the kinds of field side by side: a required string, signed and unsigned optional numbers, a
// flag with a default and an optional list of nested records.
struct Sample {
  std::string path;
  std::optional<int64_t> offset;
  std::optional<uint64_t> limit;
  bool formulas = false;
  std::optional<std::vector<Item>> edits;
  static const ArgSchema& schema() {
    static const ArgField fields[] = {arg<&Sample::path>("path"), arg<&Sample::offset>("offset"),
                                      arg<&Sample::limit>("limit"), arg<&Sample::formulas>("formulas", kArgDefault),
                                      arg<&Sample::edits>("edits")};
    static const ArgSchema s{"Sample", fields};
    return s;
  }
};

// Has no required field, which is what lets a bare null be read as an empty object.
struct AllOptional {
  std::optional<std::string> path;
  static const ArgSchema& schema() {
    static const ArgField fields[] = {arg<&AllOptional::path>("path")};
    static const ArgSchema s{"AllOptional", fields};
    return s;
  }
};

// Gives the failure's text for a `Sample` read from `text`, and checks its kind on the way. Only
// ToolFailure is caught; another exception fails the test by itself.
std::string failure(std::string_view text) {
  try {
    read_tool_args<Sample>(text);
  } catch (const ToolFailure& e) {
    EXPECT_EQ(e.kind(), ToolErrorKind::InvalidArguments);
    return e.text();
  }
  // Marks text that was read without complaint; it equals no expected message, so a missing
  // refusal shows up in the comparison.
  return "(read)";
}

TEST(ToolArgs, ReadsObjectsWithDefaultsAndNestedRecordsByPosition) {
  // The unknown key is passed over with its nested value, and a null for an optional field reads
  // as absent.
  auto a = read_tool_args<Sample>(R"({"path":"a.txt","offset":-10,"unknown":[1,{"x":2}],"limit":null})");
  EXPECT_EQ(a.path, "a.txt");
  EXPECT_EQ(a.offset, -10);
  EXPECT_FALSE(a.limit);
  EXPECT_FALSE(a.formulas);
  // The first edit is an array with one item: it fills `old_string`, while `replace_all` takes its
  // default and `note` stays empty.
  auto b = read_tool_args<Sample>(R"({"path":"b","edits":[["x"], {"old_string":"y","replace_all":true}]})");
  ASSERT_TRUE(b.edits);
  EXPECT_EQ((*b.edits)[0].old_string, "x");
  EXPECT_FALSE((*b.edits)[0].replace_all);
  EXPECT_TRUE((*b.edits)[1].replace_all);
}

// The permission gate reads a call's fields by key; a call whose text is anything but one object
// must reach no tool, so the gate and the tool never read two different calls.
TEST(ToolArgs, ACallIsOneObjectOrNothing) {
  // The text is 17 characters long, so the column reported is that of the closing bracket.
  EXPECT_EQ(failure(R"(["b", 3, 7, true])"),
            "failed to parse tool arguments: invalid type: sequence, expected struct Sample at line 1 column 17");
  // An object and a null pass; arrays, strings, numbers, booleans, an unclosed object and empty
  // text are refused.
  struct Case {
    const char* text;
    bool refused;
  } cases[] = {
      {R"({"command":"ls"})", false}, {" null ", false}, {R"(["rm -rf ~/x"])", true},
      {R"("rm -rf ~/x")", true},      {"5", true},       {"true", true},
      {R"({"command":"ls")", true},   {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(llm::read_tool_input(c.text).refusal.has_value(), c.refused) << c.text;
  EXPECT_EQ(llm::read_tool_input(R"(["x"])").refusal, "tool arguments must be a JSON object, not a sequence");
}

// Columns count from 1 and point at the end of the offending piece. In {"path":"a","path":"b"} the
// second key ends at column 18, and in {"path":5} the digit stands at column 9. A missing field is
// reported at the brace that closes its object, and empty text at column 0.
TEST(ToolArgs, ReportsTheReadersTextsWithPositions) {
  const char* p = "failed to parse tool arguments: ";
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {"{}", "missing field `path` at line 1 column 2"},
      {R"({"path":"a","path":"b"})", "duplicate field `path` at line 1 column 18"},
      {R"({"path":"a","offset":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 24"},
      {R"({"path":"a","offset":"3"})", "invalid type: string \"3\", expected i64 at line 1 column 24"},
      {R"({"path":"a","limit":-1})", "invalid value: integer `-1`, expected usize at line 1 column 22"},
      {R"({"path":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"path":"a","formulas":null})", "invalid type: null, expected a boolean at line 1 column 27"},
      {R"({"path":"a","edits":[{"replace_all":true}]})", "missing field `old_string` at line 1 column 41"},
      {R"({"path":"a","edits":[["x",true,"n",1]]})", "trailing characters at line 1 column 37"},
      {R"({"path":"a","edits":[[]]})", "invalid length 0, expected struct Item with 3 elements at line 1 column 23"},
      {"[]", "invalid type: sequence, expected struct Sample at line 1 column 2"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n\"path\": \"a\",\n}", "trailing comma at line 3 column 1"},
      {R"({"path":"a"} x)", "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.text), p + c.error) << c.text;
}

TEST(ToolArgs, NullReadsAsAnEmptyObjectWhenNothingIsRequired) {
  EXPECT_FALSE(read_tool_args<AllOptional>(" null ").path);
  // The same null fails here because `Sample` requires `path`.
  EXPECT_EQ(failure("null"),
            "failed to parse tool arguments: invalid type: null, expected struct Sample at line 1 column 4");
}

TEST(ToolErrors, ClassifiesOperatingSystemRefusals) {
  const auto denied = classify_tool_error("Failed to read file: PERMISSION DENIED (os error 13)");
  EXPECT_EQ(denied.kind(), ToolErrorKind::PermissionDenied);
  ASSERT_TRUE(denied.feedback());
  // Pins the length of the advice in bytes, so an accidental edit of the text is noticed.
  EXPECT_EQ(denied.feedback()->size(), 276u);
  // The text carries neither the advice nor a change of letter case.
  EXPECT_EQ(denied.text(), "Failed to read file: PERMISSION DENIED (os error 13)");
  EXPECT_EQ(classify_tool_error("x: Read-only file system").kind(), ToolErrorKind::PermissionDenied);
  const auto missing = classify_tool_error("File not found: a.txt");
  EXPECT_EQ(missing.kind(), ToolErrorKind::Other);
  EXPECT_FALSE(missing.feedback());
  // With no feedback the message the model reads is the text alone.
  EXPECT_EQ(missing.message(), "File not found: a.txt");
}

TEST(References, SchemesAndNames) {
  EXPECT_EQ(reference("attachment", "a.png"), "attachment://a.png");
  EXPECT_EQ(reference_scheme("attachment://a.png"), "attachment");
  EXPECT_EQ(reference_scheme("tool-output://bash-1.txt"), "tool-output");
  // Web and file schemes, a capitalised scheme, an empty name and text with a path before the
  // separator all count as no reference.
  for (const char* none : {"https://x.y", "http://x", "file:///etc", "Attachment://a", "attachment://", "/tmp/a://b",
                           "://x", "no separator"}) {
    EXPECT_FALSE(reference_scheme(none)) << none;
  }
  // Spaces around the name are trimmed. A name that holds a slash or backslash, is a dot or two
  // dots, is blank, or belongs to another scheme gives nothing.
  EXPECT_EQ(reference_name("attachment://  a.png ", "attachment"), "a.png");
  for (const char* none : {"attachment://../x", "attachment://a/b", "attachment://a\\b", "attachment://.",
                           "attachment://..", "attachment://  ", "tool-output://a"}) {
    EXPECT_FALSE(reference_name(none, "attachment")) << none;
  }
}

}  // namespace
}  // namespace lumadrift::agent::tools

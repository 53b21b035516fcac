// The argument schemas every built-in tool sends to the model, pinned as JSON. The schemas are
// generated from the tools' field tables; a change to a table shows here as a change to what the
// model is told, so it has to be a deliberate one. Keys compare in any order, and so do the names
// in "required" (a set to the model).

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent-core/src/tools/ask_user.h"
#include "agent-core/src/tools/bash.h"
#include "agent-core/src/tools/edit.h"
#include "agent-core/src/tools/glob.h"
#include "agent-core/src/tools/grep.h"
#include "agent-core/src/tools/kill_shell.h"
#include "agent-core/src/tools/read.h"
#include "agent-core/src/tools/write.h"
#include "agent-core/src/web_fetch/web_fetch_tool.h"
#include "agent-core/src/web_search/web_search.h"
#include "app/src/mcp/tools/mcp_resource_read.h"
#include "app/src/mcp/tools/mcp_schema.h"
#include "app/src/mcp/tools/mcp_tool_use.h"
#include "app/src/skills/skill_tool.h"
#include "platform/base/json.h"

namespace lumadrift::app {
namespace {

using Json = nlohmann::json;

// "required" lists sorted, recursively, so only their contents count.
Json normalized(Json value) {
  // Handles objects and arrays separately and works on its own copy, so the caller's value is
  // untouched. For example, a "required" list of "path", "content" comes back as "content",
  // "path", and both spellings of the list then compare equal. Key order needs no work here,
  // because nlohmann::json compares objects without regard to the order in which keys were
  // written.
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      // Recursing into the member first reaches the nested schemas, such as the items of the edits
      // array, which carry "required" lists of their own.
      member = normalized(member);
      // The is_array test matters because a tool could have a property that is itself named
      // "required", whose value would be an object. Other arrays keep their order, so swapping two
      // values of an "enum" still shows up as a change.
      if (key == "required" && member.is_array()) std::sort(member.begin(), member.end());
    }
  } else if (value.is_array()) {
    // Elements are normalized in place but not reordered; sorting is reserved for "required".
    for (auto& item : value) item = normalized(item);
  }
  // Strings, numbers, booleans and null arrive here unchanged, which ends the recursion.
  return value;
}

// Written from the schemas the tools sent before they were generated.
constexpr const char* kRead = R"json({
  "properties": {
    "formulas": {
      "description": "For .xlsx/.xlsm files: show formula text where a formula exists instead of the cached value.",
      "type": "boolean"
    },
    "limit": {
      "description": "Maximum number of lines to read. Defaults to 2000. Only applies to text files.",
      "type": "number"
    },
    "offset": {
      "description": "Line number to start reading from. Positive values are 1-indexed from the start. Negative values count from the end (e.g. -10 reads the last 10 lines). Defaults to 1. Only applies to text files.",
      "type": "number"
    },
    "pages": {
      "description": "PDF page selection, 1-based. Use a single page (\"3\"), a range (\"1-5\"), or a comma-separated list (\"1,4,7\"). Only applies to PDF files; offset/limit are ignored when set. Omit to read the whole document.",
      "type": "string"
    },
    "path": {
      "description": "Absolute path to a local file, an HTTP/HTTPS URL, or a reference given in the conversation (attachment://..., tool-output://...)",
      "type": "string"
    },
    "question": {
      "description": "Optional natural-language question about an image file, an image URL, or one scanned PDF page (with pages set to a single page). When set, the image is analyzed by a vision model and the answer is returned as text instead of the image data. offset/limit are ignored.",
      "type": "string"
    },
    "range": {
      "description": "A1-style cell window for .xlsx/.xlsm files, e.g. \"A1:F40\" or \"B2\". Capped at 200 rows by 100 columns per read.",
      "type": "string"
    },
    "sheet": {
      "description": "Worksheet name for .xlsx/.xlsm files. Omit to preview the first sheet and list the available sheets.",
      "type": "string"
    },
    "time": {
      "description": "Video files: a timestamp (seconds like \"75\", or \"1:15\", \"1:02:03\") returning the single frame at that time instead of the contact sheet.",
      "type": "string"
    }
  },
  "required": [
    "path"
  ],
  "type": "object"
})json";

// Expected from a GlobTool built without a directory. The "json" delimiter of the raw literal is
// needed because the text contains a closing parenthesis followed by a quote, as in "(defaults to
// home directory)", which would end a plain raw string. Backslashes reach the JSON parser as
// written, so an escaped quote here is a JSON escape and not a C++ one.
constexpr const char* kGlob = R"json({
  "properties": {
    "path": {
      "description": "Root directory to search from (defaults to home directory)",
      "type": "string"
    },
    "pattern": {
      "description": "Glob pattern to match files (e.g. \"**/*.rs\", \"src/**/*.tsx\", \"*.json\", \"*.config.{js,ts}\")",
      "type": "string"
    }
  },
  "required": [
    "pattern"
  ],
  "type": "object"
})json";

// Expected from a GlobTool built with a directory. It differs from kGlob in the description of
// "path" alone, which names the actual folder after a colon instead of the home directory. A
// change to any other wording has to be made in both constants.
constexpr const char* kGlobInAFolder = R"json({
  "properties": {
    "path": {
      "description": "Root directory to search from (defaults to: /work/project)",
      "type": "string"
    },
    "pattern": {
      "description": "Glob pattern to match files (e.g. \"**/*.rs\", \"src/**/*.tsx\", \"*.json\", \"*.config.{js,ts}\")",
      "type": "string"
    }
  },
  "required": [
    "pattern"
  ],
  "type": "object"
})json";

// Expected from a GrepTool built without a directory. Defaults such as case-sensitive search or
// visible line numbers are stated in the descriptions, not in a "default" keyword, so changing one
// in the tool means changing its text too. The context fields are worded to combine: with
// context_lines 3 and after_context 1, the model is promised three lines before a match and one
// after it. The order of the output_mode values is pinned as well.
constexpr const char* kGrep = R"json({
  "properties": {
    "after_context": {
      "description": "Number of lines to show after each match (overrides context_lines)",
      "type": "number"
    },
    "before_context": {
      "description": "Number of lines to show before each match (overrides context_lines)",
      "type": "number"
    },
    "case_insensitive": {
      "description": "Enable case-insensitive search. Defaults to false.",
      "type": "boolean"
    },
    "context_lines": {
      "description": "Number of context lines to show before and after each match",
      "type": "number"
    },
    "file_type": {
      "description": "File type to search (e.g. \"rust\", \"js\", \"py\", \"ts\", \"go\", \"java\", \"cpp\"). More efficient than glob for standard file types.",
      "type": "string"
    },
    "glob": {
      "description": "Glob pattern to filter files (e.g. \"*.rs\", \"*.{ts,tsx}\")",
      "type": "string"
    },
    "head_limit": {
      "description": "Maximum total number of matches to return across all files",
      "type": "number"
    },
    "line_numbers": {
      "description": "Show line numbers in content output mode. Defaults to true.",
      "type": "boolean"
    },
    "multiline": {
      "description": "Enable multiline matching where . matches newlines and patterns can span lines. Defaults to false.",
      "type": "boolean"
    },
    "output_mode": {
      "description": "Output mode: \"content\" shows matching lines with context (default), \"files_with_matches\" shows only file paths containing matches, \"count\" shows match counts per file",
      "enum": [
        "content",
        "files_with_matches",
        "count"
      ],
      "type": "string"
    },
    "path": {
      "description": "File or directory to search in (defaults to home directory)",
      "type": "string"
    },
    "pattern": {
      "description": "Regular expression pattern to search for. The pattern uses RE2 regular-expression syntax, not grep syntax. Literal braces need escaping.",
      "type": "string"
    },
    "skip": {
      "description": "Skip the first N matching files (file-based pagination). Use the skip value from the previous result's footer to fetch the next page.",
      "type": "number"
    }
  },
  "required": [
    "pattern"
  ],
  "type": "object"
})json";

// The same as kGrep except for the description of "path", which names the folder given to the
// constructor. Keep the two in step when any other field changes, or one of the two grep cases
// will fail.
constexpr const char* kGrepInAFolder = R"json({
  "properties": {
    "after_context": {
      "description": "Number of lines to show after each match (overrides context_lines)",
      "type": "number"
    },
    "before_context": {
      "description": "Number of lines to show before each match (overrides context_lines)",
      "type": "number"
    },
    "case_insensitive": {
      "description": "Enable case-insensitive search. Defaults to false.",
      "type": "boolean"
    },
    "context_lines": {
      "description": "Number of context lines to show before and after each match",
      "type": "number"
    },
    "file_type": {
      "description": "File type to search (e.g. \"rust\", \"js\", \"py\", \"ts\", \"go\", \"java\", \"cpp\"). More efficient than glob for standard file types.",
      "type": "string"
    },
    "glob": {
      "description": "Glob pattern to filter files (e.g. \"*.rs\", \"*.{ts,tsx}\")",
      "type": "string"
    },
    "head_limit": {
      "description": "Maximum total number of matches to return across all files",
      "type": "number"
    },
    "line_numbers": {
      "description": "Show line numbers in content output mode. Defaults to true.",
      "type": "boolean"
    },
    "multiline": {
      "description": "Enable multiline matching where . matches newlines and patterns can span lines. Defaults to false.",
      "type": "boolean"
    },
    "output_mode": {
      "description": "Output mode: \"content\" shows matching lines with context (default), \"files_with_matches\" shows only file paths containing matches, \"count\" shows match counts per file",
      "enum": [
        "content",
        "files_with_matches",
        "count"
      ],
      "type": "string"
    },
    "path": {
      "description": "File or directory to search in (defaults to: /work/project)",
      "type": "string"
    },
    "pattern": {
      "description": "Regular expression pattern to search for. The pattern uses RE2 regular-expression syntax, not grep syntax. Literal braces need escaping.",
      "type": "string"
    },
    "skip": {
      "description": "Skip the first N matching files (file-based pagination). Use the skip value from the previous result's footer to fetch the next page.",
      "type": "number"
    }
  },
  "required": [
    "pattern"
  ],
  "type": "object"
})json";

// At the top level "path" alone is required, because the replacement may come either as old_string
// and new_string or as the edits array. The "required" list does not express that choice, so the
// descriptions carry it. Inside an edits item both strings are required. Items are described as
// building on each other: for a file containing "a", the items a to b and b to c are promised to
// leave "c", since the second is matched against the result of the first. The limit of 32 items is
// pinned as a keyword.
constexpr const char* kEdit = R"json({
  "properties": {
    "edits": {
      "description": "Ordered replacements applied in one atomic call. Provide this or old_string/new_string, not both. Each old_string is matched against the content produced by earlier items; if any item fails, nothing is written.",
      "items": {
        "properties": {
          "new_string": {
            "description": "The replacement text. Must differ from old_string.",
            "type": "string"
          },
          "old_string": {
            "description": "The exact text to find. Must match including whitespace and indentation.",
            "type": "string"
          },
          "replace_all": {
            "description": "If true, replace all occurrences of this item's old_string. Defaults to false.",
            "type": "boolean"
          }
        },
        "required": [
          "old_string",
          "new_string"
        ],
        "type": "object"
      },
      "maxItems": 32,
      "type": "array"
    },
    "new_string": {
      "description": "The text to replace old_string with. Must differ from old_string.",
      "type": "string"
    },
    "old_string": {
      "description": "The exact text to find in the file. Must match including whitespace and indentation. Use this or the edits array, not both.",
      "type": "string"
    },
    "path": {
      "description": "Absolute path to the file to edit",
      "type": "string"
    },
    "replace_all": {
      "description": "If true, replace all occurrences. If false (default), old_string must appear exactly once.",
      "type": "boolean"
    },
    "tag": {
      "description": "Optional content tag from the latest [path#TAG] header for this file. Detects stale anchors.",
      "type": "string"
    }
  },
  "required": [
    "path"
  ],
  "type": "object"
})json";

// Both fields are required, since the content is described as the complete file and not as a piece
// of it. The list is written with "path" first, but normalized() sorts both sides, so the order in
// which the tool emits it does not matter.
constexpr const char* kWrite = R"json({
  "properties": {
    "content": {
      "description": "The complete content to write to the file",
      "type": "string"
    },
    "path": {
      "description": "Absolute path to the file to write",
      "type": "string"
    }
  },
  "required": [
    "path",
    "content"
  ],
  "type": "object"
})json";

// The 120 and 600 second timeouts appear in the description text and not as a "maximum" keyword,
// so the schema by itself does not rule out a larger number. One property is itself called
// "description"; its value is an object, while the "description" inside each property is a string.
// The workdir text promises that the session's own directory stays as it was, so a later command
// without workdir is not affected by it.
constexpr const char* kBash = R"json({
  "properties": {
    "command": {
      "description": "The bash command to execute",
      "type": "string"
    },
    "description": {
      "description": "A concise (5-10 word) human-readable description of what the command does",
      "type": "string"
    },
    "timeout": {
      "description": "Timeout in seconds (default: 120, max: 600)",
      "type": "number"
    },
    "workdir": {
      "description": "Working directory to run this command in. The command runs in a sub-shell so the session's cwd is not changed.",
      "type": "string"
    }
  },
  "required": [
    "command"
  ],
  "type": "object"
})json";

// A tool without arguments still sends an empty "properties" object and an empty "required" list.
// The comparison is exact, so leaving either key out would fail the test even though both are
// empty.
constexpr const char* kKillShell = R"json({
  "properties": {},
  "required": [],
  "type": "object"
})json";

// The deepest of these schemas: questions hold options, and each of the three levels has a
// "required" list, which is why normalized() has to recurse. Most limits are stated twice, once in
// words for the model and once as a keyword: 1 to 4 questions, 2 to 4 options, and 12 characters
// for a header. Change both together. An open question leaves "options" out altogether, since an
// empty list would fall below minItems.
constexpr const char* kAskUser = R"json({
  "properties": {
    "questions": {
      "description": "The questions to ask, in display order (1-4).",
      "items": {
        "properties": {
          "header": {
            "description": "Very short label shown as a chip, at most 12 characters (e.g. \"Database\").",
            "maxLength": 12,
            "type": "string"
          },
          "id": {
            "description": "Short snake_case identifier, unique within this call. The answer is reported under it.",
            "type": "string"
          },
          "multi": {
            "description": "Allow the user to select several options. Default false.",
            "type": "boolean"
          },
          "options": {
            "description": "2-4 distinct choices. Omit for an open-ended question. Never include an \"Other\" option; the user can always type their own answer.",
            "items": {
              "properties": {
                "description": {
                  "description": "One line on what this choice means or its trade-off.",
                  "type": "string"
                },
                "label": {
                  "description": "Concise choice text (1-5 words).",
                  "type": "string"
                },
                "recommended": {
                  "description": "Mark the option you recommend. At most one per single-choice question.",
                  "type": "boolean"
                }
              },
              "required": [
                "label"
              ],
              "type": "object"
            },
            "maxItems": 4,
            "minItems": 2,
            "type": "array"
          },
          "question": {
            "description": "The complete question, ending with a question mark.",
            "type": "string"
          }
        },
        "required": [
          "id",
          "question"
        ],
        "type": "object"
      },
      "maxItems": 4,
      "minItems": 1,
      "type": "array"
    }
  },
  "required": [
    "questions"
  ],
  "type": "object"
})json";

// Here max_results has type "integer", while the numeric fields of read, grep and bash are
// "number". The comparison treats the two type names as different, so switching one for the other
// is a visible change. The default of 10 and the cap of 50 exist just as description text.
constexpr const char* kWebSearch = R"json({
  "properties": {
    "max_results": {
      "description": "How many results to return (default 10, at most 50)",
      "type": "integer"
    },
    "query": {
      "description": "The search query",
      "type": "string"
    }
  },
  "required": [
    "query"
  ],
  "type": "object"
})json";

// The address is the one thing the model chooses. Settings held in the FetchConfig passed to the
// constructor are not offered as arguments, so adding one of them here would hand that choice to
// the model.
constexpr const char* kWebFetch = R"json({
  "properties": {
    "url": {
      "description": "The http or https address",
      "type": "string"
    }
  },
  "required": [
    "url"
  ],
  "type": "object"
})json";

// Expected for the empty catalog passed in cases(). Both fields are plain strings without an
// "enum", so the schema itself does not tell the model which servers or tools exist; the
// description points it to the catalog.
constexpr const char* kMcpSchema = R"json({
  "properties": {
    "server": {
      "description": "The MCP server name from the catalog",
      "type": "string"
    },
    "tool": {
      "description": "The exact name of the MCP tool",
      "type": "string"
    }
  },
  "required": [
    "server",
    "tool"
  ],
  "type": "object"
})json";

// Addresses a resource by "uri" where the other two MCP schemas name a tool. A template is
// described as acceptable once its variables are filled in, so the value expected is a finished
// URI and not the pattern.
constexpr const char* kMcpResourceRead = R"json({
  "properties": {
    "server": {
      "description": "The MCP server name from the catalog",
      "type": "string"
    },
    "uri": {
      "description": "The resource URI (a listed URI, or a template with its variables filled in)",
      "type": "string"
    }
  },
  "required": [
    "server",
    "uri"
  ],
  "type": "object"
})json";

// The "arguments" field is an object with no listed properties, because its shape depends on the
// tool being called and is described by that tool's own schema. It is also missing from
// "required", so a call to a tool that takes no arguments may omit it. Note that the wording for
// "server" is shorter here than in the other two MCP schemas.
constexpr const char* kMcpToolUse = R"json({
  "properties": {
    "arguments": {
      "description": "The arguments to pass to the tool, as specified in its schema",
      "type": "object"
    },
    "server": {
      "description": "The MCP server name",
      "type": "string"
    },
    "tool": {
      "description": "The exact name of the MCP tool to call",
      "type": "string"
    }
  },
  "required": [
    "server",
    "tool"
  ],
  "type": "object"
})json";

// The skill name is a free string, with the valid names left to the catalog that the description
// mentions. The case below builds the tool with an empty list, so no skill name could appear in
// this text.
constexpr const char* kSkill = R"json({
  "properties": {
    "name": {
      "description": "Skill name from the available_skills catalog",
      "type": "string"
    }
  },
  "required": [
    "name"
  ],
  "type": "object"
})json";

// One tool in one configuration together with the JSON it has to send. The same tool type may
// appear in several cases when its schema depends on how it was built.
struct Case {
  // Identifies the case in failure output. Glob and grep are each listed twice, so the label has
  // to say more than the tool's name.
  std::string label;
  // Held through the base class so that different tool types fit in one table. Shared ownership is
  // needed because filling a vector from a braced list copies the elements, which a unique_ptr
  // would not allow.
  std::shared_ptr<llm::Tool> tool;
  // Points to one of the constants above, which live for the whole program, so there is nothing to
  // free.
  const char* schema;
};

// Builds the tools with null or empty collaborators wherever their constructors take them, since
// the test asks for parameters() and does not run a tool. The table is written by hand and not
// derived from registrable_tool_names(), so a new tool needs both a constant and a row here.
std::vector<Case> cases() {
  using namespace agent;
  // The folder "/work/project" in the two "in a folder" rows has to match the text in
  // kGlobInAFolder and kGrepInAFolder exactly, because the tools put it into the description sent
  // to the model.
  return {
      {"read", std::make_shared<tools::ReadTool>(), kRead},
      {"glob", std::make_shared<tools::GlobTool>(), kGlob},
      {"glob in a folder", std::make_shared<tools::GlobTool>("/work/project"), kGlobInAFolder},
      {"grep", std::make_shared<tools::GrepTool>(), kGrep},
      {"grep in a folder", std::make_shared<tools::GrepTool>("/work/project"), kGrepInAFolder},
      {"edit", std::make_shared<tools::EditTool>(), kEdit},
      {"write", std::make_shared<tools::WriteTool>(), kWrite},
      {"bash", std::make_shared<BashTool>(), kBash},
      {"kill_shell", std::make_shared<KillShellTool>(nullptr), kKillShell},
      {"ask_user", std::make_shared<AskUserTool>(nullptr), kAskUser},
      {"web_search",
       std::make_shared<web::WebSearchTool>(web::SearchProvider::DuckDuckGo, web::default_fetch_environment()),
       kWebSearch},
      {"web_fetch", std::make_shared<web::WebFetchTool>(web::FetchConfig{}, web::default_fetch_environment()),
       kWebFetch},
      {"mcp_schema", std::make_shared<McpSchemaTool>(std::vector<McpServerCatalog>{}, ""), kMcpSchema},
      {"mcp_resource_read", std::make_shared<McpResourceReadTool>(nullptr), kMcpResourceRead},
      {"mcp_tool_use", std::make_shared<McpToolUseTool>(nullptr), kMcpToolUse},
      {"skill", std::make_shared<SkillTool>(std::vector<SkillCatalogEntry>{}), kSkill},
  };
}

// Compares whole documents, so a property the tool has gained fails as surely as one it has lost,
// and so does a single changed word in a description.
TEST(ToolSchemas, EveryBuiltInToolSendsItsPinnedSchema) {
  for (const auto& c : cases()) {
    // Every case runs the same assertion, so without this trace a failure would not say which tool
    // it belongs to.
    SCOPED_TRACE(c.label);
    // Kept in a variable so that a failure can print the schema as the tool sent it, before the
    // lists are sorted.
    const Json actual = c.tool->parameters();
    // Both sides are normalized, as sorting one alone would make equal lists differ. A constant
    // that is not valid JSON makes parse() throw, which fails the test. EXPECT lets the loop go on
    // after a mismatch, so one run reports each tool whose schema has changed.
    EXPECT_EQ(normalized(actual), normalized(Json::parse(c.schema))) << actual.dump(2);
  }
}

}  // namespace
}  // namespace lumadrift::app

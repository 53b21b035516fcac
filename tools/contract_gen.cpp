// Writes the page's typed contract with the core: every command of the command table with its
// argument object and its answer, every event the core raises with its payload, and every record
// they name, from the C++ tables themselves. The build runs it; the front end imports the output.
//
//   contract_gen <output.ts>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/commands/dispatcher.h"
#include "app/src/db/conversations.h"
#include "app/src/db/setting_keys.h"
#include "app/src/events/event_emitter.h"
#include "app/src/models/record.h"

namespace {

using lumadrift::app::CommandEntry;
using lumadrift::app::ParamKind;
using lumadrift::app::ParamSpec;
namespace models = lumadrift::app::models;

struct Failure {
  std::string message;
};

// Records in name order; a name shared by two different field tables is an error, since the page
// could not tell them apart.
class RecordSet {
 public:
  // The records and unions a type expression names.
  void add_named(const models::ValueTypeText& type) {
    for (const auto* schema : type.records) add(schema);
    for (const auto& named : type.unions) {
      if (unions_.emplace(std::string(named.name), named).second) {
        for (const auto& [tag, schema] : named.alternatives) add(schema);
      }
    }
  }
  void add(const models::RecordSchema* schema) {
    auto [it, inserted] = by_name_.emplace(std::string(schema->name), schema);
    if (inserted) {
      for (const auto& field : schema->fields) {
        if (field.value_type) {
          models::ValueTypeText type;
          field.value_type(type);
          add_named(type);
        }
      }
    } else if (it->second != schema && !same_fields(*it->second, *schema)) {
      throw Failure{"two different records are named " + std::string(schema->name)};
    }
  }
  const std::map<std::string, const models::RecordSchema*>& all() const { return by_name_; }
  const std::map<std::string, models::ValueTypeText::Union>& unions() const { return unions_; }

 private:
  static bool same_fields(const models::RecordSchema& a, const models::RecordSchema& b) {
    if (a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); ++i) {
      if (a.fields[i].name != b.fields[i].name || a.fields[i].flags != b.fields[i].flags) return false;
    }
    return true;
  }
  std::map<std::string, const models::RecordSchema*> by_name_;
  std::map<std::string, models::ValueTypeText::Union> unions_;
};

bool is_identifier(std::string_view key) {
  if (key.empty()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::string property(std::string_view key) {
  if (is_identifier(key)) return std::string(key);
  return "\"" + std::string(key) + "\"";
}

std::string described(void (*value_type)(models::ValueTypeText&), RecordSet& records) {
  if (!value_type) return "unknown";
  models::ValueTypeText type;
  value_type(type);
  records.add_named(type);
  return type.text;
}

// The TypeScript type of one argument; injected objects have none.
std::string argument_type(const ParamSpec& param, RecordSet& records) {
  auto record_name = [&]() -> std::string {
    // Without its field table the page could only be given an open object.
    if (!param.schema) throw Failure{"the record " + std::string(param.record) + " declares no field table"};
    const auto& schema = param.schema();
    records.add(&schema);
    return std::string(schema.name);
  };
  switch (param.kind) {
    case ParamKind::Text: return "string";
    case ParamKind::Bool: return "boolean";
    case ParamKind::Int: return "number";
    case ParamKind::Json: return "unknown";
    case ParamKind::TextList: return "Array<string>";
    case ParamKind::TextMap: return "Record<string, string>";
    case ParamKind::Record: return record_name();
    case ParamKind::RecordList: return "Array<" + record_name() + ">";
    case ParamKind::State:
    case ParamKind::App:
    case ParamKind::ElicitationBroker:
    case ParamKind::AskUserBroker: return "";
  }
  return "unknown";
}

// The alternatives of a union type at its top level (inside no parentheses, braces or brackets).
std::vector<std::string> top_level_alternatives(const std::string& type) {
  std::vector<std::string> parts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    if (c == '(' || c == '{' || c == '[' || c == '<') ++depth;
    if (c == ')' || c == '}' || c == ']' || (c == '>' && (i == 0 || type[i - 1] != '='))) --depth;
    if (depth == 0 && type.compare(i, 3, " | ") == 0) {
      parts.push_back(type.substr(start, i - start));
      start = i + 3;
      i += 2;
    }
  }
  parts.push_back(type.substr(start));
  return parts;
}

// A member of an object type as the page's formatter lays it out: on one line when it fits, else a
// union with one alternative per line below its name.
std::string member_line(const std::string& indent, const std::string& head, const std::string& type) {
  const std::string line = indent + head + type + ";";
  const std::vector<std::string> alternatives = top_level_alternatives(type);
  if (line.size() <= 120 || alternatives.size() < 2) return line + "\n";
  std::string out = indent + head.substr(0, head.find_last_not_of(' ') + 1) + "\n";
  for (size_t i = 0; i < alternatives.size(); ++i) {
    out += indent + "  | " + alternatives[i] + (i + 1 == alternatives.size() ? ";\n" : "\n");
  }
  return out;
}

void write_command(std::ostream& out, const CommandEntry& entry, RecordSet& records) {
  std::string args;
  for (const auto& param : entry.params) {
    const std::string type = argument_type(param, records);
    if (type.empty()) continue;
    // An optional argument may be missing or null.
    args += param.optional ? member_line("      ", property(param.key) + "?: ", type + " | null")
                           : member_line("      ", property(param.key) + ": ", type);
  }
  out << "  " << entry.name << ": {\n    args: " << (args.empty() ? "Record<string, never>" : "{\n" + args + "    }")
      << ";\n    result: " << described(entry.result, records) << ";\n  };\n";
}

void write_record(std::ostream& out, const models::RecordSchema& schema, RecordSet& records) {
  // An object type rather than an interface: it has the implicit index signature, so a record
  // also fits the page's open types (`{ [key: string]: unknown }`).
  out << "export type " << schema.name << " = {\n";
  for (const auto& field : schema.fields) {
    const bool written = !(field.flags & models::kSkipWrite);
    if (!written && !field.read) continue;
    std::string type = described(field.value_type, records);
    if ((field.flags & models::kNullIsDefault) && type.find("null") == std::string::npos) type += " | null";
    // One type serves both directions: a key the reader may miss or the writer may leave out is
    // optional.
    const bool may_miss = field.optional || !written ||
                          (field.flags & (models::kDefault | models::kNullIsDefault | models::kOmitWhenAbsent));
    out << member_line("  ", property(field.name) + (may_miss ? "?: " : ": "), type);
  }
  out << "};\n\n";
}

// A tagged union as the page's formatter lays it out: on one line when it fits, else one
// alternative per line.
void write_union(std::ostream& out, const models::ValueTypeText::Union& named) {
  std::vector<std::string> alternatives;
  for (const auto& [tag, schema] : named.alternatives) {
    alternatives.push_back("{ type: \"" + std::string(tag) + "\" } & " + std::string(schema->name));
  }
  const std::string head = "export type " + std::string(named.name) + " =";
  if (alternatives.size() == 1) {
    out << head << " " << alternatives[0] << ";\n\n";
    return;
  }
  std::string line = head;
  for (size_t i = 0; i < alternatives.size(); ++i) line += (i ? " | (" : " (") + alternatives[i] + ")";
  if (line.size() + 1 <= 120) {
    out << line << ";\n\n";
    return;
  }
  out << head << "\n";
  for (size_t i = 0; i < alternatives.size(); ++i) {
    out << "  | (" << alternatives[i] << ")" << (i + 1 == alternatives.size() ? ";\n\n" : "\n");
  }
}

// The settings table as the page reads it: each key's default, a number for an integer key.
std::string setting_defaults() {
  std::string text =
      "/** What a setting is while none is stored (app/src/db/setting_keys.h). */\n"
      "export const SETTING_DEFAULTS = {\n";
  for (const auto& setting : lumadrift::app::kSettingKeys) {
    const nlohmann::json value = setting.type == lumadrift::app::SettingType::Integer
                                     ? nlohmann::json(setting.integer)
                                     : nlohmann::json(std::string(setting.text));
    text += "  " + property(setting.key) + ": " + value.dump() + ",\n";
  }
  return text + "} as const;\n\n";
}

std::string generate() {
  RecordSet records;
  std::ostringstream commands;
  for (const auto& entry : lumadrift::app::command_table()) write_command(commands, entry, records);
  for (const auto& entry : lumadrift::app::extra_commands()) write_command(commands, entry, records);

  std::ostringstream events;
  for (const auto& event : lumadrift::app::core_events()) {
    events << "  " << property(event.name) << ": " << described(event.payload, records) << ";\n";
  }

  // Adding a record adds the records its fields name, so the set is complete here.
  std::ostringstream types;
  const auto all = records.all();
  for (const auto& [name, schema] : all) write_record(types, *schema, records);
  for (const auto& [name, named] : records.unions()) write_union(types, named);

  std::ostringstream out;
  out << "// Generated by tools/contract_gen.cpp from the command table (app/src/commands/command_table.cpp),\n"
         "// the record field tables (app/src/models), the core's events (app/src/events/event_emitter.cpp) and the\n"
         "// fixed values the core and the page share.\n"
         "// Do not edit: the build writes it again, and a test fails while this copy is stale.\n\n"
      << "/** Title of the translator's scratch conversations: the conversation list never shows them. */\n"
      << "export const TRANSLATION_SCRATCH_TITLE = " << nlohmann::json(lumadrift::app::kTranslationScratchTitle).dump()
      << ";\n\n"
      << setting_defaults() << types.str() << "/** Every command of the core: its argument object and its answer. */\n"
      << "export interface Commands {\n"
      << commands.str() << "}\n\n"
      << "/** Every event the core raises in the page, with its payload. */\n"
      << "export interface Events {\n"
      << events.str() << "}\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: contract_gen <output.ts>\n";
    return 2;
  }
  try {
    const std::string text = generate();
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
      std::cerr << "contract_gen: cannot write " << argv[1] << "\n";
      return 1;
    }
  } catch (const Failure& failure) {
    std::cerr << "contract_gen: " << failure.message << "\n";
    return 1;
  }
  return 0;
}

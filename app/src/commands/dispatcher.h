#pragma once
// The command dispatcher: the shell hands it every application command the page invokes. It finds
// the command by its exact name in the command table, reads and checks the arguments the command
// declares, runs it (asynchronous commands as a task on the shared runtime, the few synchronous
// ones in one ordered lane per command, each lane a task of the same runtime while it has work, so
// the window never waits and a slow one holds up only itself) and answers the page exactly once:
// the command's JSON result, or its error text (a structured object for the two commands that have
// one).

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/models/args.h"
#include "app/src/models/record.h"
#include "platform/base/error.h"
#include "platform/base/text_parts.h"
#include "platform/shell/app.h"

namespace lumadrift::app {

struct AppState;

enum class CommandMode { Sync, Async };

// How one declared parameter is obtained: injected by the shell or read from the argument object.
enum class ParamKind {
  State,
  App,
  ElicitationBroker,
  AskUserBroker,
  Text,
  Bool,
  Int,
  Json,
  TextList,
  TextMap,
  Record,
  RecordList
};

// The field table of record type R, as a plain function pointer a parameter can hold.
template <models::Record R>
const models::RecordSchema& schema_of() {
  return record_schema(static_cast<const R*>(nullptr));
}

struct ParamSpec {
  std::string_view key;  // the argument key, or the injected field's name
  ParamKind kind;
  bool optional = false;
  std::string_view record;  // Record / RecordList: the record's name
  // Record / RecordList: the record's field table (the page's contract types the argument by it).
  const models::RecordSchema& (*schema)() = nullptr;
};

class CommandCall;
using CommandHandler = nlohmann::json (*)(CommandCall&);

// The JSON type of a value, for the page's generated contract (models::ValueType<T>::describe).
using DescribeValueType = void (*)(models::ValueTypeText& out);

struct CommandEntry {
  // Every command declares its answer, so the page's contract types every result.
  CommandEntry(std::string_view name, CommandMode mode, std::vector<ParamSpec> params, CommandHandler handler,
               DescribeValueType result)
      : name(name), mode(mode), params(std::move(params)), handler(handler), result(result) {}

  std::string_view name;
  CommandMode mode;
  std::vector<ParamSpec> params;  // in the order they are read; the injected objects first
  CommandHandler handler;
  DescribeValueType result;  // the JSON type of the answer
};

// A rejection whose value is a JSON object instead of a text ({"code", "message"} of unlock_sync,
// {"kind", "message"} of prepare_svg_figure).
class StructuredCommandError : public Error {
 public:
  explicit StructuredCommandError(nlohmann::json value)
      : Error(value.value("message", std::string("command failed"))), value_(std::move(value)) {}
  const nlohmann::json& value() const { return value_; }

 private:
  nlohmann::json value_;
};

// What a command's handler sees: its name, its arguments and the injected objects.
class CommandCall {
 public:
  CommandCall(const CommandEntry& entry, shell::AppHandle app, std::shared_ptr<const nlohmann::json> args,
              std::string webview_label);

  std::string_view command() const { return entry_->name; }
  const nlohmann::json& args() const { return *args_; }
  const shell::AppHandle& app() const { return app_; }
  const std::string& webview_label() const { return webview_label_; }

  // A data parameter, read with the record framework's codecs; T = std::optional<U> for an optional
  // key (missing or null = absent). Failures carry the invalid-args text.
  template <typename T>
  T arg(std::string_view key) const {
    return models::read_arg<T>(*args_, entry_->name, key);
  }

  // The injected AppState; fails with the state-not-managed text before the setup hook handed it over.
  AppState& state() const;
  // Any managed object, injected under `field`.
  template <typename T>
  std::shared_ptr<T> managed(std::string_view field) const {
    auto value = app_.try_state<T>();
    if (!value) fail_not_managed(field);
    return value;
  }

  [[noreturn]] void fail_not_managed(std::string_view field) const;

  // Where a handler may write its answer as JSON text instead of returning a value (it then
  // returns null): a listing of every conversation reaches the page without a value tree of it or
  // a copy of the whole text. The parts make exactly one JSON value.
  TextParts& answer_text() { return answer_text_; }
  bool wrote_answer_text() const { return !answer_text_.empty(); }
  // The written answer for the responder; empty when none was written.
  TextParts take_answer_text() { return std::move(answer_text_); }
  // Where a handler whose answer is a long array may send its first elements ahead, as the JSON text
  // of an array, while it writes the others; the answer is then the array of the rest. Empty unless
  // the caller's page joins such pieces.
  const std::function<void(TextParts)>& answer_part_sink() const { return answer_part_sink_; }
  void set_answer_part_sink(std::function<void(TextParts)> sink) { answer_part_sink_ = std::move(sink); }

 private:
  const CommandEntry* entry_;
  shell::AppHandle app_;
  std::shared_ptr<const nlohmann::json> args_;
  std::string webview_label_;
  mutable std::shared_ptr<AppState> state_;
  TextParts answer_text_;
  std::function<void(TextParts)> answer_part_sink_;
};

// The commands of the page in their fixed order.
std::span<const CommandEntry> command_table();
// Commands offered beside the table (get_all_settings).
std::span<const CommandEntry> extra_commands();
// Exact, byte-wise match over both; nullptr for an unknown name.
const CommandEntry* find_command(std::string_view name);
// The declared parameters of a command.
std::span<const ParamSpec> command_params(const CommandEntry& entry);

// Commands that answer a question of the core; accepted only from the main window's page.
bool main_window_only(std::string_view name);

// Reads and checks every declared parameter in order (throws the first failure), runs the handler
// and returns its result (an answer the handler wrote as text is read back into a value). Tests
// call it directly.
nlohmann::json run_command(const CommandEntry& entry, CommandCall& call);

// The invoke handler given to the shell.
void dispatch(shell::AppHandle& app, shell::Invocation invocation);
// The part of `dispatch` after the name was found: the window check, then the handler on its lane
// (synchronous) or as a task (asynchronous). Tests run entries of their own through it.
void dispatch_entry(const CommandEntry& entry, shell::AppHandle& app, shell::Invocation invocation);

}  // namespace lumadrift::app

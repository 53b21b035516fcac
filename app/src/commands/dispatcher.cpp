#include "app/src/commands/dispatcher.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "app/src/agent/ask_user.h"
#include "app/src/mcp/elicitation.h"
#include "app/src/state/app_state.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;

constexpr size_t kMinNameLength = 8;
constexpr size_t kMaxNameLength = 36;

// Runs the synchronous commands off the window's thread, on the runtime's worker pool: each command
// has a lane of its own, so one command's answers keep their invocation order, while a slow one (a
// keychain check, an SVG preparation) holds up only its own later calls, never the other commands.
// A lane with work holds one task of the pool, which runs its calls one after another until the
// lane is empty; the pool grows with the lanes that have work, so no lane waits for another.
class SyncCommandLanes {
 public:
  void post(const CommandEntry* lane, std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      Lane& l = lanes_[lane];
      l.queue.push_back(std::move(work));
      if (l.running) return;
      l.running = true;
    }
    try {
      runtime::spawn([this, lane] { drain(lane); }).detach();
    } catch (...) {
      // No task could start: the lane's calls are dropped, and their responders reject them.
      std::deque<std::function<void()>> dropped;
      std::lock_guard lock(mutex_);
      Lane& l = lanes_[lane];
      dropped.swap(l.queue);
      l.running = false;
    }
  }

 private:
  struct Lane {
    std::deque<std::function<void()>> queue;
    bool running = false;  // a task is draining it: no second one may start
  };

  void drain(const CommandEntry* lane) {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        Lane& l = lanes_[lane];
        if (l.queue.empty()) {
          l.running = false;
          return;
        }
        work = std::move(l.queue.front());
        l.queue.pop_front();
      }
      try {
        work();
      } catch (...) {
        // `answer` replies to every failure itself; nothing may end the lane.
      }
    }
  }

  std::mutex mutex_;
  std::unordered_map<const CommandEntry*, Lane> lanes_;
};

SyncCommandLanes& sync_lanes() {
  // Lives for the whole process; its threads may be inside a command when the process exits.
  static SyncCommandLanes* const lanes = new SyncCommandLanes();
  return *lanes;
}

// Runs the asynchronous commands on the task pool, a quarter of its threads at most for any one
// command: a burst of one command (a thousand page loads sent at once) queues in its own lane, and
// the window's other commands (a keystroke's, a scroll's) still find threads free instead of waiting
// behind it in the pool's queue. Calls of one command beyond its share wait their turn in order; the
// task that ran one call takes the next of its lane.
class AsyncCommandLanes {
 public:
  void post(const CommandEntry* lane, std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      Lane& l = lanes_[lane];
      if (l.running >= kShare) {
        l.queue.push_back(std::move(work));
        return;
      }
      ++l.running;
    }
    try {
      runtime::spawn([this, lane, work = std::move(work)]() mutable { drain(lane, std::move(work)); }).detach();
    } catch (...) {
      // No task could start: the call is dropped, and its responder rejects it.
      std::lock_guard lock(mutex_);
      --lanes_[lane].running;
    }
  }

 private:
  static inline const size_t kShare = std::max<size_t>(1, runtime::default_max_workers() / 4);

  struct Lane {
    std::deque<std::function<void()>> queue;
    size_t running = 0;  // tasks of the pool running this lane's calls
  };

  void drain(const CommandEntry* lane, std::function<void()> work) {
    for (;;) {
      try {
        work();
      } catch (...) {
        // `answer` replies to every failure itself; nothing may end the lane.
      }
      work = nullptr;  // the call's captures (its responder) go with its end, not with the next call's
      std::lock_guard lock(mutex_);
      Lane& l = lanes_[lane];
      if (l.queue.empty()) {
        --l.running;
        return;
      }
      work = std::move(l.queue.front());
      l.queue.pop_front();
    }
  }

  std::mutex mutex_;
  std::unordered_map<const CommandEntry*, Lane> lanes_;
};

AsyncCommandLanes& async_lanes() {
  // Lives for the whole process, as the synchronous lanes do.
  static AsyncCommandLanes* const lanes = new AsyncCommandLanes();
  return *lanes;
}

void check_data_param(const CommandCall& call, const ParamSpec& p) {
  const json& args = call.args();
  const json* value = models::find_arg(args, p.key);
  if (value == nullptr) {
    if (p.optional) return;
    models::fail_missing_arg(call.command(), p.key);
  }
  if (p.optional && value->is_null()) return;
  switch (p.kind) {
    case ParamKind::Text: (void)call.arg<std::string>(p.key); break;
    case ParamKind::Bool: (void)call.arg<bool>(p.key); break;
    case ParamKind::Int: (void)call.arg<int64_t>(p.key); break;
    case ParamKind::TextList: (void)call.arg<std::vector<std::string>>(p.key); break;
    case ParamKind::TextMap: (void)call.arg<std::map<std::string, std::string>>(p.key); break;
    case ParamKind::Json: break;
    case ParamKind::Record:
    case ParamKind::RecordList: {
      // The record's own fields are checked by the command when it reads the record.
      const std::string expected = fmt::format("struct {}", p.record);
      try {
        const models::JsonNode node = models::node_from_json(*value);
        if (p.kind == ParamKind::Record) {
          if (node.kind != models::JsonNode::Kind::Object && node.kind != models::JsonNode::Kind::Array)
            models::fail_invalid_type(node, expected);
        } else {
          if (node.kind != models::JsonNode::Kind::Array) models::fail_not_sequence(node);
          for (const auto& item : node.items) {
            if (item.kind != models::JsonNode::Kind::Object && item.kind != models::JsonNode::Kind::Array)
              models::fail_invalid_type(item, expected);
          }
        }
      } catch (const models::RecordError& e) {
        models::fail_invalid_arg(call.command(), p.key, e);
      }
      break;
    }
    default: break;
  }
}

// The parameter checks, then the handler.
json run_checked(const CommandEntry& entry, CommandCall& call) {
  for (const ParamSpec& p : command_params(entry)) {
    switch (p.kind) {
      case ParamKind::State: (void)call.state(); break;
      case ParamKind::App: break;
      case ParamKind::ElicitationBroker: (void)call.managed<ElicitationBroker>(p.key); break;
      case ParamKind::AskUserBroker: (void)call.managed<AskUserBroker>(p.key); break;
      default: check_data_param(call, p);
    }
  }
  return entry.handler(call);
}

void answer(const shell::Responder& responder, const CommandEntry& entry, CommandCall& call) {
  if (responder.takes_parts())
    call.set_answer_part_sink([&responder](const TextParts& part) { responder.send_part(part); });
  try {
    json result = run_checked(entry, call);
    if (call.wrote_answer_text())
      responder.resolve_written(call.take_answer_text());
    else
      responder.resolve(result);
  } catch (const StructuredCommandError& e) {
    responder.reject(e.value());
  } catch (const Error& e) {
    responder.reject(e.message());
  } catch (const std::exception& e) {
    responder.reject(std::string(e.what()));
  }
}

}  // namespace

CommandCall::CommandCall(const CommandEntry& entry, shell::AppHandle app, std::shared_ptr<const json> args,
                         std::string webview_label)
    : entry_(&entry), app_(std::move(app)), args_(std::move(args)), webview_label_(std::move(webview_label)) {
  if (!args_) args_ = std::make_shared<const json>(json::object());
}

AppState& CommandCall::state() const {
  if (!state_) state_ = managed<AppState>("state");
  return *state_;
}

void CommandCall::fail_not_managed(std::string_view field) const {
  throw Error::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      entry_->name);
}

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  static const auto* const index = [] {
    auto* map = new std::unordered_map<std::string_view, const CommandEntry*>();
    for (const auto& e : command_table()) {
      if (!map->emplace(e.name, &e).second) throw Error::format("command {} is registered twice", e.name);
    }
    for (const auto& e : extra_commands()) {
      if (!map->emplace(e.name, &e).second) throw Error::format("command {} is registered twice", e.name);
    }
    return map;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

bool main_window_only(std::string_view name) {
  return name == "resolve_permission" || name == "resolve_ask_user" || name == "resolve_mcp_elicitation" ||
         name == "auto_review_run_anyway" || name == "set_bash_environment";
}

json run_command(const CommandEntry& entry, CommandCall& call) {
  json result = run_checked(entry, call);
  if (!call.wrote_answer_text()) return result;
  return json::parse(call.take_answer_text().joined());
}

void dispatch(shell::AppHandle& app, shell::Invocation invocation) {
  const CommandEntry* entry = find_command(invocation.command);
  if (entry == nullptr) {
    invocation.responder.reject(fmt::format("Command {} not found", invocation.command));
    return;
  }
  dispatch_entry(*entry, app, std::move(invocation));
}

void dispatch_entry(const CommandEntry& found, shell::AppHandle& app, shell::Invocation invocation) {
  const CommandEntry* entry = &found;
  if (main_window_only(entry->name) && invocation.webview_label != "main") {
    invocation.responder.reject(fmt::format("Command {} is only accepted from the main window", entry->name));
    return;
  }
  auto work = [entry, app, args = std::move(invocation.args), label = std::move(invocation.webview_label),
               responder = std::move(invocation.responder)]() mutable {
    CommandCall call(*entry, app, std::move(args), std::move(label));
    answer(responder, *entry, call);
  };
  if (entry->mode == CommandMode::Sync) {
    sync_lanes().post(entry, std::move(work));
  } else {
    async_lanes().post(entry, std::move(work));
  }
}

}  // namespace lumadrift::app

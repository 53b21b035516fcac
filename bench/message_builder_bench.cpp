// The message list of one turn on a 2,000-message branch whose replies made 200 tool calls (with
// thinking steps and a content block before each call): the store reads, the pairing, the pruning
// plan and the current message. Target: under 20 ms of CPU (see bench/core_share.h). Beside it, the
// same branch read as the history that the post-turn compaction estimates after every turn. The
// database lives in the temporary folder.

#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/src/db/conversations.h"
#include "app/src/db/database.h"
#include "app/src/db/messages.h"
#include "app/src/db/steps.h"
#include "app/src/turn/compaction.h"
#include "app/src/turn/message_builder.h"
#include "bench/core_share.h"
#include "bench/remove_at_exit.h"

namespace {

namespace app = lumadrift::app;
namespace db = lumadrift::app::db;
namespace fs = std::filesystem;

struct Branch {
  fs::path folder;
  std::unique_ptr<app::Database> database;
  std::string conversation_id;
  std::string current_id;

  Branch() {
    folder = fs::temp_directory_path() / fmt::format("ld-message-builder-bench-{}", ::getpid());
    fs::create_directories(folder);
    database = std::make_unique<app::Database>(app::Database::open((folder / "data.db").string()));
    app::models::CreateConversationRequest conv;
    conv.title = "bench";
    conversation_id = db::create_conversation(*database, conv).id;
    int calls = 0;
    for (int i = 0; i < 2000; ++i) {
      app::models::CreateMessageRequest req;
      req.conversation_id = conversation_id;
      req.sender_type = i % 2 == 0 ? "user" : "assistant";
      req.content = fmt::format("message {} {}", i, std::string(400, 'x'));
      const auto id = db::create_message(*database, req).id;
      if (i % 2 == 1 && i % 10 == 1 && calls < 200) {
        for (int k = 0; k < 2 && calls < 200; ++k, ++calls) {
          app::models::CreateToolCallRequest call;
          call.call_id = fmt::format("call_{}", k);
          call.message_id = id;
          call.tool_name = k == 0 ? "read" : "web_search";
          call.tool_input = R"({"path":"src/main.cpp"})";
          call.tool_output = std::string(2000, 'o');
          call.display_order = k + 1;
          db::create_tool_call(*database, call);
        }
        db::create_content_block(*database, {id, "Let me check.", 0});
        db::create_thinking_step(*database, id, "thinking about it", std::nullopt, 0);
      }
      current_id = id;
    }
  }
};

Branch& branch() {
  static auto* instance = [] {
    auto* made = new Branch;
    lumadrift::bench::remove_at_exit(made->folder);
    return made;
  }();
  return *instance;
}

void BM_BuildChatMessages(benchmark::State& state) {
  auto& b = branch();
  size_t n = 0;
  lumadrift::bench::CoreShare share(20);
  for (auto _ : state) {
    share.time([&] {
      n = app::chat::build_chat_messages(*b.database,
                                         app::chat::ChatMessagesInput{
                                             .conversation_id = b.conversation_id,
                                             .current_message_id = b.current_id,
                                             .user_text = "next question",
                                             .read_tool_available = true,
                                         })
              .size();
    });
  }
  share.report(state);
  state.counters["messages"] = static_cast<double>(n);
}
BENCHMARK(BM_BuildChatMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompactionHistory(benchmark::State& state) {
  auto& b = branch();
  size_t n = 0;
  for (auto _ : state) n = app::chat::load_history_items(*b.database, b.conversation_id).size();
  state.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_CompactionHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

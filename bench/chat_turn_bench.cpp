// The chat turn's own costs. BM_ChunkToListener: a model paced at 200 (argument 0) or 5,000
// (argument 1) chunks per second streams 1,000 text chunks through the stream driver and the turn's
// chunk callback into the shell's event queue, where a reader thread stands in for the page's
// "chat-stream" listener; reported are the p99 latency from the chunk leaving the model to its
// event leaving the queue, and whether every chunk arrived once and in order. BM_PersistReply:
// storing a reply of 10,000 chunks with reasoning and 20 tool calls once its stream has ended.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/src/agent/agent_streaming.h"
#include "app/src/db/conversations.h"
#include "app/src/db/messages.h"
#include "app/src/turn/reply_persistence.h"
#include "app/src/turn/stream_accumulators.h"
#include "platform/llm/completion_model.h"
#include "platform/shell/bridge/event_bus.h"

namespace {

using namespace lumadrift;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kStreamChunks = 1'000;

// Yields one numbered text chunk per period, each stamped with the moment it left the model.
class PacedModel : public llm::CompletionModel {
 public:
  PacedModel(std::chrono::nanoseconds period, std::vector<Clock::time_point>& sent) : period_(period), sent_(sent) {}
  llm::CompletionStream stream(llm::CompletionRequest, const runtime::CancellationToken&) override {
    struct Source : llm::StreamSource {
      PacedModel* model;
      int i = 0;
      Clock::time_point due = Clock::now();
      std::optional<llm::StreamItem> next_item() {
        if (i == kStreamChunks) {
          ++i;
          llm::CompletionResponse done;
          done.finish_reason = "stop";
          return llm::FinalItem{done};
        }
        if (i > kStreamChunks) return std::nullopt;
        std::this_thread::sleep_until(due);
        due += model->period_;
        model->sent_[static_cast<size_t>(i)] = Clock::now();
        return llm::TextDelta{std::to_string(i++) + " "};
      }
      std::optional<llm::StreamItem> next() override { return next_item(); }
    };
    auto source = std::make_unique<Source>();
    source->model = this;
    return llm::CompletionStream(std::move(source));
  }
  std::string provider_name() const override { return "paced"; }

 private:
  std::chrono::nanoseconds period_;
  std::vector<Clock::time_point>& sent_;
};

void BM_ChunkToListener(benchmark::State& state) {
  const auto period = state.range(0) == 0 ? std::chrono::microseconds(5000) : std::chrono::microseconds(200);
  double p99_us = 0, p99_to_emit_us = 0, p99_emit_to_page_us = 0;
  bool complete_and_ordered = true;
  for (auto _ : state) {
    std::vector<Clock::time_point> sent(kStreamChunks), emitted(kStreamChunks), received(kStreamChunks);
    std::vector<int> order;
    shell::EventBus bus;
    bus.listen("chat-stream", 1);
    // The page side as the shell runs it: an emit that finds the queue empty schedules one drain,
    // which takes every queued event (the shell posts it to the main loop; here a waiting thread).
    std::mutex drain_mutex;
    std::condition_variable drain_wanted;
    bool drain_scheduled = false, done = false;
    std::thread page([&] {
      while (true) {
        bool last_round = false;
        {
          std::unique_lock lock(drain_mutex);
          drain_wanted.wait(lock, [&] { return drain_scheduled || done; });
          drain_scheduled = false;
          last_round = done;
        }
        while (auto batch = bus.take_batch()) {
          const auto now = Clock::now();
          for (const auto& pair : json::parse(*batch)) {
            const int n = std::stoi(pair[1]["payload"]["content"].get<std::string>());
            order.push_back(n);
            if (n >= 0 && n < kStreamChunks) received[static_cast<size_t>(n)] = now;
          }
        }
        if (last_round) return;
      }
    });
    auto acc = std::make_shared<app::StreamAccumulators>();
    app::StreamChunkHandler handler(
        acc,
        [&](std::string_view name, const json& payload) {
          const int n = std::stoi(payload["content"].get<std::string>());
          if (n >= 0 && n < kStreamChunks) emitted[static_cast<size_t>(n)] = Clock::now();
          if (bus.emit(name, payload)) {
            std::lock_guard lock(drain_mutex);
            drain_scheduled = true;
            drain_wanted.notify_one();
          }
        },
        "conv", {}, nullptr);
    auto model = std::make_shared<PacedModel>(period, sent);
    app::stream_agent(llm::AgentBuilder(model).build(), llm::user_text("go"), {}, {}, "bench", std::move(handler));
    {
      std::lock_guard lock(drain_mutex);
      done = true;
      drain_wanted.notify_one();
    }
    page.join();

    const auto p99 = [](const std::vector<Clock::time_point>& from, const std::vector<Clock::time_point>& to) {
      std::vector<double> latencies;
      for (size_t i = 0; i < from.size(); ++i)
        latencies.push_back(std::chrono::duration<double, std::micro>(to[i] - from[i]).count());
      std::sort(latencies.begin(), latencies.end());
      return latencies[latencies.size() * 99 / 100];
    };
    p99_us = p99(sent, received);
    // Where it goes: the driver and the chunk callback up to the emit, then the queue and the reader.
    p99_to_emit_us = p99(sent, emitted);
    p99_emit_to_page_us = p99(emitted, received);
    std::vector<int> expected(kStreamChunks);
    for (int i = 0; i < kStreamChunks; ++i) expected[static_cast<size_t>(i)] = i;
    complete_and_ordered = complete_and_ordered && order == expected;
  }
  state.counters["p99_us"] = p99_us;
  state.counters["p99_to_emit_us"] = p99_to_emit_us;
  state.counters["p99_emit_to_page_us"] = p99_emit_to_page_us;
  state.counters["complete_and_ordered"] = complete_and_ordered ? 1 : 0;
}
BENCHMARK(BM_ChunkToListener)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PersistReply(benchmark::State& state) {
  char tmpl[] = "/tmp/lumadrift-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  app::AppState app_state;
  app_state.db = std::make_shared<app::Database>(app::Database::open((dir / "data.db").string()));
  const app::AppDirs dirs{[dir] { return dir / "data"; }, [dir] { return dir / "cache"; }};
  const std::string conversation = app::db::create_conversation(*app_state.db, {std::nullopt, "bench"}).id;
  const auto user = app::db::create_message(*app_state.db, {conversation, {}, "user", {}, "go", {}});

  for (auto _ : state) {
    state.PauseTiming();
    // 10,000 chunks: reasoning and text between 20 tool calls, as the callback leaves them.
    app::StreamAccumulators acc;
    app::StreamChunkHandler handler(
        std::shared_ptr<app::StreamAccumulators>(&acc, [](auto*) {}), [](std::string_view, const json&) {},
        conversation, {}, nullptr);
    int chunk = 0;
    for (int call = 0; call <= 20; ++call) {
      for (int i = 0; i < 200; ++i, ++chunk)
        handler("thought ", app::StreamChunkType{app::StreamChunkType::Reasoning{}});
      for (int i = 0; i < 276; ++i, ++chunk) handler("word ", app::StreamChunkType{app::StreamChunkType::Text{}});
      if (call < 20) {
        const std::string id = "call-" + std::to_string(call);
        handler("", app::StreamChunkType{app::StreamChunkType::ToolCall{{id, "read", R"({"path":"a.txt"})", {}}}});
        handler("", app::StreamChunkType{app::StreamChunkType::ToolResult{id, std::string(2000, 'x')}});
      }
    }
    app::StreamOutcome outcome{acc.full_content, acc.full_reasoning, std::nullopt, std::nullopt, false, false};
    state.ResumeTiming();
    benchmark::DoNotOptimize(app::store_reply(app_state, dirs, {conversation, user.id, {}, {}, nullptr}, outcome, acc));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PersistReply)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

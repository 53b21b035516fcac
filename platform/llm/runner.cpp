/*
 * Runs an agent over several model calls as one pulled stream. Model items are recorded and passed
 * on as they arrive; when the model's stream ends, the turn is closed, its tool calls run one by
 * one, and their results go back to the model in a new turn. A completed turn without tool calls
 * ends the run with a summary item. The work happens inside next(), so the run advances when the
 * caller pulls.
 */
#include "platform/llm/runner.h"

#include <deque>

#include <fmt/format.h>

#include "platform/base/json.h"

namespace lumadrift::llm {

MultiTurnRunner::MultiTurnRunner(std::shared_ptr<const Agent> agent, Message prompt)
    : agent_(std::move(agent)), prompt_(std::move(prompt)) {}

MultiTurnRunner& MultiTurnRunner::history(std::vector<Message> messages) {
  history_ = std::move(messages);
  return *this;
}

MultiTurnRunner& MultiTurnRunner::max_turns(size_t turns) {
  max_turns_ = turns;
  return *this;
}

namespace {

// What one model call said, gathered while its items pass through.
struct TurnState {
  std::vector<Reasoning> reasoning;  // in order of first appearance
  std::string text;
  std::vector<ToolCall> calls;
  std::vector<Image> images;
  std::optional<CompletionResponse> final;

  // Finds the block by id or appends one. Blocks without an id count as "" and share one entry.
  // The reference points into the vector, so adding another block can invalidate it.
  Reasoning& reasoning_for(const std::string& id) {
    for (auto& r : reasoning) {
      if (r.id.value_or("") == id) return r;
    }
    Reasoning r;
    if (!id.empty()) r.id = id;
    reasoning.push_back(std::move(r));
    return reasoning.back();
  }

  // The reply gets a fixed order of reasoning, text, calls and images, whatever order the items
  // came in, and the text deltas become one Text.
  std::vector<AssistantContent> content() const {
    std::vector<AssistantContent> out;
    for (const auto& r : reasoning) {
      if (!r.content.empty()) out.emplace_back(r);
    }
    if (!text.empty()) out.emplace_back(Text{text});
    for (const auto& c : calls) out.emplace_back(c);
    for (const auto& i : images) out.emplace_back(i);
    return out;
  }
};

// The text a tool receives: the arguments as the model wrote them.
std::string arguments_text(const Json& arguments) {
  // A string is passed as its bare content, since serialising it would add quotes and escapes.
  if (arguments.is_string()) return arguments.get<std::string>();
  return to_compact_json(arguments);
}

class RunnerSource : public StreamSource {
 public:
  RunnerSource(std::shared_ptr<const Agent> agent, std::vector<Message> messages, size_t max_turns,
               runtime::CancellationToken cancel)
      : agent_(std::move(agent)), messages_(std::move(messages)), max_turns_(max_turns), cancel_(std::move(cancel)) {}

  std::optional<StreamItem> next() override {
    while (true) {
      // The order of these checks matters. Queued items go first, so a closing error or summary is
      // still delivered once done_ is set. Pending tools go before the model, so a new turn starts
      // with the whole set of results in messages_.
      if (!queue_.empty()) {
        StreamItem item = std::move(queue_.front());
        queue_.pop_front();
        return item;
      }
      if (done_ || cancel_.is_cancelled()) {
        done_ = true;
        model_stream_.close();
        return std::nullopt;
      }
      if (!pending_calls_.empty()) {
        run_next_tool();
        continue;
      }
      if (!model_stream_.is_open()) start_turn();
      auto item = model_stream_.next();
      if (!item) {
        end_turn();
        continue;
      }
      observe(*item);
      return item;
    }
  }

 private:
  void start_turn() {
    ++turns_started_;
    turn_ = TurnState{};
    model_stream_ = agent_->model->stream(agent_->request(messages_), cancel_);
  }

  void observe(const StreamItem& item) {
    if (auto* delta = std::get_if<TextDelta>(&item)) {
      turn_.text += delta->text;
    } else if (auto* call = std::get_if<ToolCallItem>(&item)) {
      turn_.calls.push_back(call->call);
    } else if (auto* block = std::get_if<ReasoningItem>(&item)) {
      // A whole block replaces what deltas with the same id had built up, so its text is not kept
      // twice.
      turn_.reasoning_for(block->reasoning.id.value_or("")) = block->reasoning;
    } else if (auto* rdelta = std::get_if<ReasoningDelta>(&item)) {
      if (rdelta->delta.empty()) return;
      Reasoning& r = turn_.reasoning_for(rdelta->id);
      if (r.content.empty() || r.content.back().kind != ReasoningPart::Kind::Text) {
        r.content.push_back(ReasoningPart{ReasoningPart::Kind::Text, "", std::nullopt});
      }
      r.content.back().text += rdelta->delta;
    } else if (auto* image = std::get_if<ImageItem>(&item)) {
      turn_.images.push_back(image->image);
    } else if (auto* final = std::get_if<FinalItem>(&item)) {
      turn_.final = final->response;
    }
  }

  void end_turn() {
    model_stream_.close();
    CompletionResponse response;
    bool completed = turn_.final.has_value();
    if (completed) response = *turn_.final;
    response.content = turn_.content();
    if (response.finish_reason.empty()) response.finish_reason = turn_.calls.empty() ? "stop" : "tool_calls";
    for (const auto& hook : agent_->hooks) hook->on_turn_end(response);

    if (!response.content.empty()) {
      AssistantMessage reply{std::nullopt, response.content};
      // messages_ is what the next turn sends, history and prompt included; added_ holds just what
      // this run produced, for the summary.
      messages_.emplace_back(reply);
      added_.emplace_back(std::move(reply));
    }
    summary_.turns.push_back(TurnSummary{response.finish_reason, response.usage});
    summary_.usage += response.usage;

    // A model call that broke off without its final item (its error was already yielded) ends
    // the run: no tool of a half-received answer is run.
    if (!completed) {
      done_ = true;
      return;
    }
    if (!turn_.calls.empty()) {
      // With max_turns_ 1, a first answer that asks for a tool finds turns_started_ at 1, so the
      // run ends with the error and the tool is not run. A limit of 0 acts the same, because the
      // first turn starts before this test.
      if (turns_started_ >= max_turns_) {
        queue_.emplace_back(ErrorItem{fmt::format("MaxTurnError: (reached max turn limit: {})", max_turns_)});
        done_ = true;
        return;
      }
      pending_calls_.assign(turn_.calls.begin(), turn_.calls.end());
      results_.clear();
      return;
    }
    summary_.content = response.content;
    summary_.messages = added_;
    queue_.emplace_back(std::move(summary_));
    done_ = true;
  }

  void run_next_tool() {
    ToolCall call = std::move(pending_calls_.front());
    pending_calls_.pop_front();
    std::string output = execute(call, arguments_text(call.arguments));
    // Output of a cancelled call is dropped: it reaches neither the result hooks nor the history.
    if (cancel_.is_cancelled()) {
      done_ = true;
      return;
    }
    std::vector<ToolResultContent> content{Text{std::move(output)}};
    // Runs before the result is copied, so a hook's rewrite reaches both the yielded item and the
    // model.
    for (const auto& hook : agent_->hooks) hook->on_tool_result(call, content);
    ToolResult result{call.id, call.call_id, call.name, std::move(content)};
    results_.push_back(result);
    queue_.emplace_back(ToolResultItem{std::move(result)});
    // The turn's results are held back until the last call is done, then go to the model as one
    // user message in call order.
    if (pending_calls_.empty()) {
      UserMessage message;
      for (auto& r : results_) message.content.emplace_back(std::move(r));
      results_.clear();
      messages_.emplace_back(message);
      added_.emplace_back(std::move(message));
    }
  }

  // The arguments are read once, by the tool they are for; the hooks and the tool see that reading.
  std::string execute(const ToolCall& call, std::string arguments) {
    const ToolHandle* tool = agent_->find_tool(call.name);
    const ToolInput input = tool ? (*tool)->read(std::move(arguments)) : read_tool_input(std::move(arguments));
    // Hooks are asked in order, for unknown tools too. The first denial ends the questions, and
    // its reason stands in for the tool's output.
    for (const auto& hook : agent_->hooks) {
      ToolCallDecision decision = hook->before_tool_call(call, input, cancel_);
      if (!decision.allowed) return decision.reason;
      if (cancel_.is_cancelled()) return {};
    }
    if (!tool) return fmt::format("Tool not found: {}", call.name);
    try {
      // A reading error waits until the hooks have been asked, then is rethrown inside the try. It
      // becomes output text like a failure of the call itself, so the model can read it and the
      // run goes on.
      if (input.error) std::rethrow_exception(input.error);
      return (*tool)->call(input, cancel_);
    } catch (const ToolError& e) {
      return e.message();
    } catch (const Error& e) {
      return fmt::format("Tool call failed: {}", e.chain());
    } catch (const std::exception& e) {
      return fmt::format("Tool call failed: {}", e.what());
    }
  }

  std::shared_ptr<const Agent> agent_;
  std::vector<Message> messages_;
  size_t max_turns_;
  runtime::CancellationToken cancel_;

  CompletionStream model_stream_;
  TurnState turn_;
  size_t turns_started_ = 0;
  std::deque<ToolCall> pending_calls_;
  std::vector<ToolResult> results_;
  std::deque<StreamItem> queue_;
  std::vector<Message> added_;
  FinalResponse summary_;
  bool done_ = false;
};

}  // namespace

CompletionStream MultiTurnRunner::stream(const runtime::CancellationToken& cancel) {
  // History, prompt and agent are moved out, so a runner is good for one stream. The prompt goes
  // last, where a request expects the message to answer. The model is first called when the stream
  // is pulled.
  std::vector<Message> messages = std::move(history_);
  messages.push_back(std::move(prompt_));
  return CompletionStream(std::make_unique<RunnerSource>(std::move(agent_), std::move(messages), max_turns_, cancel));
}

}  // namespace lumadrift::llm

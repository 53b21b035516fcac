#pragma once
// A loopback HTTP peer for wire-client tests: records every request and answers with scripted
// replies, streamed piece by piece, optionally dropping the connection or stalling mid-body.
// Header-only so that any test binary that links ld_http_testing can use it.

#include <strings.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/testing/loopback_server.h"

namespace lumadrift::llm::testing {

struct FakeReply {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::string> pieces;  // body pieces, sent one at a time
  bool drop = false;                // close the connection after the pieces instead of ending
  bool stall = false;               // after the pieces, send nothing until the server stops
  std::vector<std::pair<std::string, std::string>> headers;

  static FakeReply json(int status, const nlohmann::json& body) {
    return FakeReply{status, "application/json", {body.dump()}, false, false, {}};
  }
};

struct RecordedRequest {
  std::string path;
  std::string query;
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return {};
  }
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

inline std::string sse(const nlohmann::json& data, const std::string& event = "") {
  std::string out;
  if (!event.empty()) out += "event: " + event + "\n";
  return out + "data: " + data.dump() + "\n\n";
}
inline std::string sse_raw(const std::string& data) { return "data: " + data + "\n\n"; }

// One chunk of a chat-completions stream, as the OpenAI-compatible services send it.
inline std::string completion_chunk(const nlohmann::json& delta, const nlohmann::json& finish = nullptr) {
  return sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}});
}

// A streamed chat-completions reply that answers `text` and stops.
inline FakeReply streamed_text(const std::string& text) {
  return FakeReply{200,
                   "text/event-stream",
                   {completion_chunk({{"content", text}}), completion_chunk(nlohmann::json::object(), "stop"),
                    "data: [DONE]\n\n"},
                   false,
                   false,
                   {}};
}

// A streamed chat-completions reply that calls one tool with `args`.
inline FakeReply streamed_tool_call(const std::string& id, const std::string& name, const nlohmann::json& args) {
  const nlohmann::json call = {
      {"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
  return FakeReply{200,
                   "text/event-stream",
                   {completion_chunk({{"tool_calls", nlohmann::json::array({call})}}),
                    completion_chunk(nlohmann::json::object(), "tool_calls"), "data: [DONE]\n\n"},
                   false,
                   false,
                   {}};
}

class FakeProvider {
 public:
  FakeProvider() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      FakeReply reply;
      {
        std::lock_guard lock(mutex_);
        RecordedRequest recorded{req.path, {}, {}, req.body};
        for (const auto& [k, v] : req.params) recorded.query += (recorded.query.empty() ? "" : "&") + k + "=" + v;
        for (const auto& [k, v] : req.headers) recorded.headers.emplace(k, v);
        requests_.push_back(std::move(recorded));
        if (!replies_.empty()) {
          reply = replies_.front();
          if (replies_.size() > 1) replies_.pop_front();
        }
      }
      res.status = reply.status;
      for (const auto& [k, v] : reply.headers) res.set_header(k, v);
      if (reply.pieces.size() <= 1 && !reply.drop && !reply.stall) {
        res.set_content(reply.pieces.empty() ? std::string() : reply.pieces[0], reply.content_type);
        return;
      }
      auto stopping = server_.stopping();
      res.set_chunked_content_provider(reply.content_type,
                                       [reply, stopping, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                         if (sent < reply.pieces.size()) {
                                           const std::string& piece = reply.pieces[sent++];
                                           sink.write(piece.data(), piece.size());
                                           return true;
                                         }
                                         if (reply.drop) return false;
                                         if (reply.stall) stopping.wait_for(std::chrono::seconds(30));
                                         sink.done();
                                         return true;
                                       });
    };
    server_.server().Post(".*", handler);
    server_.server().Get(".*", handler);
    server_.start();
  }

  // The server's threads use the scripted replies and the record: stop them before those go, or a
  // request that arrives while the peer is torn down (a background check still connecting) reads
  // freed memory.
  ~FakeProvider() { server_.stop(); }
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  void reply(FakeReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  std::string url(const std::string& path = "") const { return server_.url(path); }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  RecordedRequest last() const {
    std::lock_guard lock(mutex_);
    return requests_.back();
  }
  void stop() { server_.stop(); }

 private:
  http::LoopbackServer server_;
  mutable std::mutex mutex_;
  std::deque<FakeReply> replies_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace lumadrift::llm::testing

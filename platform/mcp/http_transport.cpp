/*
 * Carries MCP messages over HTTP: a message goes out as a POST, and what the server sends back, as
 * a JSON body or an event stream, reaches the callbacks given to start(). Requests and the
 * server's own GET stream run on detached tasks that share the state by shared_ptr, so they may
 * outlive the transport object; notifications and responses are posted on the caller's thread. One
 * mutex guards the events, session id, protocol version and in-flight map, and callbacks run
 * without it. close() sets the closed flag before it cancels the running work.
 */
#include "platform/mcp/http_transport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/base/ascii.h"
#include "platform/base/json.h"
#include "platform/base/utf8.h"
#include "platform/http/sse.h"
#include "platform/http/url.h"
#include "platform/log/logger.h"
#include "platform/mcp/inbound.h"
#include "platform/mcp/stdio_transport.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timers.h"

namespace lumadrift::mcp {

using nlohmann::json;

std::string status_text(int status) {
  static const std::pair<int, const char*> phrases[] = {{200, "OK"},
                                                        {201, "Created"},
                                                        {202, "Accepted"},
                                                        {204, "No Content"},
                                                        {301, "Moved Permanently"},
                                                        {302, "Found"},
                                                        {304, "Not Modified"},
                                                        {307, "Temporary Redirect"},
                                                        {308, "Permanent Redirect"},
                                                        {400, "Bad Request"},
                                                        {401, "Unauthorized"},
                                                        {403, "Forbidden"},
                                                        {404, "Not Found"},
                                                        {405, "Method Not Allowed"},
                                                        {406, "Not Acceptable"},
                                                        {408, "Request Timeout"},
                                                        {409, "Conflict"},
                                                        {410, "Gone"},
                                                        {413, "Payload Too Large"},
                                                        {415, "Unsupported Media Type"},
                                                        {422, "Unprocessable Entity"},
                                                        {429, "Too Many Requests"},
                                                        {500, "Internal Server Error"},
                                                        {501, "Not Implemented"},
                                                        {502, "Bad Gateway"},
                                                        {503, "Service Unavailable"},
                                                        {504, "Gateway Timeout"}};
  // A status without a phrase comes out as the bare number: 404 gives "404 Not Found", 418 gives
  // "418".
  for (const auto& [code, phrase] : phrases)
    if (code == status) return fmt::format("{} {}", code, phrase);
  return std::to_string(status);
}

namespace {

// As many as the HTTP client itself follows.
constexpr int kMaxRedirects = 10;

// A body or event longer than the reader takes (the connection itself is fine).
bool over_limit(const http::HttpError& e) {
  // The kind alone is not enough, so the wording decides as well. The phrase has to match the one
  // in the reader's errors; otherwise an oversized answer is handled as a broken connection.
  return e.kind() == http::HttpError::Kind::Body && e.message().find(" is longer than ") != std::string::npos;
}

// The id is required because it ties the error to a request. An object with an error member but no
// id is reported as an HTTP failure instead.
bool is_json_rpc_error(const json& body) { return body.is_object() && body.contains("error") && body.contains("id"); }

// Makes a response body short enough to quote in an error: white space at both ends goes, and the
// rest is cut at about 300 bytes without splitting a UTF-8 character. A body of nothing but white
// space gives an empty string.
std::string trimmed_body(const std::string& body) {
  auto begin = body.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  auto end = body.find_last_not_of(" \t\r\n");
  std::string out = body.substr(begin, end - begin + 1);
  out.resize(utf8::floor_char_boundary(out, 300));
  return out;
}

}  // namespace

// The comparisons are case-sensitive, so the caller lowers the host first. An IPv6 literal may
// come with or without its brackets.
bool is_loopback_host(std::string_view host) {
  std::string h(host);
  if (!h.empty() && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "::1" || h.ends_with(".localhost")) return true;
  if (h.rfind("127.", 0) == 0) {
    // Digits and dots only, so that a DNS name which merely starts with "127.", such as
    // 127.example, does not count as loopback.
    return std::all_of(h.begin(), h.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
  }
  return false;
}

std::string redact_url(std::string_view url) {
  // The query and fragment are cut first, so a slash or an @ inside them cannot disturb the search
  // for the authority below.
  std::string_view head = url.substr(0, url.find_first_of("?#"));
  auto scheme_end = head.find("://");
  if (scheme_end == std::string_view::npos) return std::string(head);
  auto authority_start = scheme_end + 3;
  auto path_start = head.find('/', authority_start);
  std::string_view authority =
      head.substr(authority_start,
                  path_start == std::string_view::npos ? std::string_view::npos : path_start - authority_start);
  // The search stays within the authority, so an @ in the path is kept. It takes the last one
  // because what stands before it is user information: user:pw@host/p becomes host/p.
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(head);
  std::string out(head.substr(0, authority_start));
  out += authority.substr(at + 1);
  if (path_start != std::string_view::npos) out += head.substr(path_start);
  return out;
}

// Resolves a Location value against the URL that was just requested. On nullopt, open() does not
// follow the redirect and hands the redirect response itself to its caller.
std::optional<std::string> redirect_target(std::string_view base, std::string_view location) {
  std::string target;
  if (http::parse_url(location)) {
    target = std::string(location);
  } else {
    const auto from = http::parse_url(base);
    if (!from || !from->host || location.empty()) return std::nullopt;
    if (location.starts_with("//")) {
      target = from->scheme + ":" + std::string(location);
    } else if (location.front() == '/') {
      target = from->origin() + std::string(location);
    } else {
      // Replaces the last segment of the base path: from /v1/mcp, the location "events" gives
      // /v1/events. A path without a slash makes rfind return npos, which wraps to 0 after the +
      // 1, and the empty result is replaced by "/".
      std::string path = from->path.substr(0, from->path.rfind('/') + 1);
      target = from->origin() + (path.empty() ? "/" : path) + std::string(location);
    }
  }
  // Checked on the finished URL, so an absolute location with another scheme is refused just like
  // one that was joined into something unparsable.
  const auto parsed = http::parse_url(target);
  if (!parsed || !parsed->host || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  return target;
}

// State shared by the transport and its background tasks. config is not changed after construction
// and is read without the mutex. The mutex is not recursive, and copy_events(), base_headers() and
// whatever uses them lock it themselves, so they must not be called with it held.
struct HttpTransport::Shared {
  HttpTransportConfig config;
  http::Client client;
  runtime::CancellationToken closing;
  std::mutex mutex;
  TransportEvents events;
  std::optional<std::string> session_id;
  std::string protocol_version;
  std::atomic<bool> closed{false};
  std::atomic<bool> close_reported{false};
  std::atomic<bool> mended_noted{false};  // bad UTF-8 is logged once per connection
  // The requests on their way, by id: abandoning one cancels its token, which closes its POST.
  std::map<std::string, runtime::CancellationToken> in_flight;

  Shared(HttpTransportConfig c, http::Client cl) : config(std::move(c)), client(std::move(cl)) {}

  // Copies the callbacks so that they can run with the mutex free; a callback that calls back into
  // send() or abandon() would otherwise block on it.
  TransportEvents copy_events() {
    std::lock_guard lock(mutex);
    return events;
  }

  http::Headers base_headers() {
    http::Headers h = config.headers;
    std::lock_guard lock(mutex);
    if (config.bearer_token) h.emplace_back("Authorization", "Bearer " + *config.bearer_token);
    if (session_id) h.emplace_back("Mcp-Session-Id", *session_id);
    if (!protocol_version.empty()) h.emplace_back("MCP-Protocol-Version", protocol_version);
    return h;
  }

  // Sends `request` and follows its redirects here rather than in the client: one to another origin
  // drops the credential and the configured headers, and opens only connections the redirect policy
  // allows. Credentials never go over plain http to another host.
  http::StreamingResponse open(http::Request request, const runtime::CancellationToken& token) {
    request.follow_redirects = false;
    const auto endpoint = http::parse_url(config.url);
    // If the endpoint does not parse, origin stays empty and a redirect target then counts as
    // foreign.
    const std::string origin = endpoint ? endpoint->origin() : std::string();
    for (int hop = 0;; ++hop) {
      auto response = client.stream(request, token);
      const int status = response.status();
      const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      const auto location = redirect ? response.header("location") : std::nullopt;
      if (!location) return response;
      // hop is the number of redirects already followed: with a limit of 10, hops 0 to 9 are
      // followed and an eleventh redirect throws.
      if (hop >= kMaxRedirects) throw http::HttpError(http::HttpErrorKind::Request, "too many redirects");
      const auto next = redirect_target(request.url, *location);
      if (!next) return response;
      const auto parsed = http::parse_url(*next);
      // The comparison is with the configured endpoint, not with the previous hop. The headers are
      // erased from the request itself, so they stay off even if a later hop leads back to the
      // endpoint's origin.
      if (parsed->origin() != origin) {
        std::erase_if(request.headers, [&](const auto& header) {
          if (http::header_name_equals(header.first, "Authorization")) return true;
          for (const auto& [name, value] : config.headers)
            if (http::header_name_equals(header.first, name)) return true;
          return false;
        });
        if (config.allow_redirect_address) request.allow_address = config.allow_redirect_address;
      }
      LD_LOG_DEBUG("MCP server '{}' redirected to {}", config.server_name, redact_url(*next));
      request.url = *next;
    }
  }

  void take_session_id(const http::StreamingResponse& response) {
    if (auto id = response.header("mcp-session-id")) {
      std::lock_guard lock(mutex);
      // The first id wins: a later response that names another one does not replace it, and
      // close() ends the session under this id.
      if (!session_id) session_id = *id;
    }
  }

  void deliver(const json& message, const std::optional<json>& awaited, bool& answered) {
    auto events = copy_events();
    // Only a result or an error with the awaited id ends the wait. A request of the server's own
    // that happens to use the same id has neither member, so it is passed on without being taken
    // for the answer.
    if (awaited && message.is_object() && message.contains("id") && message["id"] == *awaited &&
        (message.contains("result") || message.contains("error"))) {
      answered = true;
    }
    if (events.on_message) events.on_message(message);
  }

  void deliver_text(std::string_view text, const std::optional<json>& awaited, bool& answered) {
    std::string bad_bytes;
    auto parsed = parse_server_message(text, &bad_bytes);
    if (!parsed) {
      LD_LOG_WARN("MCP server '{}' sent a message that is not JSON: {}", config.server_name, escape_for_log(text, 300));
      return;
    }
    // bad_bytes is tested first, so a message without bad bytes does not use up the single
    // warning.
    if (!bad_bytes.empty() && !mended_noted.exchange(true)) {
      LD_LOG_WARN("MCP server '{}' sent text that is not valid UTF-8 ({}); it is read with replacement characters",
                  config.server_name, bad_bytes);
    }
    if (parsed->is_array()) {
      // A batch is delivered to its end, including the messages that follow the awaited answer.
      for (const auto& m : *parsed) deliver(m, awaited, answered);
    } else {
      deliver(*parsed, awaited, answered);
    }
  }

  // Reads one event stream to its end. Returns false when it broke (so it may be resumed).
  bool read_stream(http::StreamingResponse& response, const std::optional<json>& awaited, bool& answered,
                   std::optional<std::string>& last_event_id, std::chrono::milliseconds& retry,
                   const runtime::CancellationToken& token) {
    http::SseLimits limits;
    limits.max_event_bytes = config.max_message_bytes;
    limits.max_line_bytes = config.max_message_bytes;
    http::SseReader reader(response, limits);
    try {
      while (auto event = reader.next()) {
        // The id and retry are taken before the event is filtered, so an event without usable data
        // still moves the point from which a broken stream is resumed.
        if (event->id) last_event_id = event->id;
        if (event->retry) retry = std::chrono::milliseconds(*event->retry);
        if (event->event != "message" || event->data.empty()) continue;
        deliver_text(event->data, awaited, answered);
        // Stops at the answer instead of waiting for the server to end the stream. Without an
        // awaited id, as in listen(), reading goes on until the stream ends or breaks.
        if (answered && awaited) return true;
      }
      return true;
    } catch (const http::HttpError& e) {
      // Once the transport is closed or the request abandoned, the break is expected, and true
      // keeps it from counting as a broken stream.
      if (closed.load() || token.is_cancelled()) return true;
      if (over_limit(e) && awaited && !answered) {
        // An event over the limit: the answer is refused, the connection carries on.
        release_freed_memory();
        // Marked as answered because the failure is reported right here; otherwise the caller
        // would resume the stream or report a second failure for the same id.
        answered = true;
        auto events = copy_events();
        if (events.on_request_failed) events.on_request_failed(*awaited, answer_too_large(config.max_message_bytes));
        return true;
      }
      LD_LOG_DEBUG("MCP event stream of '{}' broke: {}", config.server_name, e.what());
      return false;
    }
  }

  http::Request make_request(std::string method, const std::optional<std::string>& body) {
    http::Request request;
    request.method = std::move(method);
    request.url = config.url;
    request.headers = base_headers();
    if (body) {
      request.body = *body;
      request.headers.emplace_back("Content-Type", "application/json");
      request.headers.emplace_back("Accept", "application/json, text/event-stream");
    } else {
      request.headers.emplace_back("Accept", "text/event-stream");
    }
    request.max_body_bytes = config.max_message_bytes;
    return request;
  }

  // The stateless revision repeats the method (and the tool, prompt or resource it names) in headers
  // so that intermediaries can route without reading the body.
  void add_routing_headers(http::Request& request, const json& message) {
    {
      // The lock covers the version check alone. It has to be released before anything that locks
      // the mutex again, and the rest touches only the caller's request.
      std::lock_guard lock(mutex);
      if (protocol_version != "2026-07-28") return;
    }
    if (!message.contains("method") || !message["method"].is_string()) return;
    const std::string method = message["method"].get<std::string>();
    request.headers.emplace_back("Mcp-Method", method);
    // A tools/call whose params.name is "search" gets Mcp-Method: tools/call and Mcp-Name: search.
    // Other methods get the method header only.
    const char* field = method == "tools/call" || method == "prompts/get" ? "name"
                        : method == "resources/read"                      ? "uri"
                                                                          : nullptr;
    if (!field || !message.contains("params") || !message["params"].is_object()) return;
    auto it = message["params"].find(field);
    if (it == message["params"].end() || !it->is_string()) return;
    const std::string value = it->get<std::string>();
    // Printable ASCII, 0x20 to 0x7E. A name with a line break or an accented letter cannot stand
    // in the header as it is, so the header is left out and the request still goes, with the name
    // in its body.
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (plain) request.headers.emplace_back("Mcp-Name", value);
  }

  // Resumes a broken stream by GET with Last-Event-ID until the awaited answer came or attempts end.
  bool resume(const std::optional<json>& awaited, bool& answered, std::optional<std::string>& last_event_id,
              std::chrono::milliseconds& retry, const runtime::CancellationToken& token) {
    for (int attempt = 0; attempt < config.max_resume_attempts && !answered; ++attempt) {
      // The wait comes before the first attempt too, since the stream has only just broken. Its
      // length is the server's last retry value, or the configured default if none came.
      if (!runtime::sleep(retry, token)) return false;
      auto request = make_request("GET", std::nullopt);
      if (last_event_id) request.headers.emplace_back("Last-Event-ID", *last_event_id);
      try {
        auto response = open(request, token);
        // A status outside 2xx ends the attempts at once, whereas a connection error below only
        // uses up one of them.
        if (response.status() < 200 || response.status() >= 300) return false;
        // With an awaited id, a stream that ended cleanly is not enough: the loop goes on until
        // the answer has come, starting again from the newest event id.
        if (read_stream(response, awaited, answered, last_event_id, retry, token) && !awaited) return true;
      } catch (const http::HttpError& e) {
        if (closed.load() || token.is_cancelled()) return false;
        LD_LOG_DEBUG("Resuming the MCP event stream of '{}' failed: {}", config.server_name, e.what());
      }
    }
    return answered;
  }

  // POSTs one message. For a request, its answer (or failure) goes to the events; `token` ends it
  // early (the transport closed, or nobody waits for the answer any more).
  void post(const json& message, std::optional<json> id, const std::string& method,
            const runtime::CancellationToken& token) {
    // With the replace handler, invalid UTF-8 in a string is sent as U+FFFD; the default handler
    // would throw out of dump().
    auto request = make_request("POST", message.dump(-1, ' ', false, json::error_handler_t::replace));
    add_routing_headers(request, message);
    // A notification or a response waits for nothing but its acceptance; a server that never
    // answers it (or never finishes the head) costs a bounded time.
    if (!id) request.total_timeout = kNoticeLimit;
    // The one place where a failure takes its route: without an id it is thrown to the caller of
    // send(), who is still waiting on this thread; with an id it goes to on_request_failed. The
    // RequestError thrown here is not an HttpError, so the handler at the end of this method lets
    // it through.
    auto fail = [&](RequestError error) {
      if (!id) throw error;
      auto events = copy_events();
      if (events.on_request_failed) events.on_request_failed(*id, std::move(error));
    };
    try {
      auto response = open(request, token);
      take_session_id(response);
      const int status = response.status();
      if (status >= 400 || status < 200) {
        std::string body;
        // The status is already the failure to report, so a body that cannot be read to its end is
        // treated as empty instead of hiding it.
        try {
          body = response.read_all();
        } catch (const http::HttpError&) {
        }
        auto parsed = try_parse_json(body, DuplicateKeys::KeepLast);
        // A JSON-RPC error in a 4xx body is the server's real answer, so it goes out as a message.
        // If its id is not the awaited one, the request is still open and the code below reports
        // the HTTP failure. 401 and 403 skip this so that the sign-in challenge is handled.
        if (id && status != 401 && status != 403 && status < 500 && parsed && is_json_rpc_error(*parsed)) {
          bool answered = false;
          deliver(*parsed, id, answered);
          if (answered) return;
        }
        // A rejected discovery call is turned into a JSON-RPC error answer, so the caller sees a
        // server that refused the method and not a transport failure. 401, 403 and 5xx remain
        // transport failures.
        if (id && method == "server/discover" && status >= 400 && status < 500 && status != 401 && status != 403) {
          bool answered = false;
          deliver(json{{"jsonrpc", "2.0"},
                       {"id", *id},
                       {"error",
                        {{"code", -32600},
                         {"message", fmt::format("server/discover rejected with HTTP {}: {}", status, body)}}}},
                  id, answered);
          return;
        }
        std::string detail = trimmed_body(body);
        if (status == 401 || status == 403) {
          if (auto challenge = response.header("www-authenticate")) {
            if (config.on_auth_challenge) config.on_auth_challenge(status, *challenge);
            // A refusal for want of scope is a sign-in to ask for, whatever the body says.
            if (challenge->find("insufficient_scope") != std::string::npos &&
                detail.find("insufficient_scope") == std::string::npos) {
              // A body of "denied" becomes "insufficient_scope: denied", and an empty body gives
              // the bare word. The check above keeps the word from appearing twice.
              detail = "insufficient_scope" + (detail.empty() ? std::string() : ": " + detail);
            }
          }
        }
        fail(RequestError::send(fmt::format("HTTP {}: {}", status_text(status), detail)));
        return;
      }
      if (!id) return;  // a notification or response: 202 or any body is fine
      const std::string type = response.header("content-type").value_or("");
      bool answered = false;
      // Searched for, not compared, because the header may carry parameters such as a charset.
      if (type.find("text/event-stream") != std::string::npos) {
        std::optional<std::string> last_event_id;
        std::chrono::milliseconds retry = config.default_retry;
        // A stream that ends without the answer is a disconnection, not a refusal: resume it.
        read_stream(response, id, answered, last_event_id, retry, token);
        // Resuming needs an event id to continue from; without one the request fails at once with
        // the error below.
        if (!answered && last_event_id && !token.is_cancelled()) resume(id, answered, last_event_id, retry, token);
        // Looks at answered again, since resume() may have brought the answer. A closed transport
        // or an abandoned request ends here without a report.
        if (!answered && !closed.load() && !token.is_cancelled()) {
          fail(RequestError::send("the server's event stream ended before the response"));
        }
        return;
      }
      if (status == 202) return;  // the answer comes on the server's own stream
      std::string body;
      try {
        body = response.read_all();
      } catch (const http::HttpError& e) {
        // Only an oversized body gets its own error. Anything else goes on to the outer handler,
        // which tells closing, abandoning and real failures apart.
        if (!over_limit(e) || token.is_cancelled()) throw;
        release_freed_memory();
        fail(answer_too_large(config.max_message_bytes));
        return;
      }
      deliver_text(body, id, answered);
      if (body.size() > (size_t{1} << 20)) {
        // Swapping with an empty string gives up the buffer, which clear() may keep, so that the
        // release on the next line has something to return. This is done only for bodies above 1
        // MiB (1,048,576 bytes).
        std::string().swap(body);
        release_freed_memory();
      }
      if (!answered)
        fail(RequestError::send(fmt::format("HTTP {}: the response did not answer the request", status_text(status))));
    } catch (const http::HttpError& e) {
      // Tested before the token, because closing cancels the request's token as well. In the other
      // order, a request cut off by close() would look abandoned and its caller would hear
      // nothing.
      if (closed.load() && id) {
        fail(RequestError::closed());
        return;
      }
      if (token.is_cancelled() && id) return;  // abandoned: nobody waits for this answer
      fail(RequestError::send(e.what()));
    }
  }

  // The server's own stream (GET), kept open and resumed until the transport closes.
  void listen() {
    std::optional<std::string> last_event_id;
    std::chrono::milliseconds retry = config.default_retry;
    int failures = 0;
    // The limit is on attempts in a row that bring no new event id, not on the number of
    // reconnects over the stream's life.
    while (!closed.load() && failures < config.max_resume_attempts) {
      auto request = make_request("GET", std::nullopt);
      if (last_event_id) request.headers.emplace_back("Last-Event-ID", *last_event_id);
      try {
        // Nothing else bounds this GET's head: a server that never finishes it would hold the
        // stream's thread until the transport closes. The head's size is bounded by the client.
        runtime::CancellationToken attempt = closing.child();
        // head_in tells the watching task that the response head has arrived. Both tokens are
        // children of closing, so closing the transport ends the request and the watcher together.
        runtime::CancellationToken head_in = closing.child();
        runtime::spawn_blocking([attempt, head_in, limit = config.stream_head_limit] {
          // Once the head is in, the watcher leaves without touching attempt, so the limit does
          // not apply to the open stream that attempt still controls.
          if (!head_in.wait_for(limit)) attempt.cancel();
        }).detach();
        auto response = [&] {
          try {
            auto opened = open(request, attempt);
            head_in.cancel();
            return opened;
          } catch (...) {
            // The watcher is released on failure too; otherwise it would hold its thread until the
            // limit ran out, for each failed attempt.
            head_in.cancel();
            throw;
          }
        }();
        // An error status ends listening for good, without a retry. Requests still work, as they
        // get their answers from their own POSTs.
        if (response.status() == 405 || response.status() >= 400) {
          LD_LOG_DEBUG("MCP server '{}' offers no event stream (HTTP {})", config.server_name, response.status());
          return;
        }
        bool answered = false;
        auto before = last_event_id;
        read_stream(response, std::nullopt, answered, last_event_id, retry, attempt);
        // A changed event id proves progress and resets the count. A stream that ends without one
        // counts as a failure even if it ended cleanly, so a server that keeps closing at once is
        // not asked forever.
        failures = last_event_id != before ? 0 : failures + 1;
      } catch (const http::HttpError& e) {
        if (closed.load()) return;
        ++failures;
        LD_LOG_DEBUG("MCP event stream of '{}' failed: {}", config.server_name, e.what());
      }
      if (!runtime::sleep(retry, closing)) return;
    }
  }
};

HttpTransport::HttpTransport(HttpTransportConfig config, http::Client client) {
  keep_large_blocks_returnable();
  const auto url = http::parse_url(config.url);
  // Checked here, before any request can be made, so a refused configuration never becomes a
  // transport. Plain http with a bearer token is accepted for a loopback host only; without a
  // token this check does not apply.
  if (config.bearer_token && url && url->host && url->scheme == "http") {
    const std::string host = ascii_lower(*url->host);
    if (!is_loopback_host(host)) {
      throw Error(fmt::format("Refusing to send credentials over plain http to {}; use an https endpoint", host));
    }
  }
  shared_ = std::make_shared<Shared>(std::move(config), std::move(client));
}

HttpTransport::~HttpTransport() { close(); }

// Has to come before the first send(): a message or failure that finds no callback is dropped.
void HttpTransport::start(TransportEvents events) {
  std::lock_guard lock(shared_->mutex);
  shared_->events = std::move(events);
}

void HttpTransport::send(const json& message) {
  if (shared_->closed.load()) throw RequestError::closed();
  // A request needs both a method and an id. A notification has no id and a response has no
  // method, so both take the path without an awaited answer.
  const bool is_request = message.contains("method") && message["method"].is_string() && message.contains("id");
  if (!is_request) {
    // Blocks until the server has accepted the message, and throws a RequestError if the send
    // fails.
    shared_->post(message, std::nullopt, "", shared_->closing);
    return;
  }
  auto shared = shared_;
  // The serialized id is the key, so the number 7 and the string "7" stay two separate requests.
  const std::string key = message["id"].dump();
  runtime::CancellationToken token = shared->closing.child();
  {
    std::lock_guard lock(shared->mutex);
    // Entered before the task starts, so abandon() finds the request from the moment send()
    // returns, and the task's own erase cannot come before the insert.
    shared->in_flight[key] = token;
  }
  // The task captures its own copies and the shared state, not this, because the transport object
  // may be gone before the answer arrives.
  runtime::spawn_blocking([shared, message, key, token, id = message["id"],
                           method = message["method"].get<std::string>()] {
    shared->post(message, id, method, token);
    std::lock_guard lock(shared->mutex);
    shared->in_flight.erase(key);
  }).detach();
}

// Stops waiting for an answer. An unknown or already finished id is ignored, and the erase at the
// end of the request's task then finds nothing to remove.
void HttpTransport::abandon(const json& id) {
  std::optional<runtime::CancellationToken> token;
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->in_flight.find(id.dump());
    if (it == shared_->in_flight.end()) return;
    token = it->second;
    shared_->in_flight.erase(it);
  }
  // Cancelled after the lock is released, so that whatever the cancellation sets off can take the
  // mutex.
  token->cancel();
}

void HttpTransport::set_protocol_version(const std::string& version) {
  std::lock_guard lock(shared_->mutex);
  shared_->protocol_version = version;
}

// Call it once the protocol version is settled, because the GET stream sends the version and the
// session id in its headers. A stateless server gets no such stream.
void HttpTransport::started(bool stateless) {
  if (stateless) return;
  auto shared = shared_;
  runtime::spawn_blocking([shared] { shared->listen(); }).detach();
}

std::optional<std::string> HttpTransport::session_id() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->session_id;
}

void HttpTransport::close() {
  // Only the first call does the work, which lets the destructor call close() again after an
  // explicit one. The flag is set before the tokens are cancelled, so a request that wakes up sees
  // the closed transport and reports that.
  if (shared_->closed.exchange(true)) return;
  shared_->closing.cancel();
  auto shared = shared_;
  std::optional<std::string> session;
  {
    std::lock_guard lock(shared->mutex);
    session = shared->session_id;
  }
  if (session) {
    // The DELETE runs on its own task, so close() does not wait for the network. It is sent
    // without the closing token, which is already cancelled by now, and is bounded by its own
    // five-second limit instead.
    runtime::spawn_blocking([shared] {
      http::Request request;
      request.method = "DELETE";
      request.url = shared->config.url;
      request.headers = shared->base_headers();
      request.total_timeout = std::chrono::seconds(5);
      try {
        shared->client.send(request);
      } catch (const std::exception& e) {
        LD_LOG_DEBUG("Ending the MCP session of '{}' failed: {}", shared->config.server_name, e.what());
      }
    }).detach();
  }
  if (!shared->close_reported.exchange(true)) {
    // The callback runs on the thread that called close(), which may be the one destroying the
    // transport, so it must not rely on the object afterwards.
    auto events = shared->copy_events();
    if (events.on_closed) events.on_closed("closed by client");
  }
}

}  // namespace lumadrift::mcp

#pragma once
// StreamingResponse: a response whose head has arrived and whose body is pulled piece by piece.
// The transfer runs on the thread that pulls; nothing happens between pulls. Move-only; dropping it
// mid-body aborts the transfer.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/headers.h"

namespace lumadrift::http {

namespace detail {
class Transfer;
}

class StreamingResponse {
 public:
  explicit StreamingResponse(std::unique_ptr<detail::Transfer> transfer);
  StreamingResponse(StreamingResponse&&) noexcept;
  StreamingResponse& operator=(StreamingResponse&&) noexcept;
  StreamingResponse(const StreamingResponse&) = delete;
  StreamingResponse& operator=(const StreamingResponse&) = delete;
  ~StreamingResponse();

  int status() const;
  // The final response's headers (those of followed redirects and interim 1xx answers are dropped).
  const Headers& headers() const;
  std::optional<std::string> header(std::string_view name) const;

  // The bytes that arrived since the last pull (never empty); nullopt once the body has ended.
  // Throws HttpError when the transfer fails, times out or is cancelled; bytes received before a
  // failure are handed out first.
  std::optional<std::string> next_chunk();
  // The rest of the body; one longer than the request's max_body_bytes throws HttpError (Body).
  std::string read_all();

 private:
  std::unique_ptr<detail::Transfer> transfer_;
};

}  // namespace lumadrift::http

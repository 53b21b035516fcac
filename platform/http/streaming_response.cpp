/*
 * Passes the status, headers and body pieces of a running transfer on to its caller. The body can
 * be read once: by next_chunk(), by read_all(), or by the first and then the second for the rest.
 */
#include "platform/http/streaming_response.h"

#include <fmt/format.h>

#include "platform/http/errors.h"
#include "platform/http/transfer.h"

namespace lumadrift::http {

StreamingResponse::StreamingResponse(std::unique_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
StreamingResponse::StreamingResponse(StreamingResponse&&) noexcept = default;
StreamingResponse& StreamingResponse::operator=(StreamingResponse&&) noexcept = default;
// Defined here, where Transfer is a complete type, as unique_ptr needs in order to delete it.
StreamingResponse::~StreamingResponse() = default;

int StreamingResponse::status() const { return transfer_->status(); }

const Headers& StreamingResponse::headers() const { return transfer_->headers(); }

std::optional<std::string> StreamingResponse::header(std::string_view name) const {
  return find_header(transfer_->headers(), name);
}

std::optional<std::string> StreamingResponse::next_chunk() { return transfer_->next_chunk(); }

std::string StreamingResponse::read_all() {
  std::string body;
  const size_t limit = transfer_->max_body_bytes();
  while (auto chunk = transfer_->next_chunk()) {
    // body.size() never exceeds limit, so the subtraction cannot wrap, while adding the two sizes
    // could.
    if (chunk->size() > limit - body.size()) {
      throw HttpError(HttpErrorKind::Body,
                      fmt::format("error reading a body from connection: the body is longer than {} bytes", limit));
    }
    if (body.empty()) {
      body = std::move(*chunk);
    } else {
      body += *chunk;
    }
  }
  return body;
}

}  // namespace lumadrift::http

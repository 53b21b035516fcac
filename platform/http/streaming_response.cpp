#include "platform/http/streaming_response.h"

#include "platform/http/transfer.h"

namespace lumadrift::http {

StreamingResponse::StreamingResponse(std::unique_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
StreamingResponse::StreamingResponse(StreamingResponse&&) noexcept = default;
StreamingResponse& StreamingResponse::operator=(StreamingResponse&&) noexcept = default;
StreamingResponse::~StreamingResponse() = default;

int StreamingResponse::status() const { return transfer_->status(); }

const Headers& StreamingResponse::headers() const { return transfer_->headers(); }

std::optional<std::string> StreamingResponse::header(std::string_view name) const {
  return find_header(transfer_->headers(), name);
}

std::optional<std::string> StreamingResponse::next_chunk() { return transfer_->next_chunk(); }

std::string StreamingResponse::read_all() {
  std::string body;
  while (auto chunk = transfer_->next_chunk()) {
    if (body.empty()) {
      body = std::move(*chunk);
    } else {
      body += *chunk;
    }
  }
  return body;
}

}  // namespace lumadrift::http

#pragma once
// HttpError: a transfer that did not produce a whole response. A response with any status code,
// 4xx and 5xx included, is not an error at this layer; callers read `status`.

#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace lumadrift::http {

enum class HttpErrorKind {
  Connect,    // name resolution, TCP or TLS set-up failed (the message names the host)
  Timeout,    // no byte arrived within the idle time-out, or the total time-out ran out
  Cancelled,  // the caller's cancellation token fired ("request cancelled")
  Body,       // the connection failed while the response body was being read
  Request,    // the request could not be made or was refused before a response head arrived
};

std::string_view to_string(HttpErrorKind kind);

class HttpError : public Error {
 public:
  using Kind = HttpErrorKind;

  HttpError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace lumadrift::http

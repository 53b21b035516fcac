/*
 * Maps each HttpErrorKind to a fixed lower-case name; a value outside the enumerators, possible
 * through a cast, gives "unknown".
 */
#include "platform/http/errors.h"

namespace lumadrift::http {

std::string_view to_string(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::Connect: return "connect";
    case HttpErrorKind::Timeout: return "timeout";
    case HttpErrorKind::Cancelled: return "cancelled";
    case HttpErrorKind::Body: return "body";
    case HttpErrorKind::Request: return "request";
  }
  return "unknown";
}

}  // namespace lumadrift::http

#pragma once
// Error texts of the completion models. Every failure reaches callers as one text that begins with
// the prefix of its kind ("HttpError: ", "JsonError: ", ...); callers strip or show them.

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace lumadrift::llm {

enum class ErrorKind { Http, Json, Url, Request, Response, Provider, ProviderResponse };

std::string_view error_prefix(ErrorKind kind);  // "HttpError: " and so on
std::string error_text(ErrorKind kind, std::string_view detail);

// Thrown by one-shot completions; what() is the prefixed text.
class CompletionError : public Error {
 public:
  CompletionError(ErrorKind kind, std::string_view detail) : Error(error_text(kind, detail)), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// "400 Bad Request" for 400; the number alone for a code without a known phrase.
std::string status_with_reason(int status);

}  // namespace lumadrift::llm

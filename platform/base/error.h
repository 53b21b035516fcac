#pragma once
// The one error type of the program: a message plus the chain of context messages wrapped around it.

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace lumadrift {

class Error : public std::exception {
 public:
  explicit Error(std::string message) { messages_.push_back(std::move(message)); }

  template <typename... Args>
  static Error format(fmt::format_string<Args...> pattern, Args&&... args) {
    return Error(fmt::format(pattern, std::forward<Args>(args)...));
  }

  // Wraps the error in an outer message; the outer message becomes the top one.
  Error& context(std::string outer) & {
    messages_.insert(messages_.begin(), std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && { return std::move(context(std::move(outer))); }

  // The outermost message: what a command shows the user as a rule.
  const std::string& message() const noexcept { return messages_.front(); }
  // The innermost message: the original cause.
  const std::string& root_cause() const noexcept { return messages_.back(); }
  // Outermost first.
  const std::vector<std::string>& messages() const noexcept { return messages_; }
  // "outer: inner: root".
  std::string chain() const;
  // The top message followed by "Caused by:" and the numbered causes, one a line.
  std::string report() const;

  const char* what() const noexcept override { return messages_.front().c_str(); }

 private:
  std::vector<std::string> messages_;
};

// Runs `body`; an Error or std::exception escaping it is re-thrown as an Error with `outer` on top.
template <typename F>
auto with_context(std::string_view outer, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (Error& e) {
    throw std::move(e.context(std::string(outer)));
  } catch (const std::exception& e) {
    throw Error(e.what()).context(std::string(outer));
  }
}

}  // namespace lumadrift

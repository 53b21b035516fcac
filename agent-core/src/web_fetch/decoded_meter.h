#pragma once
// Counts what an HTTP/1.1 response stream becomes once its receiver has undone it: the bytes of
// its body after the transfer coding (chunked) and every content coding (gzip, deflate, br, in
// the order the receiver undoes them). The bytes are only measured, never changed, so a relay
// can pass them on as they came and still stop a response that inflates past a cap: a small
// compressed body can stand for gigabytes. A body without a content coding is not measured: it is
// no larger than what is sent.

#include <cstddef>
#include <memory>
#include <string_view>

namespace lumadrift::agent::web {

class DecodedMeter {
 public:
  explicit DecodedMeter(size_t cap);
  ~DecodedMeter();
  DecodedMeter(const DecodedMeter&) = delete;
  DecodedMeter& operator=(const DecodedMeter&) = delete;

  // The next bytes of the stream as the server sent them. False once the decoded body has passed
  // the cap (and from then on).
  bool feed(std::string_view bytes);
  // The decoded body bytes counted so far (at most a little past the cap).
  size_t decoded() const;
  bool over() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumadrift::agent::web

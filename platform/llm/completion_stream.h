#pragma once
// A pulled stream of items. next() blocks (inside a task) until the next item or the end.

#include <memory>
#include <optional>

#include "platform/llm/stream_item.h"

namespace lumadrift::llm {

class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // The next item, or nullopt at the end. Called on one thread at a time.
  virtual std::optional<StreamItem> next() = 0;
};

class CompletionStream {
 public:
  CompletionStream() = default;
  explicit CompletionStream(std::unique_ptr<StreamSource> source) : source_(std::move(source)) {}

  // nullopt at the end; once ended, stays ended.
  std::optional<StreamItem> next();
  // Releases the source (and with it any open transfer).
  void close() { source_.reset(); }
  bool is_open() const { return source_ != nullptr; }

  // A stream that yields the given items and ends.
  static CompletionStream of(std::vector<StreamItem> items);

 private:
  std::unique_ptr<StreamSource> source_;
};

}  // namespace lumadrift::llm

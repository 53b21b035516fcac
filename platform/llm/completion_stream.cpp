/*
 * Hands out stream items one at a time from a source it owns, with a list-backed source for items
 * known beforehand.
 */
#include "platform/llm/completion_stream.h"

#include <deque>

namespace lumadrift::llm {

std::optional<StreamItem> CompletionStream::next() {
  if (!source_) return std::nullopt;
  auto item = source_->next();
  // Dropping the source at the end frees what it holds, makes is_open() false and ensures that an
  // ended source is not asked again.
  if (!item) source_.reset();
  return item;
}

namespace {
class ListSource : public StreamSource {
 public:
  explicit ListSource(std::vector<StreamItem> items)
      : items_(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())) {}
  std::optional<StreamItem> next() override {
    if (items_.empty()) return std::nullopt;
    StreamItem item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::deque<StreamItem> items_;
};
}  // namespace

CompletionStream CompletionStream::of(std::vector<StreamItem> items) {
  return CompletionStream(std::make_unique<ListSource>(std::move(items)));
}

}  // namespace lumadrift::llm

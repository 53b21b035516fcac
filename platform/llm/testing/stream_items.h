#pragma once
// Reading a whole completion stream in tests, and picking out the items of one kind.

#include <variant>
#include <vector>

#include "platform/llm/completion_stream.h"

namespace lumadrift::llm::testing {

inline std::vector<StreamItem> drain(CompletionStream stream) {
  std::vector<StreamItem> items;
  while (auto item = stream.next()) items.push_back(std::move(*item));
  return items;
}

template <typename T>
std::vector<T> only(const std::vector<StreamItem>& items) {
  std::vector<T> out;
  for (const auto& item : items) {
    if (auto* v = std::get_if<T>(&item)) out.push_back(*v);
  }
  return out;
}

}  // namespace lumadrift::llm::testing

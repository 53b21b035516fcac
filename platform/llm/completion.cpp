/*
 * Adds token counts field by field; total_tokens is summed as reported, not recomputed from the
 * others.
 */
#include "platform/llm/completion.h"

namespace lumadrift::llm {

Usage& Usage::operator+=(const Usage& other) {
  input_tokens += other.input_tokens;
  output_tokens += other.output_tokens;
  total_tokens += other.total_tokens;
  cached_input_tokens += other.cached_input_tokens;
  return *this;
}

}  // namespace lumadrift::llm

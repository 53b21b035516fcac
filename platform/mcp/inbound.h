#pragma once
// Reading the server's messages. A message nested deeper than the JSON limit is read with its
// too-deep values replaced by null, so that one bad item (a tool's schema) costs that item and not
// the whole answer. A message longer than the transport takes is dropped while it streams in; its
// first and last bytes are kept so that the request it answers can be told the answer was refused,
// while the connection carries on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/mcp/errors.h"

namespace lumadrift::mcp {

// One message from its text; nullopt when it is not JSON. Text that is not well-formed UTF-8, or
// whose strings escape half of a surrogate pair, is read with U+FFFD in place of each bad sequence
// (one bad character must not cost the whole answer); `bad_bytes`, when given, is then set to the
// bytes from the first bad sequence on, escaped for the log.
std::optional<nlohmann::json> parse_server_message(std::string_view text, std::string* bad_bytes = nullptr);
// Set by parse_server_message in an "elicitation/create" request's params: the names of the form's
// fields in the order the server wrote them (whatever the server itself put under the key).
inline constexpr const char* kFieldOrderKey = "x-lumadrift-field-order";

// The text with each ill-formed UTF-8 sequence replaced by U+FFFD and each string escape of an
// unpaired surrogate by "\ufffd", and the offset of the first one; nullopt when there is none.
struct MendedText {
  std::string text;
  size_t first_fault = 0;
};
std::optional<MendedText> mend_server_text(std::string_view text);

// The text with every array or object nested deeper than `limit` replaced by null (strings kept as
// they are). Does not check the syntax.
std::string without_deep_values(std::string_view text, size_t limit);

// The bytes of a message over the limit, of which only the beginning and the end are kept.
class OversizedMessage {
 public:
  static constexpr size_t kKept = 4096;

  void add(std::string_view bytes);
  size_t size() const { return size_; }
  // The id of the response, when its beginning or its end names one.
  std::optional<nlohmann::json> response_id() const;

 private:
  std::string head_;
  std::string tail_;
  size_t size_ = 0;
};

// The error of a request whose answer was larger than `limit` bytes.
RequestError answer_too_large(size_t limit);

// Gives the memory of a large message back to the system.
void release_freed_memory();
// Makes the allocator serve every block of a megabyte or more from its own mapping, which goes back
// to the system when it is freed. Otherwise, after the first large block, the allocator serves them
// from the arena of the thread that reads, and the top of a thread's arena stays with the process
// for good: a few large answers grew the program by their size each time. Process-wide; the
// transports call it when they are made, the first call sets it.
void keep_large_blocks_returnable();

}  // namespace lumadrift::mcp

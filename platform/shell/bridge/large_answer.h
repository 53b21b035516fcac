#pragma once
// Large answers into the page's process through shared memory. A script-message reply crosses as a
// JavaScript string that WebKit converts, hashes and copies in both processes (about 200 ms for a
// 17 MB listing on a loaded machine); a custom-scheme response is read 8 KiB per message. So an
// answer above `kLargeAnswerBytes` for a page whose process has the answer receiver loaded (the
// web-process extension in web_extension/) is written into a sealed memory file and sent to the page
// as a user message naming the call it answers.
// The file is made on the thread that answers, so the window's thread only hands it over.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "platform/base/text_parts.h"
#include <string_view>

namespace lumadrift::shell {

// Below this the reply itself is cheaper than a memory file and a second message.
inline constexpr size_t kLargeAnswerBytes = size_t{256} * 1024;
// The user message that carries an answer to the page's process: its parameters are the call's name
// and the byte count, "(st)", with the file as its one descriptor, or the name and the envelope's
// bytes, "(say)", for an answer below kLargeAnswerBytes.
inline constexpr std::string_view kAnswerMessageName = "lumadrift-answer";
// The same for a leading piece of an answer whose value is an array: the JSON text of an array of its
// first elements, which the page keeps until the answer itself brings the rest (see Responder::send_part).
inline constexpr std::string_view kAnswerPartMessageName = "lumadrift-answer-part";
// A batch of events for the page's __deliver; its parameter is the batch's JSON text ("(s)"), and the
// receiver replies once the page has run it.
inline constexpr std::string_view kEventsMessageName = "lumadrift-events";
// The extension's file name in its folder.
inline constexpr std::string_view kAnswerReceiverFile = "liblumadrift-answers.so";

// A read-only, sealed memory file holding `text` followed by one NUL byte; -1 when the system
// refuses one (the caller then replies with the text itself).
int sealed_memory_file(std::string_view text);
// The same for the text that `parts` make in their order, written from where they lie.
int sealed_memory_file(std::span<const std::string_view> parts);
// The same for `head`, the text of `parts` and `tail`.
int sealed_memory_file(std::string_view head, const TextParts& parts, std::string_view tail);

// One answer on its way to the page: the envelope's JSON text, or a sealed memory file holding that
// text and a NUL (a large answer for a page whose process takes them).
class Answer {
 public:
  explicit Answer(std::string envelope) : envelope_(std::move(envelope)) {}
  // Takes the descriptor; `size` is the envelope's byte count, the NUL not counted.
  Answer(int file, size_t size) : file_(file), size_(size) {}
  Answer(Answer&& other) noexcept;
  Answer& operator=(Answer&& other) noexcept;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer();

  bool in_file() const { return file_ >= 0; }
  // A leading piece of the answer rather than the answer: the text of an array, not an envelope.
  bool part() const { return part_; }
  Answer&& as_part() && {
    part_ = true;
    return std::move(*this);
  }
  size_t size() const { return in_file() ? size_ : envelope_.size(); }
  // The file's descriptor for the caller to own; -1 when the answer is text.
  int release_file();
  // The envelope's text, read back from the file when it is in one.
  std::string text() &&;

 private:
  std::string envelope_;
  int file_ = -1;
  size_t size_ = 0;
  bool part_ = false;
};

// The folder holding the receiver beside the program: "<program folder>/web-extension" in a build
// tree, "<prefix>/lib/lumadrift/web-extension" when installed under "<prefix>/bin"; empty when
// neither has the file.
std::string answer_receiver_folder(const std::string& program_folder);

}  // namespace lumadrift::shell

#pragma once
// The output of one shell command: accumulated line by line with a bounded head and tail, streamed
// into a spill file once it outgrows what the model is shown, and turned at the end into the
// command's result record with a model-facing text of at most 20,000 bytes of output.
//
// Memory per command is bounded (head 64 KiB, tail about 8 MiB plus one line); the spill file holds
// at most 12 MiB while streaming, then is completed from the tail. Every cut lands on a UTF-8
// character boundary. Thread rules: one capture belongs to one running command.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent {

struct SpillTarget {
  std::filesystem::path dir;
  // "tool-output" for a conversation's folder; absent for the system temporary folder, whose
  // spill files are temporary (deleted at the end of the turn).
  std::optional<std::string> scheme;

  static SpillTarget temp();
  bool operator==(const SpillTarget&) const = default;
};

struct SpillFile {
  std::filesystem::path path;
  std::string reference;       // "{scheme}://{name}", or the path when the target has no scheme
  uint64_t omitted_bytes = 0;  // missing from the middle because of the streaming cap
  bool temporary = false;
};

struct CommandOutput {
  std::string scan_text;  // what denial detection reads
  std::string text;       // what the model is shown
  std::optional<SpillFile> spill;
  std::optional<std::string> spill_error;
  uint64_t total_bytes = 0;
  bool truncated = false;
  int32_t exit_code = -1;
  bool timed_out = false;
};

namespace bash_output {
inline constexpr size_t kHeadLimit = 65536;
inline constexpr size_t kTailKeep = 4194304;
inline constexpr size_t kTailCutAt = 8388608;
inline constexpr size_t kInlineLimit = 20000;
inline constexpr size_t kShownHead = 5000;
inline constexpr size_t kShownTail = 10000;
inline constexpr size_t kScanTail = 65536;
inline constexpr size_t kSpillCap = 12582912;
inline constexpr size_t kSpillBuffer = 8192;

// "1023 B", "1.5 KB", "3.0 MB".
std::string size_text(uint64_t bytes);
// The notice appended to the model-facing output (empty when nothing was cut).
std::string spill_notice(const CommandOutput& output);
// First UTF-8 character boundary at or after `pos` (the size when none).
size_t boundary_at_or_after(std::string_view text, size_t pos);
// Largest UTF-8 character boundary not beyond `pos`.
size_t boundary_at_or_before(std::string_view text, size_t pos);
}  // namespace bash_output

class OutputCapture {
 public:
  explicit OutputCapture(std::optional<SpillTarget> target) : target_(std::move(target)) {}
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // One output line (normally ending in a line feed), already valid UTF-8.
  void push(std::string_view line);
  // Exit code and time-out flag are left for the session to fill in.
  CommandOutput finish();

 private:
  struct OpenSpill {
    std::filesystem::path path;
    std::string name;
    int fd = -1;
    std::string buffer;
    uint64_t written = 0;
    bool stopped = false;
  };
  void open_spill(std::string_view line, bool line_in_head);
  void write_capped(std::string_view text);
  // Writes the buffered bytes out; false (and an error text) on failure.
  bool flush(std::string& error);
  bool write_raw(std::string_view text, std::string& error);

  std::string head_;
  std::string tail_;
  std::optional<SpillTarget> target_;
  std::optional<OpenSpill> open_;
  std::optional<std::string> spill_error_;
  uint64_t total_bytes_ = 0;
  uint64_t lines_ = 0;
  bool head_full_ = false;
};

}  // namespace lumadrift::agent

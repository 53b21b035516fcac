#include "agent-core/src/tools/bash_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "agent-core/src/files/private_dir.h"
#include "platform/base/ascii.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"
#include "platform/base/uuid.h"
#include "platform/log/logger.h"

namespace lumadrift::agent {

using namespace bash_output;

SpillTarget SpillTarget::temp() { return SpillTarget{std::filesystem::temp_directory_path(), std::nullopt}; }

namespace bash_output {

std::string size_text(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

size_t boundary_at_or_after(std::string_view text, size_t pos) { return utf8::ceil_char_boundary(text, pos); }

size_t boundary_at_or_before(std::string_view text, size_t pos) { return utf8::floor_char_boundary(text, pos); }

std::string spill_notice(const CommandOutput& output) {
  if (!output.truncated) return {};
  if (output.spill && output.spill->omitted_bytes > 0)
    return fmt::format(
        "\n[output ({}) saved to {}, except {} in the middle that exceeded the file cap (marked in the file) -- use "
        "the read tool with offset/limit to view it]",
        size_text(output.total_bytes), output.spill->reference, size_text(output.spill->omitted_bytes));
  if (output.spill)
    return fmt::format("\n[full output ({}) saved to {} -- use the read tool with offset/limit to view it]",
                       size_text(output.total_bytes), output.spill->reference);
  if (output.spill_error)
    return fmt::format(
        "\n[the full output could not be saved ({}); only the lines above are available -- re-run with a filter "
        "such as grep, head, or tail]",
        *output.spill_error);
  return {};
}

}  // namespace bash_output

namespace {

// Lines of a part: its line feeds, plus a last line without one.
uint64_t count_lines(std::string_view s) {
  uint64_t n = static_cast<uint64_t>(std::count(s.begin(), s.end(), '\n'));
  if (!s.empty() && s.back() != '\n') ++n;
  return n;
}

}  // namespace

OutputCapture::~OutputCapture() {
  // A capture dropped without finish (an unwinding failure) leaves no half-written file behind.
  if (open_) {
    ::close(open_->fd);
    std::error_code ignored;
    std::filesystem::remove(open_->path, ignored);
  }
}

void OutputCapture::push(std::string_view line) {
  total_bytes_ += line.size();
  ++lines_;
  bool in_head = false;
  if (!head_full_) {
    if (head_.size() + line.size() > kHeadLimit) {
      head_full_ = true;
    } else {
      head_.append(line);
      in_head = true;
    }
  }
  tail_.append(line);
  if (tail_.size() > kTailCutAt) tail_.erase(0, boundary_at_or_after(tail_, tail_.size() - kTailKeep));

  if (open_) {
    write_capped(line);
  } else if (!spill_error_ && total_bytes_ > kInlineLimit && target_) {
    open_spill(line, in_head);
  }
}

void OutputCapture::open_spill(std::string_view line, bool line_in_head) {
  try {
    create_private_dirs(target_->dir);
    OpenSpill spill;
    spill.name = fmt::format("bash-{}.txt", uuid_v7());
    spill.path = target_->dir / spill.name;
    spill.fd = ::open(spill.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (spill.fd < 0) throw Error(fmt::format("{}: {}", spill.path.string(), std::strerror(errno)));
    spill.buffer.reserve(kSpillBuffer * 2);
    open_ = std::move(spill);
  } catch (const Error& e) {
    LD_LOG_WARN("🖥️ [bash] Could not create spill file: {}", e.message());
    spill_error_ = e.message();
    return;
  }
  write_capped(head_);
  if (!line_in_head) write_capped(line);
}

bool OutputCapture::write_raw(std::string_view text, std::string& error) {
  while (!text.empty()) {
    ssize_t n = ::write(open_->fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? std::strerror(errno) : "short write";
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool OutputCapture::flush(std::string& error) {
  bool ok = write_raw(open_->buffer, error);
  open_->buffer.clear();
  return ok;
}

void OutputCapture::write_capped(std::string_view text) {
  OpenSpill& spill = *open_;
  if (spill.stopped) return;
  uint64_t room = spill.written >= kSpillCap ? 0 : kSpillCap - spill.written;
  if (text.size() > room) {
    spill.stopped = true;
    text = text.substr(0, boundary_at_or_before(text, static_cast<size_t>(room)));
  }
  std::string error;
  bool ok = true;
  bool direct = false;
  if (spill.buffer.size() + text.size() > kSpillBuffer) {
    ok = flush(error);
    if (ok && text.size() >= kSpillBuffer) {
      ok = write_raw(text, error);
      direct = true;
    }
  }
  if (!ok) {
    LD_LOG_WARN("🖥️ [bash] Spill write failed: {}", error);
    spill.stopped = true;
    return;
  }
  if (!direct) spill.buffer.append(text);
  spill.written += text.size();
}

CommandOutput OutputCapture::finish() {
  CommandOutput out;
  if (head_full_) {
    size_t from = tail_.size() > kScanTail ? boundary_at_or_after(tail_, tail_.size() - kScanTail) : 0;
    out.scan_text = fmt::format("{}\n...\n{}", head_, std::string_view(tail_).substr(from));
  } else {
    out.scan_text = head_;
  }

  if (total_bytes_ <= kInlineLimit) {
    out.text = std::string(trim_end(head_));
  } else {
    std::string_view head_part = std::string_view(head_).substr(0, boundary_at_or_before(head_, kShownHead));
    size_t tail_from = tail_.size() > kShownTail ? boundary_at_or_after(tail_, tail_.size() - kShownTail) : 0;
    std::string_view tail_part = std::string_view(tail_).substr(tail_from);
    uint64_t shown = count_lines(head_part) + count_lines(tail_part);
    uint64_t omitted = lines_ > shown ? lines_ - shown : 0;
    out.text = fmt::format("{}\n\n... [{} lines omitted, {} total] ...\n\n{}", trim_end(head_part), omitted,
                           size_text(total_bytes_), trim(tail_part));
  }

  if (open_) {
    OpenSpill& spill = *open_;
    std::string error;
    uint64_t omitted = 0;
    bool ok = true;
    if (spill.stopped) {
      size_t from = tail_.size() > kTailKeep ? boundary_at_or_after(tail_, tail_.size() - kTailKeep) : 0;
      std::string_view window = std::string_view(tail_).substr(from);
      uint64_t missing = total_bytes_ > spill.written ? total_bytes_ - spill.written : 0;
      ok = flush(error);
      if (ok && window.size() < missing) {
        omitted = missing - window.size();
        ok = write_raw(fmt::format("\n\n[... {} bytes omitted (spill file cap reached); the last {} follow ...]\n\n",
                                   omitted, size_text(window.size())),
                       error) &&
             write_raw(window, error);
      } else if (ok) {
        ok =
            write_raw(window.substr(boundary_at_or_after(window, window.size() - static_cast<size_t>(missing))), error);
      }
    }
    if (ok) ok = flush(error);
    ::close(spill.fd);
    if (ok) {
      SpillFile file;
      file.path = spill.path;
      file.reference = target_->scheme ? fmt::format("{}://{}", *target_->scheme, spill.name) : spill.path.string();
      file.omitted_bytes = omitted;
      file.temporary = !target_->scheme;
      out.spill = std::move(file);
    } else {
      LD_LOG_WARN("🖥️ [bash] Could not finish spill file: {}", error);
      std::error_code ignored;
      std::filesystem::remove(spill.path, ignored);
      spill_error_ = error;
    }
    open_.reset();
  }
  if (total_bytes_ > kInlineLimit && !out.spill && !spill_error_) spill_error_ = "no spill location is configured";
  out.spill_error = spill_error_;
  out.total_bytes = total_bytes_;
  out.truncated = total_bytes_ > kInlineLimit;
  return out;
}

}  // namespace lumadrift::agent

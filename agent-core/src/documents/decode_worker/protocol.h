#pragma once
// The decoding worker's protocol. Every decoder of bytes from outside (PDF, Office packages, images)
// runs in `lumadrift-decoder`, a small program installed beside the main one, one job per process:
// it is started for the job and ends with it, so nothing a hostile file did to one decoder reaches
// the next file.
//
// The caller starts it as `lumadrift-decoder --memory=BYTES --cpu=SECONDS [--warm=JOB]` in a process
// group of its own, with these descriptors and no other:
//   0, 1  /dev/null
//   2     a pipe whose last lines the caller keeps (a library's last words before it aborts)
//   3     the channel: one end of a Unix stream socket pair
// A worker is started ahead of its job (the caller keeps one spare ready, so a job does not wait
// for a program to load), so the input travels with the request: the request's first byte carries
// one descriptor (SCM_RIGHTS), the input, read-only: the opened file itself or a sealed in-memory
// copy of the bytes. The worker puts it at 4.
// The worker applies its limits (address space, CPU time, no core, no file writes) before it reads
// anything. With --warm=JOB (a spare started for a job like the last one) it then prepares that
// job's libraries and runs them once on a small input of its own, so a job does not wait for them.
// It compiles its system-call filter, reads the request, prepares the libraries the job needs that
// are not prepared yet, then confines itself (no new privileges, no network, no files beyond
// read-only library data, see confinement.h) and only then maps the input.
//
// On the channel every message is a frame: one type byte, eight bytes of little-endian length, then
// that many bytes.
//   caller → worker  'q'  the request, a JSON object {"job": kind, "params": {...}}
//   worker → caller  'p'  progress, empty: a step of the job (a page, a part) is done; at most one
//                         frame every 50 ms, the first at once
//                    'r'  the reply, a JSON object: {"ok": true, "result": {...}, "blobs": n}
//                         or {"ok": false, "error": text, "type": "decoder" | "office"}
//                    'b'  n frames of bytes after a successful reply (texts, images)
// The worker exits 0 after the last frame. A worker that ends any other way (out of memory, out of
// time, a crash, a kill) sends no reply: the caller tells why from how it ended (client.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::decode_worker {

inline constexpr int kChannelFd = 3;
inline constexpr std::string_view kWarmArgument = "--warm=";
inline constexpr int kInputFd = 4;
// The worker's exit status when an allocation failed (the limit on its address space).
inline constexpr int kOutOfMemoryExit = 86;

enum class FrameType : char { Request = 'q', Progress = 'p', Reply = 'r', Blob = 'b' };

struct Frame {
  FrameType type = FrameType::Reply;
  std::string payload;
};

// The nine header bytes of a frame.
std::string frame_header(FrameType type, uint64_t length);

// Writes one whole frame to a blocking descriptor; throws Error when the other end is gone.
void write_frame(int fd, FrameType type, std::string_view payload);

// Writes the request frame with `input_fd` passed along its first byte.
void write_request(int fd, std::string_view payload, int input_fd);

// Reads the request frame and the descriptor passed with it (-1 when none came).
std::optional<Frame> read_request(int fd, uint64_t max_length, int& input_fd);

// Reads one whole frame from a blocking descriptor: nothing at a clean end before its first byte;
// throws Error on a short or unknown frame, or one longer than `max_length`.
std::optional<Frame> read_frame(int fd, uint64_t max_length);

// Frames cut from bytes as they arrive on a non-blocking channel.
class FrameReader {
 public:
  explicit FrameReader(uint64_t max_length) : max_length_(max_length) {}
  // Adds bytes; throws Error for an unknown type or a frame past the limit.
  void feed(std::string_view bytes);
  // The next whole frame, if one has arrived.
  std::optional<Frame> next();

 private:
  uint64_t max_length_;
  std::string buffer_;
  size_t start_ = 0;
};

}  // namespace lumadrift::agent::decode_worker

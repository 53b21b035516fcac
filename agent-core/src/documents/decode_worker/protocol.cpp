/*
 * Moves typed, length-prefixed frames over the worker's channel, with the input's descriptor
 * riding on the request's first byte. The blocking functions write or read a whole frame per call,
 * while FrameReader collects bytes that arrive in pieces and cuts frames from them. write_request
 * and read_request are a pair: both treat the first byte apart from the rest. Both kinds of reader
 * check a length against the caller's maximum before they build a payload of that size.
 */
#include "agent-core/src/documents/decode_worker/protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::agent::decode_worker {
namespace {

constexpr size_t kHeaderBytes = 9;

bool known(char type) { return type == 'q' || type == 'p' || type == 'r' || type == 'b'; }

// Goes from the highest byte, header[8], down to header[1]. For 300 the header holds 0x2c then
// 0x01: after i = 2 the value is 1, and i = 1 makes it 1 * 256 + 44 = 300.
uint64_t length_of(std::string_view header) {
  uint64_t length = 0;
  for (int i = 8; i >= 1; --i) length = (length << 8) | static_cast<uint8_t>(header[static_cast<size_t>(i)]);
  return length;
}

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error that can be thrown, where SIGPIPE
    // would by default end the process. A short send is normal, so the loop goes on from where it
    // stopped.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    // A descriptor that is not a socket, such as a pipe, refuses send, so write takes its place.
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t m = ::write(fd, data, size);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) throw Error(fmt::format("decoder channel closed: {}", std::strerror(errno)));
      data += m;
      size -= static_cast<size_t>(m);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(fmt::format("decoder channel closed: {}", std::strerror(errno)));
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Reads exactly `size` bytes; false at an end before the first of them.
bool read_exactly(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(fmt::format("decoder channel failed: {}", std::strerror(errno)));
    if (n == 0) {
      if (done == 0) return false;
      throw Error("decoder channel ended inside a frame");
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string frame_header(FrameType type, uint64_t length) {
  std::string header(kHeaderBytes, '\0');
  header[0] = static_cast<char>(type);
  for (size_t i = 1; i < kHeaderBytes; ++i) {
    header[i] = static_cast<char>(length & 0xff);
    length >>= 8;
  }
  return header;
}

void write_frame(int fd, FrameType type, std::string_view payload) {
  const std::string header = frame_header(type, payload.size());
  write_all(fd, header.data(), header.size());
  write_all(fd, payload.data(), payload.size());
}

// The descriptor goes out with sendmsg on a single byte, so a partial send cannot split the part
// that carries it; the other header bytes and the payload follow as ordinary data. The receiver
// gets its own duplicate, and `input_fd` stays open here.
void write_request(int fd, std::string_view payload, int input_fd) {
  const std::string header = frame_header(FrameType::Request, payload.size());
  iovec first{const_cast<char*>(header.data()), 1};
  // The control buffer is read as a cmsghdr, so it needs that type's alignment, and CMSG_SPACE
  // includes the padding.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &first;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &input_fd, sizeof(int));
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != 1) throw Error(fmt::format("decoder channel closed: {}", std::strerror(errno)));
  write_all(fd, header.data() + 1, header.size() - 1);
  write_all(fd, payload.data(), payload.size());
}

// Returns nothing when the peer closed before sending a request. Once a descriptor has arrived the
// caller owns it and has to close it.
std::optional<Frame> read_request(int fd, uint64_t max_length, int& input_fd) {
  input_fd = -1;
  char type = 0;
  iovec first{&type, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &first;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    // The first byte must be taken with recvmsg: a plain read would consume it and lose the
    // descriptor. MSG_CMSG_CLOEXEC marks the new descriptor close-on-exec from the moment it
    // exists.
    got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return std::nullopt;
  if (got < 0) throw Error(fmt::format("decoder channel failed: {}", std::strerror(errno)));
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    // The exact length match accepts a message with one descriptor and no other count.
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(&input_fd, CMSG_DATA(c), sizeof(int));
    }
  }
  if (type != static_cast<char>(FrameType::Request)) throw Error("decoder channel sent no request");
  char rest[kHeaderBytes - 1];
  // The type byte has already been read, so even an end at zero bytes falls inside the frame and
  // is an error, unlike in read_frame.
  if (!read_exactly(fd, rest, sizeof rest)) throw Error("decoder channel ended inside a frame");
  const std::string header = std::string(1, type) + std::string(rest, sizeof rest);
  const uint64_t length = length_of(header);
  // Checked before the payload string is made, so a huge claimed length costs no memory.
  if (length > max_length) throw Error(fmt::format("decoder frame of {} bytes is over the limit", length));
  Frame frame{FrameType::Request, std::string(static_cast<size_t>(length), '\0')};
  if (length > 0 && !read_exactly(fd, frame.payload.data(), frame.payload.size())) {
    throw Error("decoder channel ended inside a frame");
  }
  return frame;
}

std::optional<Frame> read_frame(int fd, uint64_t max_length) {
  char header[kHeaderBytes];
  if (!read_exactly(fd, header, kHeaderBytes)) return std::nullopt;
  // Has to come before the cast to FrameType below, which would accept any byte.
  if (!known(header[0])) throw Error("decoder channel sent an unknown frame");
  const uint64_t length = length_of(std::string_view(header, kHeaderBytes));
  if (length > max_length) throw Error(fmt::format("decoder frame of {} bytes is over the limit", length));
  Frame frame{static_cast<FrameType>(header[0]), std::string(static_cast<size_t>(length), '\0')};
  if (length > 0 && !read_exactly(fd, frame.payload.data(), frame.payload.size())) {
    throw Error("decoder channel ended inside a frame");
  }
  return frame;
}

// Keeps the rule next() relies on: once the header at start_ is complete, its type and length have
// been checked. A bad header therefore throws as soon as its ninth byte arrives, before its
// payload is collected.
void FrameReader::feed(std::string_view bytes) {
  // Consumed bytes are dropped only when they make up at least about half the buffer: with 100
  // bytes held, start_ = 50 erases them and 49 waits. This saves moving the remainder after every
  // small frame.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
  if (buffer_.size() - start_ >= kHeaderBytes) {
    const std::string_view header(buffer_.data() + start_, kHeaderBytes);
    if (!known(header[0])) throw Error("decoder channel sent an unknown frame");
    if (length_of(header) > max_length_) {
      throw Error(fmt::format("decoder frame of {} bytes is over the limit", length_of(header)));
    }
  }
}

std::optional<Frame> FrameReader::next() {
  if (buffer_.size() - start_ < kHeaderBytes) return std::nullopt;
  const std::string_view header(buffer_.data() + start_, kHeaderBytes);
  const uint64_t length = length_of(header);
  // An incomplete frame leaves the state untouched, to be tried again after the next feed. A
  // 300-byte payload needs 309 bytes; with 200 buffered, 191 is less than 300 and nothing is
  // returned.
  if (buffer_.size() - start_ - kHeaderBytes < length) return std::nullopt;
  Frame frame{static_cast<FrameType>(header[0]), buffer_.substr(start_ + kHeaderBytes, static_cast<size_t>(length))};
  start_ += kHeaderBytes + static_cast<size_t>(length);
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (buffer_.size() - start_ >= kHeaderBytes) {
    // feed checks only the header at start_, so a second frame that arrived in the same bytes is
    // checked here once it moves to the front. This can throw before the frame just cut is
    // returned, and it may shift the buffer, which is harmless to `frame` because its payload is a
    // copy.
    feed({});  // checks the next header
  }
  return frame;
}

}  // namespace lumadrift::agent::decode_worker

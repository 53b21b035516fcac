#include "platform/shell/schemes/asset_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "platform/shell/base/log.h"
#include "platform/shell/schemes/page_scheme.h"

namespace lumadrift::shell {
namespace {

namespace fs = std::filesystem;

struct ByteRange {
  uint64_t first, last;  // inclusive
};

std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One "bytes=" range against a file of `size` bytes; nullopt when unsatisfiable; the whole file
// when the header is not a byte range we understand (a server may ignore Range).
enum class RangeKind { Whole, Part, Unsatisfiable };
RangeKind parse_range(std::string_view header, uint64_t size, ByteRange& out) {
  constexpr std::string_view prefix = "bytes=";
  if (header.substr(0, prefix.size()) != prefix) return RangeKind::Whole;
  std::string_view ranges = header.substr(prefix.size());
  if (auto comma = ranges.find(','); comma != std::string_view::npos) ranges = ranges.substr(0, comma);
  while (!ranges.empty() && ranges.front() == ' ') ranges.remove_prefix(1);
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return RangeKind::Whole;
  auto first = ranges.substr(0, dash), last = ranges.substr(dash + 1);
  if (first.empty()) {
    auto suffix = parse_u64(last);
    if (!suffix) return RangeKind::Whole;
    if (*suffix == 0 || size == 0) return RangeKind::Unsatisfiable;
    out = {size - std::min(*suffix, size), size - 1};
    return RangeKind::Part;
  }
  auto f = parse_u64(first);
  if (!f) return RangeKind::Whole;
  if (*f >= size) return RangeKind::Unsatisfiable;
  uint64_t l = size - 1;
  if (!last.empty()) {
    auto parsed = parse_u64(last);
    if (!parsed || *parsed < *f) return RangeKind::Whole;
    l = std::min(*parsed, size - 1);
  }
  out = {*f, l};
  return RangeKind::Part;
}

SchemeResponse plain(int status, std::string body) {
  SchemeResponse r;
  r.status = status;
  r.content_type = "text/plain";
  r.body = std::move(body);
  return r;
}

}  // namespace

std::string convert_file_src(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "asset://localhost/";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

SchemeResponse serve_local_asset(const PathScope& scope, std::string_view uri,
                                 const std::optional<std::string>& range) {
  std::string key = page_request_key(uri);  // "/" + decoded path, query and fragment cut
  // The page encodes the whole absolute path, so the decoded key is "//home/...". Anything
  // relative is not a file we serve.
  std::string_view path_text = key;
  if (path_text.size() >= 2 && path_text[1] == '/') path_text.remove_prefix(1);
  fs::path path(std::string{path_text});
  if (!path.is_absolute() || !scope.allows(path)) {
    log(LogLevel::Warn, "asset protocol not configured to allow the path: {}", path_text);
    return plain(403, "forbidden");
  }
  fs::path real = canonical_for_check(path);
  if (real.empty()) return plain(404, "not found");
  // The file is opened once and checked through its descriptor, so what is served is what was
  // checked; the bytes are read later, as the page consumes them.
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return plain(404, "not found");
  auto file = std::make_shared<FileBody>(fd, 0, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return plain(404, "not found");
  const auto size = static_cast<uint64_t>(st.st_size);

  SchemeResponse response;
  ByteRange part{0, size ? size - 1 : 0};
  RangeKind kind = range ? parse_range(*range, size, part) : RangeKind::Whole;
  if (kind == RangeKind::Unsatisfiable) {
    response = plain(416, "range not satisfiable");
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return response;
  }
  file->offset = kind == RangeKind::Part ? part.first : 0;
  file->length = kind == RangeKind::Part ? part.last - part.first + 1 : size;
  if (kind == RangeKind::Part) {
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(part.first) + "-" +
                                                       std::to_string(part.last) + "/" + std::to_string(size));
  }
  response.headers.emplace_back("Accept-Ranges", "bytes");
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  // The media type comes from the file's start, whatever part is asked for.
  char head[512];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  response.content_type =
      media_type(real.filename().string(), std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0),
                 "application/octet-stream");
  response.file = std::move(file);
  return response;
}

}  // namespace lumadrift::shell

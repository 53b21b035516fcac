#include "agent-core/src/permission/url.h"

#include <memory>

#include <curl/curl.h>

namespace lumadrift::agent::permission {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  ParsedUrl out;
  auto scheme = part(u.get(), CURLUPART_SCHEME, 0);
  if (!scheme) return std::nullopt;
  out.scheme = *scheme;
  out.host = part(u.get(), CURLUPART_HOST, 0);
  if (out.host && out.host->empty()) out.host.reset();
  out.path = part(u.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or("");
  return out;
}

std::optional<std::filesystem::path> file_uri_path(std::string_view uri) {
  auto u = parse_url(uri);
  if (!u || u->scheme != "file") return std::nullopt;
  if (u->host && *u->host != "localhost") return std::nullopt;
  if (u->path.empty() || u->path[0] != '/' || u->path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(u->path);
}

}  // namespace lumadrift::agent::permission

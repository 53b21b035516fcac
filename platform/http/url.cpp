/*
 * Reads absolute URLs through libcurl's URL API and copies the components into plain strings, so
 * no libcurl handle or buffer outlives a parse. parse_url owns the handle and fetches one
 * component at a time through part, while origin works later from the stored fields alone.
 */
#include "platform/http/url.h"

#include "platform/base/ascii.h"

#include <charconv>
#include <memory>

#include <curl/curl.h>

namespace lumadrift::http {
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

int port_number(const std::optional<std::string>& text) {
  int n = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), n);
  return n;
}

}  // namespace

std::string Url::origin() const {
  std::string out = scheme + "://" + host.value_or("");
  if (!default_port && port) out += ":" + *port;
  return out;
}

std::optional<Url> parse_url(std::string_view text, UrlSchemes schemes) {
  // c_str() would end at the NUL, so libcurl would judge a shorter URL than the one the caller
  // passed.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  const std::string s(text);
  const unsigned flags = schemes == UrlSchemes::Any ? CURLU_NON_SUPPORT_SCHEME : 0;
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), flags) != CURLUE_OK) return std::nullopt;
  Url out;
  auto scheme = part(u.get(), CURLUPART_SCHEME, 0);
  if (!scheme) return std::nullopt;
  out.scheme = ascii_lower(*scheme);
  out.host = part(u.get(), CURLUPART_HOST, 0);
  if (out.host && out.host->empty()) out.host.reset();
  out.port = part(u.get(), CURLUPART_PORT, 0);
  out.effective_port = port_number(part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
  out.default_port = !part(u.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).has_value();
  out.path = part(u.get(), CURLUPART_PATH, 0).value_or("");
  out.decoded_path = part(u.get(), CURLUPART_PATH, CURLU_URLDECODE);
  return out;
}

}  // namespace lumadrift::http

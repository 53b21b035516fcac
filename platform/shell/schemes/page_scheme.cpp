/*
 * Answers one request of the page's scheme with a file from the asset table, its media type and
 * its headers. serve_page_request reduces the address to a table key, tries that key and then the
 * fallback names, and keeps the name that matched, because the policy header and the media type
 * depend on the file served rather than on the address asked for. The functions here keep no state
 * between calls.
 */
#include "platform/shell/schemes/page_scheme.h"

#include <optional>

#include "platform/base/percent_encoding.h"
#include "platform/base/utf8.h"
#include "platform/shell/base/log.h"
#include "platform/shell/schemes/asset_table.h"

namespace lumadrift::shell {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A dot before the last slash belongs to a folder name and gives no extension: "/v1.2/readme"
// yields "", "/a/b.min.js" yields "js".
std::string extension_of(std::string_view key) {
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(key.substr(dot + 1));
}

std::optional<std::string> sniff(std::string_view c) {
  auto starts = [&](std::string_view sig) { return c.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (c.size() >= 12 && starts("RIFF") && c.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("wOFF")) return "application/font-woff";
  if (starts("wOF2")) return "application/font-woff";
  // The length is spelled out because the signature begins with a NUL: built from a plain C string
  // the view would be empty, and an empty signature matches any content.
  if (starts(std::string_view("\x00\x01\x00\x00\x00", 5))) return "application/font-sfnt";
  if (starts("OTTO")) return "application/font-sfnt";
  if (starts("%PDF-")) return "application/pdf";
  if (starts(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  // The literal is split so that the hex escape ends before the "a", which is itself a hex digit.
  if (starts(std::string_view("\x00"
                              "asm",
                              4)))
    return "application/wasm";
  return std::nullopt;
}

std::string by_extension(const std::string& ext) {
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "woff" || ext == "woff2") return "application/font-woff";
  if (ext == "ttf" || ext == "otf") return "application/font-sfnt";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "wasm") return "application/wasm";
  if (ext == "txt") return "text/plain";
  return {};
}

}  // namespace

std::string utf8_lossy(std::string_view s) { return utf8_or_replacement(s); }

std::string percent_decode_lossy(std::string_view text) { return utf8_lossy(percent_decode(text)); }

// The query goes first, so a "://" inside it is not taken for the scheme's. Decoding comes after
// all the cutting, so an escaped "%3F" or "%2F" stays part of the name instead of ending it.
std::string page_request_key(std::string_view uri) {
  auto cut = uri.find_first_of("?#");
  if (cut != std::string_view::npos) uri = uri.substr(0, cut);
  // Drop "scheme://host" whatever the host; the view only ever asks its own origin.
  if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    auto path_start = uri.find('/', scheme_end + 3);
    uri = path_start == std::string_view::npos ? std::string_view() : uri.substr(path_start);
  }
  if (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
  std::string path = percent_decode_lossy(uri);
  if (path.empty()) path = "index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

std::string content_security_policy(const AppConfig& config, const std::vector<std::string>& script_hashes) {
  std::string header;
  for (const auto& [directive, sources] : config.csp) {
    std::string value = sources;
    bool exempt = false;
    for (const auto& e : config.csp_exempt_directives) exempt = exempt || e == directive;
    // Hashes join only a configured script-src; when the configuration has none, no directive is
    // added for them.
    if (directive == "script-src" && !exempt)
      for (const auto& h : script_hashes) value += " " + h;
    if (!header.empty()) header += "; ";
    header += directive + " " + value;
  }
  return header;
}

std::string media_type(std::string_view key, std::string_view content, std::string_view unknown) {
  std::string ext = extension_of(key);
  if (ext == "svg") return "image/svg+xml";
  if (auto sniffed = sniff(content)) return *sniffed;
  std::string type = by_extension(ext);
  return type.empty() ? std::string(unknown) : type;
}

SchemeResponse serve_page_request(const AssetTable& assets, const AppConfig& config, std::string_view uri,
                                  std::optional<std::string> expanded) {
  const std::string key = page_request_key(uri);
  std::string found_key = key;
  // Bytes handed in stand for the key itself, so found_key stays the key and the type and headers
  // come out as they would from the table. An empty string still counts as found; only nullopt
  // leads to the fallbacks.
  std::optional<std::string> bytes = expanded ? std::move(expanded) : assets.get(key);
  if (!bytes) {
    for (const std::string& candidate : {key + ".html", key + "/index.html"}) {
      log(LogLevel::Debug, "Asset `{}` not found; fallback to {}", found_key, candidate);
      found_key = candidate;
      if ((bytes = assets.get(candidate))) break;
    }
  }
  if (!bytes) {
    log(LogLevel::Debug, "Asset `{}` not found; fallback to index.html", found_key);
    // Client-side routes such as "/settings/providers" and lost files both end here, so both get
    // the index page with status 200.
    found_key = "/index.html";
    bytes = assets.get(found_key);
  }

  SchemeResponse response;
  if (!bytes) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = "asset not found: " + key;
    return response;
  }
  if (ends_with(found_key, ".html"))
    response.headers.emplace_back("Content-Security-Policy",
                                  content_security_policy(config, assets.script_hashes(found_key)));
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  // The type is read from the bytes, so this must come before they are moved into the body.
  response.content_type = media_type(found_key, *bytes);
  response.body = std::move(*bytes);
  return response;
}

}  // namespace lumadrift::shell

/*
 * Finds, downloads and installs a newer version of the program. check asks the endpoints in order
 * for a manifest and returns what parse_manifest read from it, download fetches the package that
 * result names and verifies its signature, and install_package puts the bytes in place of the
 * target file. Updater reaches the network through the fetch function given to its constructor;
 * https_fetch builds one that stays on HTTPS across redirects.
 */
#include "platform/shell/updater/updater.h"

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/base/file_replace.h"
#include "platform/base/json.h"
#include "platform/shell/base/log.h"
#include "platform/shell/updater/minisign.h"
#include "platform/shell/updater/semver.h"

namespace lumadrift::shell {
namespace {

using nlohmann::json;

bool is_https(std::string_view url) { return url.substr(0, 8) == "https://"; }

std::string text(const json& o, const char* key) {
  return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

// The manifest: {version, notes, pub_date, platforms: {"linux-x86_64": {url, signature}}} or the
// same with url and signature at the top level.
std::optional<UpdateInfo> parse_manifest(const std::string& body) {
  json m = try_parse_json(body, DuplicateKeys::KeepLast).value_or(json());
  if (!m.is_object() || !SemVer::parse(text(m, "version"))) return std::nullopt;
  UpdateInfo info;
  info.version = text(m, "version");
  if (!info.version.empty() && info.version[0] == 'v') info.version.erase(0, 1);
  info.date = text(m, "pub_date");
  info.body = text(m, "notes");
  info.raw_json = m.dump();
  const json* entry = &m;
  if (m.contains("platforms")) {
    const json& platforms = m["platforms"];
    // Once "platforms" is present, a missing target rejects the manifest; a url at the top level
    // is not used instead.
    if (!platforms.is_object() || !platforms.contains(update_target())) return std::nullopt;
    entry = &platforms[update_target()];
  }
  info.url = text(*entry, "url");
  info.signature = text(*entry, "signature");
  if (info.url.empty() || info.signature.empty()) return std::nullopt;
  return info;
}

}  // namespace

std::string update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Updater::Updater(UpdaterConfig config, std::string current_version, UpdateFetch fetch)
    : config_(std::move(config)), current_version_(std::move(current_version)), fetch_(std::move(fetch)) {}

// Throws when no endpoint gives a usable manifest, and returns nullopt when the first usable one
// is not newer than the running version; later endpoints are then not asked.
std::optional<UpdateInfo> Updater::check() const {
  auto current = SemVer::parse(current_version_);
  if (!current) throw Error::format("the current version \"{}\" is not a semantic version", current_version_);
  for (const std::string& endpoint : config_.endpoints) {
    std::optional<UpdateInfo> info;
    // A refused address, a failed fetch, a bad status and an invalid manifest end in the same
    // catch, so one broken endpoint costs only a warning.
    try {
      if (!is_https(endpoint)) throw Error("insecure transport is not allowed");
      http::Response r = fetch_(endpoint);
      if (r.status < 200 || r.status > 299) throw Error::format("status {}", r.status);
      info = parse_manifest(r.body);
      if (!info) throw Error("invalid release manifest");
    } catch (const std::exception& e) {
      log(LogLevel::Warn, "🔄 [updater] Endpoint {} failed: {}", endpoint, e.what());
      continue;
    }
    info->current_version = current_version_;
    // The dereference holds because parse_manifest accepted this version text, and removing one
    // leading "v" leaves the same version.
    if (SemVer::parse(info->version)->compare(*current) <= 0) return std::nullopt;
    return info;
  }
  throw Error("Could not fetch a valid release JSON from the remote");
}

std::string Updater::download(const UpdateInfo& update) const {
  if (!is_https(update.url)) throw Error("insecure transport is not allowed: " + update.url);
  http::Response r = fetch_(update.url);
  if (r.status < 200 || r.status > 299) throw Error::format("Download request failed with status: {}", r.status);
  // The check runs before the bytes are moved out, so a package whose signature does not match is
  // not returned.
  with_context("the update package's signature does not verify",
               [&] { verify_minisign(r.body, update.signature, config_.pubkey); });
  return std::move(r.body);
}

UpdateFetch Updater::https_fetch(const http::Client& given) {
  // The loop below follows redirects itself so that every hop is checked to stay on HTTPS; a client
  // that followed them would hand it only the last answer.
  http::ClientOptions options = given.options();
  options.follow_redirects = false;
  return [client = http::Client(std::move(options))](const std::string& start) {
    std::string url = start;
    // Hops 0 to 5 allow six requests, that is five redirects followed; a sixth redirect ends in
    // the error below.
    for (int hop = 0; hop <= 5; ++hop) {
      if (!is_https(url)) throw Error("insecure transport is not allowed: " + url);
      http::Request request;
      request.url = url;
      http::Response r = client.send(request);
      auto location = r.header("Location");
      // A redirect status without a Location is returned as it is; check and download then refuse
      // it as not 2xx.
      if (r.status < 300 || r.status > 399 || !location) return r;
      url = *location;
    }
    throw Error("too many redirects");
  };
}

void install_package(const std::string& package, const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  // Appends to the name without a separator, so "/opt/app" gives "/opt/app.update" in the same
  // folder, where a rename onto the target normally stays within one file system.
  temp += ".update";
  const ReplaceError failed =
      try_replace_file(target, package, {.mode = 0755, .exact_mode = true, .sync = false, .temp = temp});
  if (failed && !failed.renaming) throw Error("cannot write the update beside " + target.string());
  if (failed) throw Error("cannot replace " + target.string() + ": " + failed.code.message());
}

}  // namespace lumadrift::shell

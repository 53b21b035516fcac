#pragma once
// Update checks and downloads: the manifest is fetched from the configured HTTPS endpoints in
// order; a package is accepted only when its minisign signature verifies against the compiled-in
// public key. No network code here beyond the fetch function, so the rules can be tested.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/http/client.h"
#include "platform/shell/base/context.h"

namespace lumadrift::shell {

struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::string date;
  std::string body;       // release notes
  std::string url;        // the package for this platform
  std::string signature;  // base64 minisign signature file
  std::string raw_json;   // the whole manifest
};

// Fetches one URL; throws on a transport failure.
using UpdateFetch = std::function<http::Response(const std::string& url)>;

class Updater {
 public:
  Updater(UpdaterConfig config, std::string current_version, UpdateFetch fetch);

  // The newer release, nullopt when up to date. Throws Error when no endpoint gives a valid manifest.
  std::optional<UpdateInfo> check() const;
  // The verified package bytes. Throws Error on a failed download or a signature that does not verify.
  std::string download(const UpdateInfo& update) const;

  // GETs over HTTPS only, following at most five redirects, each of which must stay on HTTPS.
  static UpdateFetch https_fetch(const http::Client& client);

 private:
  UpdaterConfig config_;
  std::string current_version_;
  UpdateFetch fetch_;
};

// The manifest's platform key for this build ("linux-x86_64").
std::string update_target();

// Replaces `target` (the running executable) with the package, atomically.
void install_package(const std::string& package, const std::filesystem::path& target);

}  // namespace lumadrift::shell

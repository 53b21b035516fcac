// The file-system plugin: the page writes its log file and the files the user picked in a save
// dialog; reads return text, or Base64 text for bytes, up to a cap. Every path is checked against the scope (the
// application data folder plus the user's picks) after it is made absolute and canonical, so ".." and symbolic links
// cannot leave it.

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/plugins/plugin.h"
#include "platform/shell/schemes/page_scheme.h"
#include "platform/shell/schemes/path_scope.h"

namespace lumadrift::shell {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::optional<fs::path> base_directory(const PathResolver& paths, const json& base) {
  // The page names folders either by the numbers of its file-system API or by name.
  static const std::map<std::string, int> names = {{"Temp", 12},         {"AppConfig", 13}, {"AppData", 14},
                                                   {"AppLocalData", 15}, {"AppCache", 16},  {"AppLog", 17},
                                                   {"Home", 21}};
  int code = 0;
  if (base.is_number_integer()) {
    code = base.get<int>();
  } else if (base.is_string()) {
    auto it = names.find(base.get<std::string>());
    if (it == names.end()) return std::nullopt;
    code = it->second;
  }
  switch (code) {
    case 12: return fs::temp_directory_path();
    case 13: return paths.app_config_dir();
    case 14: return paths.app_data_dir();
    case 15: return paths.app_local_data_dir();
    case 16: return paths.app_cache_dir();
    case 17: return paths.app_log_dir();
    case 21: return paths.home_dir();
    default: return std::nullopt;
  }
}

struct FsRequest {
  fs::path path;
  json options = json::object();
  const json* contents = nullptr;
};

// Two argument forms: {path, contents|data, options} or raw contents with the path and options
// in request headers (the page's raw-write form).
FsRequest read_request(const PluginCall& call) {
  FsRequest r;
  const json& a = *call.args;
  std::string path_text;
  if (call.options && call.options->contains("headers") && (*call.options)["headers"].is_object()) {
    const json& h = (*call.options)["headers"];
    if (h.contains("path") && h["path"].is_string()) path_text = percent_decode_lossy(h["path"].get<std::string>());
    if (h.contains("options") && h["options"].is_string()) {
      json parsed = try_parse_json(h["options"].get<std::string>(), DuplicateKeys::KeepLast).value_or(json());
      if (parsed.is_object()) r.options = parsed;
    }
    r.contents = &a;
  }
  if (a.is_object()) {
    if (a.contains("path") && a["path"].is_string()) path_text = a["path"].get<std::string>();
    if (a.contains("options") && a["options"].is_object()) r.options = a["options"];
    if (a.contains("contents"))
      r.contents = &a["contents"];
    else if (a.contains("data"))
      r.contents = &a["data"];
  }
  if (path_text.empty()) throw Error("invalid args: missing path");
  fs::path path(path_text);
  if (path.is_relative()) {
    if (!r.options.contains("baseDir")) throw Error("path must be absolute without a base directory: " + path_text);
    auto base = base_directory(call.app.paths(), r.options["baseDir"]);
    if (!base) throw Error("unknown base directory");
    path = *base / path;
  }
  r.path = path.lexically_normal();
  if (!call.app.fs_scope().allows(r.path))
    throw Error("forbidden path: " + r.path.string() + ", maybe it is not allowed on the scope?");
  return r;
}

std::string bytes_of(const json* contents) {
  if (!contents) throw Error("invalid args: missing contents");
  if (contents->is_string()) return contents->get<std::string>();
  if (contents->is_array()) {
    std::string out;
    out.reserve(contents->size());
    for (const json& b : *contents) {
      if (!b.is_number_integer() || b.get<int>() < 0 || b.get<int>() > 255)
        throw Error("invalid args: contents must be bytes");
      out.push_back(static_cast<char>(b.get<int>()));
    }
    return out;
  }
  throw Error("invalid args: contents must be text or bytes");
}

bool flag(const json& options, const char* key, bool fallback) {
  return options.contains(key) && options[key].is_boolean() ? options[key].get<bool>() : fallback;
}

void write(const FsRequest& r, const std::string& data) {
  bool append = flag(r.options, "append", false);
  bool create = flag(r.options, "create", true);
  std::error_code ec;
  if (!create && !fs::exists(r.path, ec)) throw Error("failed to open file: " + r.path.string() + ": not found");
  std::ofstream out(r.path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out) throw Error("failed to open file at path: " + r.path.string());
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out.flush()) throw Error("failed to write file at path: " + r.path.string());
}

// Reads the whole file, refusing one over the cap before reading any of it (the page gets larger
// files through the asset scheme, which streams them).
std::string read_capped(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("failed to open file at path: " + path.string());
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kReadFileCap)
    throw Error::format("the file is larger than the {} MiB a read may return: {}",
                        kReadFileCap / (std::size_t{1024} * 1024), path.string());
  std::string data;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<size_t>(in.gcount()));
    if (data.size() > kReadFileCap)  // it grew while being read
      throw Error::format("the file is larger than the {} MiB a read may return: {}",
                          kReadFileCap / (std::size_t{1024} * 1024), path.string());
  }
  if (in.bad()) throw Error("failed to read file at path: " + path.string());
  return data;
}

// Reads on a blocking worker, so a slow disk never holds up the window.
void read_off_main(const PluginCall& call, bool text) {
  runtime::spawn_blocking([path = read_request(call).path, responder = call.responder, text] {
    try {
      std::string data = read_capped(path);
      if (text)
        responder.resolve(utf8_lossy(data));
      else
        responder.resolve(base64_encode(data));
    } catch (const std::exception& e) {
      responder.reject(std::string(e.what()));
    } catch (...) {
      responder.reject("failed to read file at path: " + path.string());
    }
  });
}

class FsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  bool handle(const PluginCall& call) override {
    const std::string& c = call.command;
    if (c == "write_text_file" || c == "write_file") {
      FsRequest r = read_request(call);
      write(r, bytes_of(r.contents));
      call.responder.resolve(nullptr);
    } else if (c == "read_text_file" || c == "read_file") {
      read_off_main(call, c == "read_text_file");
    } else if (c == "exists") {
      std::error_code ec;
      call.responder.resolve(fs::exists(read_request(call).path, ec));
    } else if (c == "mkdir") {
      FsRequest r = read_request(call);
      std::error_code ec;
      if (flag(r.options, "recursive", false))
        fs::create_directories(r.path, ec);
      else
        fs::create_directory(r.path, ec);
      if (ec) throw Error("failed to create directory: " + ec.message());
      call.responder.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace lumadrift::shell

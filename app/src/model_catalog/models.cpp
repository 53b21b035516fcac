/*
 * Asks a provider over HTTP which models it offers and turns the JSON reply into ModelInfo
 * records. Each fetch function builds its address, sends the request through `get`, has
 * `check_status` refuse a status outside 2xx, and passes `decode` a callback that reads the body.
 * The small reader helpers throw DecodeError, which `decode` rewrites as Error, so one bad entry
 * fails the call and no partial list is returned. Anthropic's listing is read page by page; the
 * others take a single request. The record schemas at the top describe the result types field by
 * field.
 */
#include "app/src/model_catalog/models.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/providers/http_client.h"
#include "app/src/db/seed.h"
#include "app/src/models/model_display_name.h"
#include "platform/base/ascii.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/percent_encoding.h"

namespace lumadrift::app {

namespace models {

// The pointer has no name and is not read: its type alone selects the overload. The schema is
// static because the returned reference must outlive the call.
const RecordSchema& record_schema(const ModelPricing*) {
  using R = ModelPricing;
  static const FieldDef fields[] = {field<&R::prompt>("prompt"), field<&R::completion>("completion")};
  static const RecordSchema schema{"ModelPricing", fields};
  return schema;
}

const RecordSchema& record_schema(const ModelInfo*) {
  using R = ModelInfo;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::description>("description"),
      field<&R::context_length>("context_length"),
      field<&R::pricing>("pricing"),
  };
  static const RecordSchema schema{"ModelInfo", fields};
  return schema;
}

const RecordSchema& record_schema(const CheckApiResult*) {
  using R = CheckApiResult;
  static const FieldDef fields[] = {
      field<&R::success>("success"),
      field<&R::latency_ms>("latency_ms"),
      field<&R::error>("error"),
  };
  static const RecordSchema schema{"CheckApiResult", fields};
  return schema;
}

}  // namespace models

namespace {

using models::ModelInfo;
using nlohmann::json;

// ---- strict reply reading: any fault fails the whole listing ----

class DecodeError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Call this only beneath a `decode` callback, which is where DecodeError is caught. Being
// noreturn, it lets the helpers go on as if the check had passed.
[[noreturn]] void undecodable(std::string_view what) { throw DecodeError(std::string(what)); }

// A key holding null counts as present and is returned; the type check that follows refuses it.
// The reference points into the parsed document and lives no longer than it.
const json& required(const json& object, const char* key) {
  if (!object.is_object()) undecodable(fmt::format("invalid type: expected an object holding `{}`", key));
  auto it = object.find(key);
  if (it == object.end()) undecodable(fmt::format("missing field `{}`", key));
  return *it;
}

// Absent and null are treated alike. On a value that is not an object `find` gives `end()`, so the
// result is null and not a fault; callers that care must check the type first.
const json* optional_key(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

const std::string& as_text(const json& value, const char* key) {
  if (!value.is_string()) undecodable(fmt::format("invalid type for `{}`: expected a string", key));
  return value.get_ref<const std::string&>();
}

std::optional<std::string> optional_text(const json& object, const char* key) {
  const json* value = optional_key(object, key);
  if (!value) return std::nullopt;
  return as_text(*value, key);
}

std::optional<int64_t> optional_i64(const json& object, const char* key) {
  const json* value = optional_key(object, key);
  if (!value) return std::nullopt;
  // This range test comes before the conversion because `get<int64_t>` would wrap:
  // 9223372036854775808 would turn into a negative number.
  if (value->is_number_unsigned() && value->get<uint64_t>() > uint64_t(INT64_MAX)) {
    undecodable(fmt::format("invalid value for `{}`: out of range", key));
  }
  // True for signed and unsigned integers alike, but 4096.0 is stored as a float and is refused.
  if (!value->is_number_integer()) undecodable(fmt::format("invalid type for `{}`: expected an integer", key));
  return value->get<int64_t>();
}

const json& entries(const json& body, const char* key) {
  const json& list = required(body, key);
  if (!list.is_array()) undecodable(fmt::format("invalid type for `{}`: expected a sequence", key));
  return list;
}

// Decodes a 2xx body with `read`, turning every reader fault into one error text.
template <typename F>
auto decode(const std::string& body, F&& read) {
  try {
    // The document lives only until the callback returns, so callbacks must copy out what they
    // keep.
    const json parsed = parse_json(body);
    return read(parsed);
  } catch (const DecodeError& e) {
    throw Error::format("error decoding response body: {}", e.what());
  } catch (const Error& e) {
    throw Error::format("error decoding response body: {}", e.message());
  } catch (const json::exception& e) {
    throw Error::format("error decoding response body: {}", e.what());
  }
}

// ---- the request ----

http::Response get(const std::string& url, http::Headers headers, const ListingLimits& limits) {
  http::Request request;
  request.url = url;
  request.headers = std::move(headers);
  request.connect_timeout = limits.connect_timeout;
  request.idle_timeout = limits.read_timeout;
  request.total_timeout = limits.total_timeout;
  return agent::create_http_client().send(request);
}

void check_status(const http::Response& response, std::string_view label) {
  // A redirect status that reaches this point is a failure too. The error text carries the whole
  // response body.
  if (response.status < 200 || response.status > 299) {
    throw Error::format("[HTTP {}] Failed to fetch {} models: {}", response.status, label, response.body);
  }
}

ModelInfo plain(std::string id) {
  ModelInfo info;
  // The display name must be made before the next line moves `id` away.
  info.name = format_model_display_name(id);
  info.id = std::move(id);
  return info;
}

std::vector<ModelInfo> openai_family(const std::string& base_url, const std::string& api_key, std::string_view label,
                                     bool gpt_only, const ListingLimits& limits) {
  const auto response =
      get(join_listing_url(base_url, "/models"), {{"Authorization", fmt::format("Bearer {}", api_key)}}, limits);
  check_status(response, label);
  return decode(response.body, [&](const json& body) {
    std::vector<ModelInfo> out;
    for (const auto& entry : entries(body, "data")) {
      std::string id = as_text(required(entry, "id"), "id");
      // One of two filters applies: with `gpt_only` just ids starting with "gpt-" stay and the
      // embedding test is not made; otherwise embedding models are dropped and all other ids stay.
      if (gpt_only ? !id.starts_with("gpt-") : is_embedding_model(id)) continue;
      out.push_back(plain(std::move(id)));
    }
    return out;
  });
}

// A price written as a decimal string; anything that is not a number as a whole gives null.
std::optional<double> price(const json& pricing, const char* key) {
  // Only text is judged leniently: the string "free" gives null, whereas a bare JSON number such
  // as 0.5 is a type fault that fails the listing.
  auto text = optional_text(pricing, key);
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // Requiring `ptr` to reach the end refuses "0.5 USD", where only the first three characters were
  // read. `from_chars` also accepts "inf" and "nan", hence the finite test.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string join_listing_url(std::string_view base, std::string_view path) {
  // Drops one slash when both sides have it: "base/" and "/models" give "base/models". Further
  // slashes at the end of the base remain.
  if (base.ends_with('/') && path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}{}", base, path);
}

// Null or blank input selects the default address. An address given with or without its version
// part ends up the same: "host/v1/" loses the slash, then "/v1", and becomes "host/v1/models".
std::string anthropic_models_url(const std::optional<std::string>& base_url) {
  std::string base = base_url ? std::string(trim(*base_url)) : std::string();
  if (base.empty()) base = kAnthropicBaseUrl;
  while (base.ends_with('/')) base.pop_back();
  // Works only after the trailing slashes are gone, since "/v1/" would not match. Without it the
  // result would hold "/v1" twice.
  if (base.ends_with("/v1")) base.resize(base.size() - 3);
  return base + "/v1/models";
}

bool is_embedding_model(std::string_view model_id) { return seed::is_embedding_model(model_id); }

std::vector<ModelInfo> fetch_openai_compatible_models(const std::string& base_url, const std::string& api_key,
                                                      const std::string& label, const ListingLimits& limits) {
  return openai_family(base_url, api_key, label, false, limits);
}

std::vector<ModelInfo> fetch_openai_models(const std::string& api_key, const std::optional<std::string>& base_url,
                                           const ListingLimits& limits) {
  return openai_family(base_url.value_or(std::string(kOpenAiBaseUrl)), api_key, "OpenAI", true, limits);
}

std::vector<ModelInfo> fetch_ollama_models(const std::string& base_url, const ListingLimits& limits) {
  const auto response = get(join_listing_url(base_url, "/api/tags"), {}, limits);
  check_status(response, "Ollama");
  return decode(response.body, [&](const json& body) {
    std::vector<ModelInfo> out;
    for (const auto& entry : entries(body, "models")) {
      std::string name = as_text(required(entry, "name"), "name");
      // Read before the embedding filter, so a malformed size fails the listing even on an entry
      // that would have been skipped.
      const auto size = optional_i64(entry, "size");
      if (is_embedding_model(name)) continue;
      ModelInfo info = plain(std::move(name));
      // The divisor is 2^30, so 4831838208 bytes give "Size: 4.50 GB". Without a size the
      // description stays null.
      if (size) info.description = fmt::format("Size: {:.2f} GB", static_cast<double>(*size) / 1'073'741'824.0);
      out.push_back(std::move(info));
    }
    return out;
  });
}

std::vector<ModelInfo> fetch_anthropic_models(const std::string& api_key, const std::optional<std::string>& base_url,
                                              const ListingLimits& limits) {
  // Bounds the paging at 20 requests of up to 1000 models each. When the bound is reached, the
  // models gathered so far are returned without an error.
  constexpr int kMostRequests = 20;
  const std::string address = anthropic_models_url(base_url);
  std::vector<ModelInfo> out;
  std::optional<std::string> cursor;
  for (int request = 0; request < kMostRequests; ++request) {
    std::string url = address;
    url += address.find('?') == std::string::npos ? '?' : '&';
    url += "limit=1000";
    // The cursor is text from the previous reply, so it is encoded to keep characters such as '&'
    // from splitting the query.
    if (cursor) url += "&after_id=" + form_urlencode(*cursor);
    const auto response = get(url, {{"x-api-key", api_key}, {"anthropic-version", "2023-06-01"}}, limits);
    check_status(response, "Anthropic");
    struct Page {
      bool more = false;
      std::optional<std::string> last_id;
    };
    // The callback appends to the outer `out` and returns only the paging state. If a later page
    // fails, the exception discards the earlier pages too.
    const Page page = decode(response.body, [&](const json& body) {
      for (const auto& entry : entries(body, "data")) {
        std::string id = as_text(required(entry, "id"), "id");
        auto display = optional_text(entry, "display_name");
        ModelInfo info = plain(id);
        // A blank display name leaves the name `plain` made from the id. The trimming serves the
        // test only; the stored text keeps its spaces.
        if (display && !trim(*display).empty()) info.name = *display;
        out.push_back(std::move(info));
      }
      Page p;
      // Uses `find` directly, so an absent key means no further page while an explicit null is
      // refused as not boolean.
      if (auto it = body.find("has_more"); it != body.end()) {
        if (!it->is_boolean()) undecodable("invalid type for `has_more`: expected a boolean");
        p.more = it->get<bool>();
      }
      p.last_id = optional_text(body, "last_id");
      return p;
    });
    // A cursor equal to the one just sent would request the same page again, so it ends the loop,
    // as does a missing `last_id`. On the first pass `cursor` is null and cannot equal a present
    // id.
    if (!page.more || !page.last_id || page.last_id == cursor) break;
    cursor = page.last_id;
  }
  return out;
}

std::vector<ModelInfo> fetch_openrouter_models(const std::string& api_key, const std::optional<std::string>& base_url,
                                               const ListingLimits& limits) {
  const std::string base = base_url.value_or(std::string(kOpenRouterBaseUrl));
  const auto response =
      get(join_listing_url(base, "/models"), {{"Authorization", fmt::format("Bearer {}", api_key)}}, limits);
  check_status(response, "OpenRouter");
  return decode(response.body, [&](const json& body) {
    std::vector<ModelInfo> out;
    for (const auto& entry : entries(body, "data")) {
      ModelInfo info;
      info.id = as_text(required(entry, "id"), "id");
      // The name is mandatory here and taken as sent, not derived from the id, and embedding
      // models are not filtered out.
      info.name = as_text(required(entry, "name"), "name");
      info.description = optional_text(entry, "description");
      info.context_length = optional_i64(entry, "context_length");
      if (const json* pricing = optional_key(entry, "pricing")) {
        // Without this check an array would pass as a price record with both prices null, because
        // key lookup on a non-object finds nothing.
        if (!pricing->is_object()) undecodable("invalid type for `pricing`: expected an object");
        info.pricing = models::ModelPricing{price(*pricing, "prompt"), price(*pricing, "completion")};
      }
      out.push_back(std::move(info));
    }
    return out;
  });
}

}  // namespace lumadrift::app

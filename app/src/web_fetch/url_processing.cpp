/*
 * Gathers the web pages of one turn, stores them and formats them for the model. Reused records
 * come first and are read from disk; new addresses are then fetched by a small pool of threads,
 * and once all have finished the calling thread stores, links and reports them one by one in
 * request order. Failures are kept per page: a page that cannot be fetched becomes a resource with
 * an error, and a storage error is logged while the other pages go on. The message links let the
 * same records be found again later.
 */
#include "app/src/web_fetch/url_processing.h"

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/providers/thinking.h"
#include "agent-core/src/web_fetch/page_fetch.h"
#include "app/src/db/contexts.h"
#include "app/src/db/web_context.h"
#include "app/src/web_fetch/fetch_settings.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;

// Pages fetched at once for one turn.
constexpr size_t kParallelFetches = 8;

// One address on its way through fetch_all: page is set on success, otherwise error says why.
// typed marks an address from the user, which sets allow_private for its fetch and later decides
// the stored source type.
struct PageOutcome {
  std::string url;
  bool typed = false;
  std::optional<agent::web::FetchedPage> page;
  std::string error;
};

std::vector<PageOutcome> fetch_all(std::vector<PageOutcome> jobs, const agent::web::FetchConfig& config,
                                   const agent::web::FetchEnvironment& env, const runtime::CancellationToken& token) {
  // Shared counter that deals out indexes. With 3 jobs the workers draw 0, 1 and 2, and each then
  // draws a number past the end and stops. An index goes to one worker only, and the vector is not
  // resized meanwhile, so jobs are written without a lock.
  std::atomic<size_t> next{0};
  const auto worker = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      PageOutcome& job = jobs[i];
      // An exception leaving a thread function would terminate the process, so it becomes this
      // job's error text.
      try {
        job.page =
            agent::web::fetch_page(job.url, config, agent::web::FetchPolicy{.allow_private = job.typed}, env, token);
      } catch (const std::exception& e) {
        job.error = e.what();
      }
    }
  };
  std::vector<std::thread> threads;
  // Three jobs start three threads, twenty start eight, none start none.
  for (size_t i = 0; i < std::min(jobs.size(), kParallelFetches); ++i) threads.emplace_back(worker);
  // The workers hold references to locals of this call, so all must end before it returns.
  for (auto& t : threads) t.join();
  return jobs;
}

// Stores one page's text content-addressed and records it; the record, or nullopt after logging.
std::optional<models::FetchResult> store_page(const Database& db, const AppDirs& dirs,
                                              const agent::web::FetchedPage& page, const UrlFetchRequest& request,
                                              bool from_search) {
  // The hash of the text names the file, so equal text from different addresses shares one path.
  const std::string hash = hash_content(page.content);
  std::string storage_path = fmt::format("fetch/{}.{}", hash, "md");
  std::optional<models::FetchResult> existing;
  try {
    existing = db::find_fetch_by_hash(db, hash);
  } catch (const std::exception&) {
    // Stored again below.
  }
  // Only the file is shared: a new row is still created below, with its own address and title.
  if (existing) {
    LD_LOG_INFO("♻️ [dedup] Reusing existing fetch content for {} (hash: {}...)", page.url, hash.substr(0, 8));
    storage_path = existing->storage_path;
  } else {
    try {
      write_content(dirs, storage_path, page.content);
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to save content to filesystem for {}: {}", page.url, e.what());
      return std::nullopt;
    }
  }
  try {
    NewFetchResult row;
    row.source_type = from_search ? "search" : "user";
    // A typed address has no search behind it, so its source_id stays unset.
    if (from_search) row.source_id = request.search_result_id;
    row.url = page.url;
    if (!page.title.empty()) row.title = page.title;
    row.description = page.description;
    row.storage_path = storage_path;
    row.content_type = page.content_type;
    row.original_mime = page.original_mime;
    row.status = "completed";
    row.original_size = static_cast<int64_t>(page.original_size);
    row.processed_size = static_cast<int64_t>(page.content.size());
    row.content_hash = hash;
    return db::create_fetch_result(db, row);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Failed to create fetch_result for {}: {}", page.url, e.what());
    return std::nullopt;
  }
}

}  // namespace

UrlFetchOutcome fetch_and_store_urls(const Database& db, const AppDirs& dirs, const EventEmitter& emit,
                                     const UrlFetchRequest& request) {
  return fetch_and_store_urls(db, dirs, emit, request, runtime::CancellationToken());
}

UrlFetchOutcome fetch_and_store_urls(const Database& db, const AppDirs& dirs, const EventEmitter& emit,
                                     const UrlFetchRequest& request, const runtime::CancellationToken& token) {
  UrlFetchOutcome out;
  const size_t total = request.user_urls.size() + request.search_urls.size();
  LD_LOG_INFO("🔍 [url_processing] Processing {} URLs", total);
  const agent::web::FetchConfig config = load_fetch_config(db);
  LD_LOG_INFO("⚙️ [url_processing] Using fetch config: mode={}, local_method={}",
              agent::web::fetch_mode_text(config.mode), agent::web::local_method_text(config.local_method));

  for (const std::string& id : request.reuse_fetch_result_ids) {
    models::FetchResult result;
    try {
      result = db::get_fetch_result(db, id);
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to load fetch_result {} for reuse: {}", id, e.what());
      continue;
    }
    try {
      db::link_message_context(db, request.message_id, ContextKind::FetchResult, id, std::nullopt);
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to link reused fetch_result {} to message: {}", id, e.what());
    }
    LD_LOG_INFO("♻️ [url_processing] Reusing fetch_result {} for {}", id, request.message_id);
    // The resource is built first because the next line moves result away. A record whose file
    // cannot be read still counts as stored but gives the model nothing.
    if (auto resource = resource_from_fetch_result(dirs, result)) out.resources.push_back(std::move(*resource));
    out.stored.push_back(std::move(result));
  }

  // With no new addresses no processing events are sent, even when records were reused.
  if (total > 0) {
    json urls = json::array();
    std::vector<PageOutcome> jobs;
    for (const auto& u : request.user_urls) {
      urls.push_back(u);
      jobs.push_back(PageOutcome{u, true, std::nullopt, {}});
    }
    for (const auto& u : request.search_urls) {
      urls.push_back(u);
      jobs.push_back(PageOutcome{u, false, std::nullopt, {}});
    }
    emit("attachment-processing-started",
         json{{"conversation_id", request.conversation_id}, {"message_id", request.message_id}, {"urls", urls}});
    jobs = fetch_all(std::move(jobs), config, app_fetch_environment(), token);
    bool any_failed = false;
    // Runs after all fetches have joined, on one thread. Two addresses with the same text
    // therefore meet in order: the second finds the first one's row by hash and reuses its file.
    for (size_t i = 0; i < jobs.size(); ++i) {
      PageOutcome& job = jobs[i];
      if (!job.page) {
        any_failed = true;
        LD_LOG_WARN("⚠️ [url_processing] Failed to fetch {}: {}", job.url, job.error);
        out.resources.push_back(FetchedWebResource{job.url, std::nullopt, job.error});
        continue;
      }
      auto stored = store_page(db, dirs, *job.page, request, !job.typed);
      if (stored) {
        try {
          db::link_message_context(db, request.message_id, ContextKind::FetchResult, stored->id, std::nullopt);
        } catch (const std::exception& e) {
          LD_LOG_ERROR("Failed to link fetch_result to message: {}", e.what());
        }
        emit("attachment-update", json{{"conversation_id", request.conversation_id},
                                       {"message_id", request.message_id},
                                       {"completed_url", job.url}});
        out.stored.push_back(std::move(*stored));
      }
      // Moved only after store_page has read it. The model gets the text even if storing failed,
      // so a disk or database error does not cost the answer its source.
      out.resources.push_back(FetchedWebResource{job.url, std::move(job.page->content), std::nullopt});
    }
    // One failed fetch among three makes the status "failed", though the other two are delivered;
    // storage errors do not affect it.
    emit("attachment-processing-complete", json{{"conversation_id", request.conversation_id},
                                                {"message_id", request.message_id},
                                                {"status", any_failed ? "failed" : "success"}});
  }
  LD_LOG_INFO("📄 [url_processing] Fetched {} web resources", out.resources.size());
  return out;
}

std::optional<FetchedWebResource> resource_from_fetch_result(const AppDirs& dirs, const models::FetchResult& result) {
  try {
    return FetchedWebResource{result.url, read_content(dirs, result.storage_path), std::nullopt};
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Failed to read fetch_result {} from {}: {}", result.id, result.storage_path, e.what());
    return std::nullopt;
  }
}

std::vector<FetchedWebResource> load_message_fetch_resources(const Database& db, const AppDirs& dirs,
                                                             const std::string& message_id) {
  std::vector<FetchedWebResource> out;
  std::vector<models::FetchResult> results;
  try {
    results = db::get_fetch_results_by_message(db, message_id);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Failed to load fetch results for {}: {}", message_id, e.what());
    return out;
  }
  for (const auto& result : results) {
    if (auto resource = resource_from_fetch_result(dirs, result)) out.push_back(std::move(*resource));
  }
  return out;
}

// Appends one block per page in the given order and returns the text unchanged when there are no
// pages. An unfetched page still leaves a note, so the model can see that the address was tried.
std::string build_llm_content_with_attachments(const std::string& text, const std::vector<FetchedWebResource>& pages) {
  std::string out = text;
  for (const auto& page : pages) {
    if (page.content) {
      out += fmt::format("\n\n---\n**Content from {}:**\n\n{}", page.url,
                         std::string(utf8::trim_white_space(*page.content)));
    } else {
      out += fmt::format("\n\n---\n**Note:** Could not fetch content from {}: {}", page.url, page.error.value_or(""));
    }
  }
  return out;
}

}  // namespace lumadrift::app

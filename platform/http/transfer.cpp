/*
 * Runs one HTTP request over libcurl on the thread that pulls from it. The Transfer constructor
 * sets up an easy handle and adds it to a multi handle borrowed from ClientCore; after that,
 * wait_for_head() and next_chunk() drive it through pump(), which lets libcurl work and waits
 * until what the caller asked for is there. Meanwhile the callbacks fill headers_, status_ and
 * pending_ and note the time of the last activity. What goes wrong inside them is left in members
 * that error_for() later turns into an HttpError.
 */
#include "platform/http/transfer.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "platform/base/ascii.h"
#include "platform/http/url.h"

namespace lumadrift::http::detail {

namespace {

// Header and status lines: blanks before a field, blanks and the line ending after it.
std::string_view trim_field(std::string_view s) { return trim_end(trim_start(s, " \t"), " \t\r\n"); }

constexpr size_t kMaxIdleMultis = 4;
// Going past this ends the transfer with CURLE_TOO_MANY_REDIRECTS, which error_for() reports as a
// Request error.
constexpr long kMaxRedirects = 10;

void global_init() {
  static std::once_flag once;
  // libcurl's global set-up must come before its other calls; call_once covers clients created on
  // several threads at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's callbacks are C: nothing may be thrown through them. A failure is recorded where the
// transfer's thread finds it, and the callback returns what makes libcurl stop.

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* core) {
  try {
    // There is one mutex for each kind of shared data, indexed by libcurl's own number for it, so
    // DNS and TLS session lookups do not block each other.
    static_cast<ClientCore*>(core)->share_locks[data].lock();
  } catch (...) {
    // std::mutex::lock throws only when the system refuses the lock; nothing can be done here.
    std::terminate();
  }
}

void unlock_share(CURL*, curl_lock_data data, void* core) {
  static_cast<ClientCore*>(core)->share_locks[data].unlock();
}

// The numeric text of a socket address, for the refusal message.
std::string address_text(const sockaddr& address) {
  // Zeroed so that another address family, or a failed conversion, leaves an empty text and gets
  // the fallback wording.
  char text[INET6_ADDRSTRLEN] = {};
  if (address.sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  else if (address.sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  return text[0] != '\0' ? std::string(text) : std::string("an unknown address");
}

// Line breaks or NUL in a header would let a value smuggle extra headers or a second request.
bool header_text_is_safe(std::string_view text) {
  // The length is given because the NUL would otherwise end the set after CR and LF.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The host (and port when given) of `url` for error messages; the whole text when it does not parse.
std::string host_of(const std::string& url) {
  const auto parsed = parse_url(url);
  if (!parsed || !parsed->host) return url;
  return parsed->port ? fmt::format("{}:{}", *parsed->host, *parsed->port) : *parsed->host;
}

// Hosts never reached through a proxy: loopback (tests, local model servers) plus the user's own
// no_proxy list, which setting CURLOPT_NOPROXY would otherwise replace.
const std::string& no_proxy_hosts() {
  static const std::string hosts = [] {
    std::string list = "localhost,127.0.0.1,::1";
    const char* env = std::getenv("no_proxy");
    if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
    if (env != nullptr && std::string_view(env) == "*") return std::string("*");
    if (env != nullptr && *env != '\0') list += std::string(",") + env;
    return list;
  }();
  return hosts;
}

long to_curl_ms(std::chrono::milliseconds ms) {
  // The lower bound is 1 because libcurl reads 0 as no limit or as its own default: a duration of
  // zero therefore becomes 1 ms. The upper bound keeps the cast from overflowing where long is
  // narrow.
  return static_cast<long>(std::clamp<int64_t>(ms.count(), 1, std::numeric_limits<long>::max()));
}

// Default headers first, each dropped when the request sets a header of the same name.
Headers merged_headers(const Headers& defaults, const Headers& requested) {
  Headers merged;
  for (const auto& header : defaults) {
    bool overridden = std::any_of(requested.begin(), requested.end(),
                                  [&](const auto& h) { return header_name_equals(h.first, header.first); });
    if (!overridden) merged.push_back(header);
  }
  // The request's headers go in unfiltered, so a name it repeats is sent repeatedly.
  merged.insert(merged.end(), requested.begin(), requested.end());
  // A large body would otherwise wait for "100 Continue" first.
  merged.emplace_back("Expect", "");
  return merged;
}

// Runs on the merged headers, before header_list() glues them into lines, so client defaults are
// checked as well. A colon inside a name would move the point where the value begins.
void check_request_text(const Headers& headers, const std::string& method, const std::string& url) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || name.find(':') != std::string::npos || !header_text_is_safe(name) ||
        !header_text_is_safe(value)) {
      throw HttpError(HttpErrorKind::Request,
                      fmt::format("error building request for url ({}): invalid header \"{}\"", url, name));
    }
  }
  if (!header_text_is_safe(method) || method.empty()) {
    throw HttpError(HttpErrorKind::Request, fmt::format("error building request for url ({}): invalid method", url));
  }
}

// The header lines libcurl sends; the caller owns the list.
curl_slist* header_list(const Headers& headers) {
  curl_slist* list = nullptr;
  // For example, "Accept" with "text/plain" becomes "Accept: text/plain", "X-Empty" with no value
  // becomes "X-Empty;", and the empty "Expect" becomes "Expect:".
  for (const auto& [name, value] : headers) {
    // "Name:" removes a header libcurl would add (used for Expect); "Name;" sends it empty.
    std::string line = value.empty() ? name + (name == "Expect" ? ":" : ";") : name + ": " + value;
    curl_slist* grown = curl_slist_append(list, line.c_str());
    // A failed append leaves the old list untouched, so it still has to be freed here.
    if (grown == nullptr) {
      curl_slist_free_all(list);
      throw HttpError(HttpErrorKind::Request, "out of memory building request headers");
    }
    list = grown;
  }
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

ClientCore::ClientCore(ClientOptions opts) : options(std::move(opts)) {
  global_init();
  share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  // libcurl hands this pointer to the lock callbacks, so the object must stay at the same address
  // while the share exists.
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  // Connections are not shared here (libcurl does not support that across threads); each pooled
  // multi handle keeps its own connection cache instead.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

ClientCore::~ClientCore() {
  // Each Transfer holds a shared_ptr to this object, so no transfer is still using the share or a
  // multi handle at this point.
  for (CURLM* multi : idle_multis_) curl_multi_cleanup(multi);
  curl_share_cleanup(share);
}

// Hands out a multi handle that belongs to the caller alone until give_back_multi(). The lock
// covers just the list, so creating a new handle does not hold up other threads.
CURLM* ClientCore::take_multi() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_multis_.empty()) {
      // The handle returned last is taken first, as its cached connections are the most likely to
      // be still open.
      CURLM* multi = idle_multis_.back();
      idle_multis_.pop_back();
      return multi;
    }
  }
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) throw HttpError(HttpErrorKind::Request, "cannot create an HTTP transfer");
  return multi;
}

// The handle must have no easy handle attached any more. When four are already idle, a fifth is
// destroyed, and its cached connections with it.
void ClientCore::give_back_multi(CURLM* multi) {
  {
    std::lock_guard lock(pool_mutex_);
    if (idle_multis_.size() < kMaxIdleMultis) {
      idle_multis_.push_back(multi);
      return;
    }
  }
  // Done after the lock is released, since closing connections can take time.
  curl_multi_cleanup(multi);
}

// ---------------------------------------------------------------------------------------------------

Transfer::Transfer(std::shared_ptr<ClientCore> core, const Request& request, const runtime::CancellationToken& token)
    : core_(std::move(core)),
      url_(request.url),
      host_(host_of(request.url)),
      body_(request.body),
      idle_timeout_(request.idle_timeout.value_or(core_->options.idle_timeout)),
      max_body_bytes_(request.max_body_bytes.value_or(core_->options.max_body_bytes)),
      waker_(std::make_shared<Waker>()) {
  // The destructor does not run for an object whose constructor throws, so the failure paths below
  // and in start() free by hand what was made before them.
  const Headers headers = merged_headers(core_->options.default_headers, request.headers);
  check_request_text(headers, request.method, url_);
  header_list_ = header_list(headers);
  easy_ = curl_easy_init();
  if (easy_ == nullptr) {
    curl_slist_free_all(header_list_);
    throw HttpError(HttpErrorKind::Request, "cannot create an HTTP transfer");
  }
  set_connection_options(request);
  set_method(request.method);
  set_callbacks();
  start(token);
}

void Transfer::set_connection_options(const Request& request) {
  const ClientOptions& options = core_->options;
  curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
  // libcurl writes to this buffer during the transfer, which is why it is a member that lives as
  // long as easy_.
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_SHARE, core_->share);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  // Restricts redirects too, so a server cannot send the transfer on to another scheme such as
  // file.
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  follow_redirects_ = request.follow_redirects.value_or(options.follow_redirects);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, follow_redirects_ ? 1L : 0L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, no_proxy_hosts().c_str());
  // Without this, a proxy's reply to CONNECT would reach on_header(), and its closing blank line
  // would pass for the end of the real head.
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // libcurl does not copy the list, so it must be freed after the easy handle.
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  allow_address_ = request.allow_address;
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
  if (!options.ca_certificates_pem.empty()) {
    // CURL_BLOB_COPY makes libcurl keep its own copy, so the local blob may go out of scope.
    curl_blob blob{const_cast<char*>(options.ca_certificates_pem.data()), options.ca_certificates_pem.size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!options.user_agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, options.user_agent.c_str());

  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                   to_curl_ms(request.connect_timeout.value_or(options.connect_timeout)));
  // The request's own limit wins over the client's; with neither set, the whole transfer has no
  // time limit, just the connect and idle ones.
  if (auto total = request.total_timeout ? request.total_timeout : options.total_timeout) {
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, to_curl_ms(*total));
  }
}

void Transfer::set_method(const std::string& method) {
  // A GET with a body falls through to the last branch, which sends the body as for POST and then
  // puts the name "GET" on the request line.
  if (method == "GET" && body_.empty()) {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // Tells libcurl that no body follows the head; merely renaming the method would leave it
    // waiting for one.
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else {
    // The size is given explicitly because the body may contain NUL bytes. POSTFIELDS is not
    // copied, so body_ must stay unchanged until the transfer is over.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

void Transfer::set_callbacks() {
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  // Progress calls are off by default; on_progress() would not run without this.
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
}

// Hands the transfer to a pooled multi handle; a cancellation from then on wakes its wait.
void Transfer::start(const runtime::CancellationToken& token) {
  multi_ = core_->take_multi();
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
    core_->give_back_multi(multi_);
    multi_ = nullptr;
    curl_easy_cleanup(easy_);
    curl_slist_free_all(header_list_);
    throw HttpError(HttpErrorKind::Request, "cannot start an HTTP transfer");
  }
  // Set before the callback is registered, so a cancellation that comes at once already finds the
  // handle to wake.
  waker_->multi = multi_;
  // The callback holds the waker and not this, so it touches no part of a Transfer that is being
  // destroyed on another thread.
  registration_ = token.on_cancel([waker = waker_] {
    // The flag is set before the wake-up, so that pump() finds it once the poll returns. A wake-up
    // that comes just before the poll is not lost: libcurl makes the next poll return at once.
    waker->cancelled = true;
    std::lock_guard lock(waker->mutex);
    if (waker->multi != nullptr) curl_multi_wakeup(waker->multi);
  });
  last_activity_ = Clock::now();
}

Transfer::~Transfer() {
  // The order matters: the callback is dropped and the waker emptied before the multi handle goes
  // back to the pool. Otherwise a late cancellation could wake a handle that already serves
  // another transfer or has been destroyed.
  registration_.reset();
  {
    std::lock_guard lock(waker_->mutex);
    waker_->multi = nullptr;
  }
  if (multi_ != nullptr) {
    // Removing an unfinished transfer closes its connection; a finished one stays cached for reuse.
    curl_multi_remove_handle(multi_, easy_);
    core_->give_back_multi(multi_);
  }
  curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

void Transfer::wait_for_head() {
  // Body bytes that arrive together with the head stay in pending_ for the first next_chunk().
  pump([this] { return head_done_; });
  // A transfer that ended without a head (cannot happen for a successful one) is still a response.
  head_done_ = true;
}

std::optional<std::string> Transfer::next_chunk() {
  pump([this] { return !pending_.empty(); });
  // pump() throws on failure, so an empty buffer here means that the body ended normally.
  if (pending_.empty()) return std::nullopt;
  return std::exchange(pending_, std::string());
}

// Drives the transfer until ready() holds or it has ended, and throws if it failed or was
// cancelled. On a plain return either ready() is true or the transfer finished without an error,
// so callers must look at their own condition again.
template <typename Ready>
void Transfer::pump(Ready ready) {
  // A failure is final: each later call throws the same error without touching libcurl.
  if (failure_) throw *failure_;
  const Clock::time_point entered = Clock::now();
  while (!ready() && !done_) {
    if (waker_->cancelled) fail(HttpError(HttpErrorKind::Cancelled, "request cancelled"));
    int running = 0;
    if (CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
      fail(HttpError(HttpErrorKind::Request,
                     fmt::format("error sending request for url ({}): {}", url_, curl_multi_strerror(code))));
    }
    collect_done();
    // Leaves before the idle check and the poll, so data that has just come in is handed over
    // without delay.
    if (ready() || done_) break;
    if (waker_->cancelled) fail(HttpError(HttpErrorKind::Cancelled, "request cancelled"));

    // The idle clock runs only while we wait and only once connected (the connect time-out covers
    // the time before); a slow reader that pulls late does not count against the server.
    const Clock::time_point now = Clock::now();
    // The longest single wait. Before the connection is up no idle deadline applies, and libcurl's
    // connect time-out ends the attempt.
    int wait_ms = 1000;
    if (!connected_ && connected()) {
      connected_ = true;
      last_activity_ = now;
    }
    if (connected_) {
      // With an idle limit of 30 s, last data at second 0 and a pull entered at second 100, the
      // deadline is second 130, not 30.
      const Clock::time_point deadline = std::max(last_activity_, entered) + idle_timeout_;
      if (now >= deadline) fail(idle_error());
      // Rounded up so that 0.4 ms left waits 1 ms; rounding down to 0 would spin. With 2500 ms
      // left the wait is 1000, and the loop then looks again.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(left, 1, 1000));
    }
    curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
  }
  // Comes before the other outcomes, because on_progress() makes libcurl end a cancelled transfer
  // with a general abort code, which should be reported as Cancelled.
  if (waker_->cancelled) fail(HttpError(HttpErrorKind::Cancelled, "request cancelled"));
  // Checked before the result, so bytes received ahead of a failure are delivered first. If a
  // connection breaks after 5 bytes, one next_chunk() returns the 5 bytes and the following one
  // throws.
  if (ready()) return;
  if (done_ && result_ != CURLE_OK) fail(error_for(result_));
}

void Transfer::collect_done() {
  int left = 0;
  // The result of a finished transfer is delivered just once through this queue, so it is stored
  // in result_ for later calls to pump().
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
      done_ = true;
      result_ = message->data.result;
    }
  }
}

void Transfer::fail(HttpError error) {
  // Stored before throwing, so that pump() can repeat it.
  failure_ = error;
  throw error;
}

bool Transfer::connected() const {
  // This time stays 0 until the connection, including any TLS handshake, is ready to carry the
  // request.
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  return pretransfer > 0;
}

HttpError Transfer::idle_error() const {
  if (head_done_) {
    return HttpError(HttpErrorKind::Timeout,
                     fmt::format("error reading a body from connection: no data received for {} ms "
                                 "(operation timed out)",
                                 idle_timeout_.count()));
  }
  return HttpError(HttpErrorKind::Timeout,
                   fmt::format("error sending request for url ({}): no response from {} for {} ms "
                               "(operation timed out)",
                               url_, host_, idle_timeout_.count()));
}

curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(self);
  const auto& target = reinterpret_cast<const sockaddr&>(address->addr);
  // Runs when libcurl is about to open a socket, after name resolution, so the check sees the
  // actual numeric address and not the host name. Connections opened for redirects pass through
  // here too. Without a filter, every address is accepted.
  if (transfer->allow_address_ && !transfer->allow_address_(target)) {
    transfer->refused_address_ = address_text(target);
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps child programs from inheriting the connection.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Looks first at the causes recorded by our own callbacks, because for those libcurl knows no more
// than that a callback stopped it. After that the code picks the kind, and head_done_ tells a
// failed body from a failed request.
HttpError Transfer::error_for(CURLcode code) const {
  if (!refused_address_.empty()) {
    return HttpError(HttpErrorKind::Connect,
                     fmt::format("error sending request for url ({}): connection to {} refused: {} is not an "
                                 "address this request may reach",
                                 url_, host_, refused_address_));
  }
  if (!callback_failure_.empty()) {
    return head_done_ ? HttpError(HttpErrorKind::Body,
                                  fmt::format("error reading a body from connection: {}", callback_failure_))
                      : HttpError(HttpErrorKind::Request,
                                  fmt::format("error sending request for url ({}): {}", url_, callback_failure_));
  }
  // The buffer usually says more than the general text for the code, but it can be empty.
  const std::string detail = error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpError(HttpErrorKind::Connect,
                       fmt::format("error sending request for url ({}): connection to {} failed: {}", url_, host_,
                                   detail));
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
      return HttpError(HttpErrorKind::Request, fmt::format("error sending request for url ({}): {}", url_, detail));
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl uses one code for both the connect and the total time-out; whether the connection
      // was ever ready tells them apart.
      if (!connected()) {
        return HttpError(HttpErrorKind::Connect,
                         fmt::format("error sending request for url ({}): connection to {} timed out: {}", url_, host_,
                                     detail));
      }
      if (head_done_) {
        return HttpError(HttpErrorKind::Timeout, fmt::format("error reading a body from connection: {}", detail));
      }
      return HttpError(HttpErrorKind::Timeout,
                       fmt::format("error sending request for url ({}): operation timed out: {}", url_, detail));
    default:
      if (head_done_) {
        return HttpError(HttpErrorKind::Body, fmt::format("error reading a body from connection: {}", detail));
      }
      return HttpError(HttpErrorKind::Request,
                       fmt::format("error sending request for url ({}): connection to {} failed: {}", url_, host_,
                                   detail));
  }
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  try {
    // The return value equals the bytes given, which tells libcurl to go on.
    return self->take_header_line(std::string_view(data, size * count));
  } catch (const std::exception& e) {
    self->callback_failure_ = e.what();
  } catch (...) {
    self->callback_failure_ = "unknown failure";
  }
  return 0;  // less than given: libcurl ends the transfer
}

// Called with one header line at a time. Each status line starts the head afresh and the blank
// line decides whether that head is the final one, so after "302 with Location, then 200" just the
// headers of the 200 remain.
size_t Transfer::take_header_line(std::string_view line) {
  const size_t length = line.size();
  last_activity_ = Clock::now();
  if (head_done_) return length;  // trailers of a chunked body
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer, a redirect being followed, or the final response.
    headers_.clear();
    location_seen_ = false;
    status_ = 0;
    size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // For "HTTP/1.1 200 OK" this leaves "200 OK", and from_chars stops at the blank with 200.
      // Text without a leading number leaves status_ at 0.
      std::string_view code = trim_field(line.substr(space + 1));
      std::from_chars(code.data(), code.data() + code.size(), status_);
    }
    return length;
  }
  std::string_view trimmed = trim_field(line);
  if (trimmed.empty()) {
    const int status = status_;
    const bool interim = status >= 100 && status < 200;
    // A 302 without Location, or any redirect when following is off, is the final response and
    // goes to the caller; so does a 304, which is an answer about a cached copy.
    const bool redirect_followed =
        follow_redirects_ && location_seen_ && status >= 300 && status < 400 && status != 304;
    if (!interim && !redirect_followed) head_done_ = true;
    return length;
  }
  size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return length;
  std::string name(trim_field(trimmed.substr(0, colon)));
  // Compared before the next line moves name away.
  if (header_name_equals(name, "location")) location_seen_ = true;
  // Repeated headers stay separate entries, in the order they arrived.
  headers_.emplace_back(std::move(name), std::string(trim_field(trimmed.substr(colon + 1))));
  return length;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  const size_t length = size * count;
  try {
    self->last_activity_ = Clock::now();
    self->head_done_ = true;
    // One round of libcurl may call this several times; the parts collect here and leave as a
    // single chunk.
    self->pending_.append(data, length);
    return length;
  } catch (const std::exception& e) {
    self->callback_failure_ = e.what();
  } catch (...) {
    self->callback_failure_ = "unknown failure";
  }
  return 0;  // less than given: libcurl ends the transfer
}

// Throws nothing: it only compares and stores numbers.
int Transfer::on_progress(void* self_ptr, curl_off_t, curl_off_t dl_now, curl_off_t, curl_off_t ul_now) noexcept {
  auto* self = static_cast<Transfer*>(self_ptr);
  // libcurl also calls this when nothing has moved, so just a changed count restarts the idle
  // clock. Sent bytes count too, which keeps a long upload from being taken for a silent server.
  if (dl_now != self->last_dl_ || ul_now != self->last_ul_) {
    self->last_dl_ = dl_now;
    self->last_ul_ = ul_now;
    self->last_activity_ = Clock::now();
  }
  // Returning non-zero aborts the transfer at once when the caller cancelled.
  return self->waker_->cancelled ? 1 : 0;
}

}  // namespace lumadrift::http::detail

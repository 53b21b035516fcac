/*
 * Tests the client side of MCP at two levels: single functions fed hand-built JSON, and whole
 * sessions against test servers reached over stdio or HTTP. The handler is the shared centre: it
 * takes in notifications and server requests, and its progress registry and prompter are also used
 * by calls made through a session's peer. Effects that come from other threads or processes are
 * polled with `eventually`, through atomics, a mutex or a log file, instead of being expected at
 * once. Limits are mostly checked on both sides of the exact bound, so changing a limit in the
 * code means changing the numbers here. One test changes HOME for the whole process and puts it
 * back before it ends.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "agent-core/src/policy/path_policy.h"

#include "agent-core/src/mcp/call.h"
#include "agent-core/src/mcp/connection.h"
#include "agent-core/src/mcp/elicitation.h"
#include "agent-core/src/mcp/handler.h"
#include "agent-core/src/mcp/listing.h"
#include "agent-core/src/mcp/prompt.h"
#include "agent-core/src/mcp/resource.h"
#include "agent-core/src/mcp/result.h"
#include "platform/base/testing/eventually.h"
#include "platform/log/logger.h"
#include "platform/mcp/stdio_transport.h"
#include "platform/mcp/testing/servers.h"

namespace lumadrift::agent::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace testing_servers = ::lumadrift::mcp::testing;

// The counter is atomic because a debounced call can arrive on another thread while the test polls
// the value.
struct CountingSink : McpNotificationSink {
  std::atomic<int> calls{0};
  void tools_list_changed() override { ++calls; }
};

// Owns one fresh directory for the length of a scope. The destructor also runs when a failed
// ASSERT returns early from the test, so nothing stays behind.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string of our own
    // and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ld-mcp-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// A file that does not exist yet reads as an empty string, not as an error, so this can be polled
// before another process has written anything.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(McpHandler, IdentityCapabilitiesAndServerRequests) {
  LumaDriftClientHandler bare("s", nullptr);
  EXPECT_EQ(bare.get_info()["clientInfo"], (json{{"name", "lumadrift"}, {"version", "0.1.0"}}));
  EXPECT_EQ(bare.get_info()["capabilities"], json::object());
  // Four folders go in and two roots come out: the relative one is left out, and "/home/u/My
  // Project/." is the first folder again once normalised. The builder calls leave `bare` as it
  // was, which is why it still answers with an empty root list further down.
  auto full = bare.with_client_version("0.12.0").with_roots([] {
    return std::vector<std::filesystem::path>{"/home/u/My Project", "rel/dir", "/srv/data/", "/home/u/My Project/."};
  });
  EXPECT_EQ(full.get_info()["clientInfo"]["version"], "0.12.0");
  EXPECT_EQ(full.get_info()["capabilities"], (json{{"roots", {{"listChanged", true}}}}));
  auto roots = std::get<json>(full.handle_request("roots/list", json::object(), {}));
  EXPECT_EQ(roots, (json{{"roots",
                          {{{"uri", "file:///home/u/My%20Project/"}, {"name", "My Project"}},
                           {{"uri", "file:///srv/data/"}, {"name", "data"}}}}}));
  // The root folder has no last path component to serve as a name, so the `name` member is omitted
  // instead of being sent empty.
  EXPECT_EQ(roots_result({std::filesystem::path("/")}), (json{{"roots", {{{"uri", "file:///"}}}}}));
  EXPECT_EQ(std::get<json>(bare.handle_request("roots/list", json::object(), {})), (json{{"roots", json::array()}}));
  // A request the client does not serve gets the JSON-RPC "method not found" code, with the bare
  // method name as its message.
  auto sampling =
      std::get<::lumadrift::mcp::ErrorObject>(full.handle_request("sampling/createMessage", json::object(), {}));
  EXPECT_EQ(sampling.code, -32601);
  EXPECT_EQ(sampling.message, "sampling/createMessage");
  EXPECT_EQ(std::get<::lumadrift::mcp::ErrorObject>(bare.handle_request("example/other", json::object(), {})).message,
            "example/other");
  EXPECT_EQ(std::get<json>(bare.handle_request("ping", json::object(), {})), json::object());
}

TEST(McpHandler, ToolListChangesAreDebounced) {
  // The debounce's wait ends when the test says so: notifications within one wait make one call.
  std::mutex mutex;
  // These locals are captured by reference in the wait below. They are declared before the
  // handler, so they are destroyed after it.
  std::condition_variable changed;
  int waits = 0;
  int fired = 0;
  // Each wait takes the next number and returns once that many fires have happened. The first wait
  // has number 1 and ends at the first fire; the second has number 2, so the earlier fire cannot
  // release it. The timeout only keeps a broken test from hanging.
  auto wait = [&] {
    std::unique_lock lock(mutex);
    const int mine = ++waits;
    changed.notify_all();
    changed.wait_for(lock, test_support::kSafetyNet, [&] { return fired >= mine; });
  };
  auto fire = [&] {
    // The count changes under the mutex, so a waiter cannot miss it between testing its condition
    // and going to sleep.
    std::lock_guard lock(mutex);
    ++fired;
    changed.notify_all();
  };
  auto waits_started = [&] {
    std::lock_guard lock(mutex);
    return waits;
  };
  auto sink = std::make_shared<CountingSink>();
  LumaDriftClientHandler handler = LumaDriftClientHandler("s", sink).with_debounce_wait(wait);
  // A copy must share the debounce with its source: the notification sent through `copy` has to
  // fall into the same wait as the two sent through `handler`.
  auto copy = handler;
  handler.handle_notification("notifications/tools/list_changed", json::object());
  copy.handle_notification("notifications/tools/list_changed", json::object());
  handler.handle_notification("notifications/tools/list_changed", json::object());
  // Three notifications have started one wait. Seeing it started first gives the zero-calls check
  // below its meaning, since the wait is then known to be held open.
  ASSERT_TRUE(test_support::eventually([&] { return waits_started() == 1; }));
  EXPECT_EQ(sink->calls.load(), 0);
  fire();
  ASSERT_TRUE(test_support::eventually([&] { return sink->calls.load() == 1; }));
  // Once the first wait has delivered its call, a new notification must open a second wait. A
  // debounce that stayed marked as pending would lose this one.
  handler.handle_notification("notifications/tools/list_changed", json::object());
  ASSERT_TRUE(test_support::eventually([&] { return waits_started() == 2; }));
  fire();
  ASSERT_TRUE(test_support::eventually([&] { return sink->calls.load() == 2; }));
  EXPECT_EQ(waits_started(), 2);
}

TEST(McpHandler, ServerLogLinesAreEscapedCutAndLevelled) {
  log::LogCapture capture;
  // Data that is not a string is logged as compact JSON, and a missing logger name shows as "-".
  log_server_message("srv", json{{"level", "notice"}, {"data", {{"a", 1}}}});
  log_server_message("srv", json{{"level", "emergency"}, {"data", "bad\x1b[2Jline"}, {"logger", "L"}});
  // One character over the cut: 4,000 are kept and "... " marks the loss.
  log_server_message("srv", json{{"level", "debug"}, {"data", std::string(4001, 'x')}});
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].message, R"({"a":1} mcp_server="srv" logger="-")");
  EXPECT_EQ(lines[1].level, log::Level::Error);
  EXPECT_EQ(lines[1].message.find('\x1b'), std::string::npos);
  EXPECT_NE(lines[1].message.find("\\x1b[2Jline"), std::string::npos);
  // rfind with position 0 can match only at the very start, so comparing it with 0 is a prefix
  // test. The same idiom is used throughout these tests.
  EXPECT_EQ(lines[2].message.rfind(std::string(4000, 'x') + "... ", 0), 0u);
}

// A server that floods its log messages gets a bounded share of the log: a burst, then a rate,
// and a total; the drops are told in the program's own lines.
TEST(McpHandler, AServersLogMessagesAreRateLimitedAndCapped) {
  using Budget = ::lumadrift::mcp::ServerLogBudget;
  // The budget is told the time by its caller, so the rate can be tested with invented times and
  // without sleeping.
  const auto t0 = std::chrono::steady_clock::now();
  {
    log::LogCapture capture;
    Budget budget("srv", "log messages", Budget::Limits{.max_bytes = 1000, .per_second = 10, .burst = 3});
    int taken = 0;
    // Five lines at the same instant against a burst of 3: three are taken and two dropped. The
    // drops stay unreported for now, as the empty capture shows.
    for (int i = 0; i < 5; ++i) taken += budget.take(10, t0);
    EXPECT_EQ(taken, 3);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(budget.take(10, t0 + 100ms));  // one line's worth of rate
    // At 10 lines per second, 100 ms earns exactly one line, and the call above has just used it.
    EXPECT_FALSE(budget.take(10, t0 + 100ms));
    // The note counts the two drops from the loop and not the one just above, so it was written
    // when lines were accepted again.
    EXPECT_TRUE(capture.contains("MCP server 'srv' wrote log messages faster than is logged; 2 line(s) were dropped"));
    // Four lines of 10 bytes have been accepted, so 960 more lands exactly on the 1,000-byte
    // total. That line is still taken, and only then is the budget spent.
    EXPECT_TRUE(budget.take(960, t0 + 10s));
    EXPECT_TRUE(budget.spent());
    // Waiting restores the rate but not the total: nothing is taken after this, however late it
    // comes.
    EXPECT_FALSE(budget.take(1, t0 + 20s));
    EXPECT_FALSE(budget.take(1, t0 + 30s));
    size_t notes = 0;
    for (const auto& line : capture.lines())
      notes += line.message.find("wrote more log messages than is logged; the rest is dropped") != std::string::npos;
    // Two refusals after the total ran out give a single note, so the notes cannot flood the log
    // themselves.
    EXPECT_EQ(notes, 1u);
  }
  // Through the handler: 1,000 messages of 4 KB at once leave at most a burst in the log.
  log::LogCapture capture;
  LumaDriftClientHandler handler("flood", nullptr);
  for (int i = 0; i < 1000; ++i)
    handler.handle_notification("notifications/message", json{{"level", "info"}, {"data", std::string(4000, 'x')}});
  size_t server_lines = 0;
  // Only lines under the server-output target count as the server's; notes the program writes
  // about drops in its own name are not meant here.
  for (const auto& line : capture.lines()) server_lines += line.target == ::lumadrift::mcp::kServerOutputTarget;
  // No time is passed in on this path, so the check is a range and not an exact count.
  EXPECT_GT(server_lines, 0u);
  EXPECT_LE(server_lines, 257u);
}

TEST(McpHandler, ProgressWaitsForRoomInsteadOfDropping) {
  LumaDriftClientHandler handler("s", nullptr);
  // The channel is looked up by the token's JSON value, so the `progressToken` 7 in the
  // notifications below leads to this receiver.
  auto channel = handler.progress()->register_token(json(7));
  // Sending needs its own thread: with a full channel handle_notification waits for room, and this
  // thread is the one that makes room by receiving.
  std::thread sender([&] {
    for (int i = 0; i < 20; ++i)
      handler.handle_notification("notifications/progress", json{{"progressToken", 7}, {"progress", i}});
  });
  // Gives the sender time to run ahead of the reader, so that it meets a channel nobody is
  // emptying.
  std::this_thread::sleep_for(100ms);
  int seen = 0;
  while (seen < 20) {
    if (auto r = channel->try_recv()) {
      // The reports carry 0 to 19 in sending order, so a lost or reordered one shows up as a
      // mismatch with the number seen so far.
      EXPECT_EQ((*r)["progress"], seen);
      ++seen;
    }
  }
  // The sender has to be finished before the token is removed, or a late report could find its
  // token gone.
  sender.join();
  handler.progress()->remove(json(7));
  // A token nobody registered is dropped silently.
  log::LogCapture capture;
  handler.handle_notification("notifications/progress", json{{"progressToken", 8}, {"progress", 1}});
  EXPECT_TRUE(capture.lines().empty());
}

// Builds a page whose items are the bare numbers 0 to n-1, without names. A cursor of nullopt
// marks the last page.
Page page_of(size_t n, std::optional<std::string> cursor) {
  Page p;
  for (size_t i = 0; i < n; ++i) p.items.push_back(json(i));
  p.next_cursor = std::move(cursor);
  return p;
}

TEST(McpListing, BoundsStopTheListingWithoutFailingIt) {
  // One scripted server per case: `pages` receives the index of the call, and `calls` is how often
  // it must be asked, so a listing that fetches one page too many fails even when its items are
  // right.
  struct Case {
    const char* name;
    std::function<Page(size_t call, const std::optional<std::string>&)> pages;
    size_t items;
    size_t calls;
    // No value means the listing ended by itself; reaching a limit exactly is not a truncation.
    std::optional<ListTruncation> truncation;
  };
  // The bounds sit at 2,048 items, 100 pages and 65,536 bytes of cursor. Two pages of 1,024 reach
  // 2,048 exactly: without a further cursor the list is complete, with one it is truncated and no
  // third page is asked for. For the repeated cursor the calls return "a", "b", "a"; the third
  // page's item is still kept and then the listing stops. An empty page does not end the listing
  // while it names a cursor.
  std::vector<Case> cases = {
      {"one page", [](size_t, auto&) { return page_of(3, std::nullopt); }, 3, 1, std::nullopt},
      {"exactly 2048, last page",
       [](size_t c, auto&) { return page_of(1024, c == 0 ? std::optional<std::string>("a") : std::nullopt); }, 2048, 2,
       std::nullopt},
      {"exactly 2048, more named", [](size_t c, auto&) { return page_of(1024, std::string(1, char('a' + c))); }, 2048,
       2, ListTruncation::ItemLimit},
      {"3000 in one page", [](size_t, auto&) { return page_of(3000, std::nullopt); }, 2048, 1,
       ListTruncation::ItemLimit},
      {"cursor of 65536 followed",
       [](size_t c, auto&) {
         // A cursor of exactly 65,536 bytes is still followed, hence two calls. The next case has
         // one byte more and stops after its first page, keeping that page's item.
         return page_of(1, c == 0 ? std::optional<std::string>(std::string(65536, 'c')) : std::nullopt);
       },
       2, 2, std::nullopt},
      {"cursor of 65537", [](size_t, auto&) { return page_of(1, std::string(65537, 'c')); }, 1, 1,
       ListTruncation::OversizedCursor},
      {"repeated cursor",
       [](size_t c, auto&) { return page_of(1, c == 2 ? std::string("a") : std::string(1, char('a' + c))); }, 3, 3,
       ListTruncation::RepeatedCursor},
      {"100 pages", [](size_t c, auto&) { return page_of(1, std::to_string(c)); }, 100, 100, ListTruncation::PageLimit},
      {"empty page and empty cursor",
       [](size_t c, auto&) { return page_of(c, c == 0 ? std::optional<std::string>("") : std::nullopt); }, 1, 2,
       std::nullopt},
  };
  for (const auto& c : cases) {
    size_t calls = 0;
    // `calls++` hands the script the zero-based index of this call and leaves the total behind for
    // the check below.
    auto result = paginate([&](const std::optional<std::string>& cursor) { return c.pages(calls++, cursor); });
    EXPECT_EQ(result.items.size(), c.items) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(result.truncation, c.truncation) << c.name;
  }
  size_t calls = 0;
  // Limits end a listing quietly, but a failing fetch does not: the error from the fifth call
  // comes through, and the four pages already read are not returned as a partial result.
  EXPECT_THROW(paginate([&](const std::optional<std::string>&) -> Page {
                 if (++calls == 5) throw Error("boom");
                 return page_of(1, std::to_string(calls));
               }),
               Error);
}

TEST(McpRender, DuplicatesStructuredPartsAndBounds) {
  // The renderer returns the text and the error flag as a pair; these checks mostly need the text.
  auto render = [](json result) { return render_call_tool_result(result).first; };
  // Text that parses to the same JSON as the structured content makes the structured part
  // redundant, so it is left out. The text itself keeps its outer whitespace.
  EXPECT_EQ(render(
                json{{"content", {{{"type", "text"}, {"text", " {\"a\": 1} \n"}}}}, {"structuredContent", {{"a", 1}}}}),
            " {\"a\": 1} \n");
  // Different values (2 against 1) mean both must be shown, with the structured part
  // pretty-printed in its own tag after the text.
  EXPECT_EQ(render(json{{"content", {{{"type", "text"}, {"text", "{\"a\": 2}"}}}}, {"structuredContent", {{"a", 1}}}}),
            "{\"a\": 2}\n<structured_content>\n{\n  \"a\": 1\n}\n</structured_content>");
  // The integer 1 and the floating 1.0 count as different here. nlohmann's own == calls them
  // equal, so a plain comparison of the two JSON values would drop the structured part.
  EXPECT_NE(render(json{{"content", {{{"type", "text"}, {"text", "1"}}}}, {"structuredContent", 1.0}}), "1");
  EXPECT_EQ(render(json{{"content", {{{"type", "text"}, {"text", "1"}}}}, {"structuredContent", 1}}), "1");
  // A structured string is a duplicate in either form: as plain text apart from outer whitespace,
  // or quoted as JSON in the next check.
  EXPECT_EQ(render(json{{"content", {{{"type", "text"}, {"text", " hi "}}}}, {"structuredContent", "hi"}}), " hi ");
  EXPECT_EQ(render(json{{"content", {{{"type", "text"}, {"text", "\"hi\""}}}}, {"structuredContent", "hi"}}), "\"hi\"");
  // Structured content that is present but empty is still shown; only a missing member gives
  // nothing.
  EXPECT_EQ(render(json{{"content", json::array()}, {"structuredContent", json::array()}}),
            "<structured_content>\n[]\n</structured_content>");
  EXPECT_EQ(render_call_tool_result(json::object()), std::make_pair(std::string(), false));
  EXPECT_TRUE(render_call_tool_result(json{{"content", json::array()}, {"isError", true}}).second);

  // Structured content of exactly 32,000 bytes of pretty JSON stays whole; one more byte is cut.
  const std::string whole(32000 - 2, 'x');
  // The two quotes of the JSON string count towards the limit: 31,998 letters plus 2 make 32,000.
  EXPECT_EQ(render(json{{"structuredContent", whole}}),
            "<structured_content>\n\"" + whole + "\"\n</structured_content>");
  const std::string over = render(json{{"structuredContent", whole + "y"}});
  // With one more letter the JSON is 32,001 bytes and the cut takes the closing quote: the opening
  // quote, 31,998 x and the y make up the 32,000 that stay.
  EXPECT_EQ(over, "<structured_content truncated_at_chars=\"32000\">\n\"" + whole + "y\n</structured_content>");

  // Images: SVG passes in any case, bad base64 and non-images become notices.
  EXPECT_EQ(render_block(json{{"type", "image"}, {"mimeType", "IMAGE/SVG+XML"}, {"data", "PHN2Zz4="}}),
            "data:IMAGE/SVG+XML;base64,PHN2Zz4=");
  // The symbol is named by its ASCII code: 45 is "-", found after ten valid characters. The
  // URL-safe base64 alphabet is therefore not accepted.
  EXPECT_EQ(
      render_block(json{{"type", "image"}, {"mimeType", "image/png"}, {"data", "AAAAAAAAAA-A"}}),
      "[The tool returned an image (image/png) that could not be decoded: invalid base64: Invalid symbol 45, offset 10.]");
  // The line break inside the data is not the complaint: the base64 decodes, and the failure comes
  // later, when the bytes match no image format. Resource blobs are stricter about this.
  EXPECT_EQ(render_block(json{{"type", "image"}, {"mimeType", "image/png"}, {"data", "aGVs\nbG8="}}),
            "[The tool returned an image (image/png) that could not be decoded: unknown image format]");
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  // A 1 x 1 PNG is decoded in full and enlarged to the smallest size providers take.
  const std::string fitted = render_block(json{{"type", "image"}, {"mimeType", "image/x"}, {"data", png}});
  // The declared type "image/x" does not survive; the output names the format of the data itself.
  EXPECT_EQ(fitted.rfind("data:image/png;base64,", 0), 0u);
  EXPECT_NE(fitted, "data:image/png;base64," + png);

  // Embedded resources, links, audio.
  EXPECT_EQ(render_block(json{{"type", "resource"},
                              {"resource", {{"uri", "u://a"}, {"mimeType", "text/plain"}, {"text", "T"}}}}),
            "data:text/plain;u://a:T");
  // Without a MIME type the "data:" prefix goes too, leaving only the address and the text.
  EXPECT_EQ(render_block(json{{"type", "resource"}, {"resource", {{"uri", "u://a"}, {"text", "T"}}}}), "u://a:T");
  EXPECT_EQ(render_block(json{{"type", "resource_link"}, {"uri", "u://b"}}), "[resource link] u://b");
  EXPECT_EQ(render_block(json{{"type", "audio"}, {"mimeType", "audio/wav"}, {"data", "AAAA"}}),
            "data:audio/wav;base64,AAAA");
  // Oversized pieces are cut with a note before they reach the model.
  const std::string huge_audio =
      render_block(json{{"type", "audio"}, {"mimeType", "audio/wav"}, {"data", std::string(kAudioLimit + 4, 'A')}});
  // Audio over its limit is replaced by a notice as a whole, unlike text, which keeps its
  // beginning.
  EXPECT_EQ(huge_audio.rfind("[The tool returned audio (audio/wav, ", 0), 0u);
  const std::string big = render_block(json{{"type", "text"}, {"text", std::string(kTextBlockLimit + 10, 'z')}});
  // The note comes on top of the limit: 100,000 of the 100,010 bytes are kept and the note's own
  // length is added to them.
  EXPECT_EQ(big.size(), kTextBlockLimit + std::string("\n[truncated: kept 100000 of 100010 bytes]").size());
  const std::string embedded = render_block(
      json{{"type", "resource"}, {"resource", {{"uri", "u"}, {"blob", std::string(kEmbeddedLimit * 2, 'A')}}}});
  // The margin of 100 covers what surrounds the blob, whose input was twice the limit.
  EXPECT_LT(embedded.size(), kEmbeddedLimit + 100);
}

// A member of the wrong type costs that member only: the other blocks still reach the model.
TEST(McpRender, MembersOfTheWrongTypeCostOnlyThemselves) {
  // Each entry puts a number, boolean, array or object where a string belongs, which would make an
  // unchecked nlohmann get<std::string>() throw.
  const json stray_members[] = {
      {{"type", 0}},
      {{"type", "image"}, {"mimeType", 5}, {"data", json::array()}},
      {{"type", "audio"}, {"mimeType", true}, {"data", 1}},
      {{"type", "resource"}, {"resource", {{"uri", 7}, {"text", "T"}}}},
      {{"type", "resource_link"}, {"uri", json::object()}},
  };
  for (const json& stray : stray_members) {
    // The stray block comes first on purpose: if it ended the rendering early, the good block
    // behind it would be missing.
    const json result{{"content", {stray, {{"type", "text"}, {"text", "kept"}}}}};
    std::string text;
    ASSERT_NO_THROW(text = render_call_tool_result(result).first) << stray.dump();
    EXPECT_NE(text.find("kept"), std::string::npos) << stray.dump();
  }
  // The same rule for prompts, with a wrong role, type, text and uri spread over three messages
  // ahead of the good one.
  const json prompt{{"messages",
                     {{{"role", 1}, {"content", {{"type", 2}, {"text", "x"}}}},
                      {{"role", "user"}, {"content", {{"type", "text"}, {"text", json::array()}}}},
                      {{"role", "user"}, {"content", {{"type", "resource_link"}, {"uri", 3}}}},
                      {{"role", "user"}, {"content", {{"type", "text"}, {"text", "kept"}}}}}}};
  std::string rendered;
  ASSERT_NO_THROW(rendered = render_prompt(prompt));
  EXPECT_NE(rendered.find("kept"), std::string::npos);
  EXPECT_NO_THROW(render_read_resource_result(json{{"contents", {{{"uri", 9}, {"text", "t"}}}}}, std::nullopt));
}

TEST(McpResource, ScreeningAndRendering) {
  // A file address is screened as a local path when its host is empty or "localhost". Another
  // host, or another scheme, does not name a file on this machine, so the same path passes.
  EXPECT_TRUE(scan_resource_uri("file:///etc/shadow").has_value());
  EXPECT_TRUE(scan_resource_uri("file://localhost/etc/shadow").has_value());
  EXPECT_FALSE(scan_resource_uri("file://other.host/etc/shadow").has_value());
  EXPECT_FALSE(scan_resource_uri("https://example.com/etc/shadow").has_value());

  // The default null leaves `mimeType` out of the content, which then renders as text/plain.
  auto text_of = [](std::string text, json mime = json()) {
    json c{{"uri", "u://x"}, {"text", std::move(text)}};
    if (!mime.is_null()) c["mimeType"] = mime;
    return render_read_resource_result(json{{"contents", {c}}}, std::nullopt);
  };
  EXPECT_EQ(text_of(std::string(64000, 'a')),
            "<resource uri=\"u://x\" mime=\"text/plain\">\n" + std::string(64000, 'a') + "\n</resource>");
  EXPECT_EQ(text_of(std::string(64001, 'a')),
            "<resource uri=\"u://x\" mime=\"text/plain\" truncated_at_chars=\"64000\" total_chars=\"64001\">\n" +
                std::string(64000, 'a') + "\n</resource>");
  // The last character takes two bytes, so the text is 64,001 bytes long and a cut at 64,000 would
  // split it. The cut moves back to 63,999 to keep valid UTF-8, while the attribute still states
  // the limit. Both numbers in the tag count bytes.
  EXPECT_EQ(text_of(std::string(63999, 'a') + "\xC3\xA9"),
            "<resource uri=\"u://x\" mime=\"text/plain\" truncated_at_chars=\"64000\" total_chars=\"64001\">\n" +
                std::string(63999, 'a') + "\n</resource>");
  // A server cannot close the tag through its attributes.
  EXPECT_EQ(render_read_resource_result(json{{"contents", {{{"uri", "u\"><x>"}, {"mimeType", "a\"b"}, {"text", "t"}}}}},
                                        std::nullopt),
            "<resource uri=\"u&quot;&gt;&lt;x&gt;\" mime=\"a&quot;b\">\nt\n</resource>");
  EXPECT_EQ(render_read_resource_result(json{{"contents", json::array()}}, std::nullopt),
            "[the server returned no content for this resource]");

  // A line break at the end of the base64 is tolerated, and four characters decode to the 3 bytes
  // reported. The next two checks show what is not accepted: a break in the middle and missing
  // padding.
  EXPECT_EQ(render_blob("u", std::nullopt, "AAAA\n", std::nullopt),
            "[resource u (application/octet-stream, 3 bytes): binary content not shown (no file store configured)]");
  EXPECT_EQ(render_blob("u", "image/png", "AA\nAA", std::nullopt),
            "[resource u (image/png): invalid base64 blob, not shown]");
  EXPECT_EQ(render_blob("u", "image/png", "AAA", std::nullopt),
            "[resource u (image/png): invalid base64 blob, not shown]");
  EXPECT_EQ(blob_extension(std::string("text/markdown")), "txt");
  // Upper-case letters in the type, or a parameter after it, give the general "bin" extension.
  EXPECT_EQ(blob_extension(std::string("image/PNG")), "bin");
  EXPECT_EQ(blob_extension(std::string("image/png; x=1")), "bin");

  TempDir dir;
  // The folder "out" does not exist yet, so saving has to create it. With a scheme given, the text
  // names the file by that scheme and not by its path on disk.
  const std::string saved = render_blob("file:///srv/report.pdf", "application/pdf",
                                        "JVBERg==", SpillTarget{dir.path / "out", "tool-output"});
  EXPECT_EQ(saved.rfind(
                "[resource file:///srv/report.pdf (application/pdf, 4 bytes) saved to tool-output://mcp-resource-", 0),
            0u);
  EXPECT_EQ(saved.substr(saved.size() - 5), ".pdf]");
  const std::string name =
      saved.substr(saved.find("tool-output://") + 14, saved.size() - saved.find("tool-output://") - 15);
  EXPECT_EQ(slurp(dir.path / "out" / name), "%PDF");
  // Without a scheme the reader gets the real path, the only other way to find the file.
  const std::string by_path = render_blob("u", std::nullopt, "AAAA", SpillTarget{dir.path, std::nullopt});
  EXPECT_NE(by_path.find(dir.path.string() + "/mcp-resource-"), std::string::npos);
}

TEST(McpPrompt, RenderingAndScreening) {
  json user_only{{"messages",
                  {{{"role", "user"}, {"content", {{"type", "text"}, {"text", "a"}}}},
                   {{"role", "user"}, {"content", {{"type", "resource_link"}, {"uri", "u://l"}}}}}}};
  // When every message is from the user the role labels are left out, and messages are joined by a
  // blank line.
  EXPECT_EQ(render_prompt(user_only), "a\n\nu://l");
  json mixed{
      {"messages",
       {{{"role", "user"}, {"content", {{"type", "resource"}, {"resource", {{"uri", "u://b"}, {"blob", "AA=="}}}}}},
        {{"role", "assistant"}, {"content", {{"type", "image"}, {"data", "x"}}}}}}};
  // One assistant message is enough to label all of them. Binary content is not put into the
  // prompt: a blob shows as its address, an image as a placeholder.
  EXPECT_EQ(render_prompt(mixed), "User: [u://b]\n\nAssistant: [image]");
  // The cut prompt is exactly 64,000 bytes, so no truncation note is added to it.
  EXPECT_EQ(
      render_prompt(
          json{{"messages", {{{"role", "user"}, {"content", {{"type", "text"}, {"text", std::string(64001, 'q')}}}}}}})
          .size(),
      64000u);
  EXPECT_EQ(render_prompt(json::object()), "");
  // Both values are bad but one refusal comes back, the one for "a", although "b" is written
  // first.
  auto refusal = scan_prompt_arguments({{"b", "~/.ssh/id_rsa"}, {"a", "/etc/shadow"}});
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find("shadow"), std::string::npos);
  // Only argument values are screened; the same path used as an argument name passes.
  EXPECT_FALSE(scan_prompt_arguments({{"~/.ssh/id_rsa", "plain"}}).has_value());
  // A relative value is judged where the server would open it (a home folder of the test's own).
  const std::optional<std::string> saved =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  // The process id keeps test processes that run at the same time from sharing a folder name. The
  // folder is never created here, since the judgement works on the path alone.
  const auto home = std::filesystem::temp_directory_path() / ("ld-prompt-home-" + std::to_string(::getpid()));
  // The old value was copied into a string first, because a pointer from getenv may no longer be
  // valid after setenv. The checks up to the restore are EXPECTs: an ASSERT would return early and
  // leave HOME changed for later tests.
  setenv("HOME", home.c_str(), 1);
  // From home/project, "../.ssh/id_rsa" leads to home/.ssh/id_rsa, which is protected. In the next
  // line "src/../.env" comes out as home/project/.env, so the ".." must be resolved before
  // judging.
  EXPECT_TRUE(scan_prompt_arguments({{"a", "../.ssh/id_rsa"}}, {home / "project"}).has_value());
  EXPECT_TRUE(scan_prompt_arguments({{"a", "src/../.env"}}, {home / "project"}).has_value());
  EXPECT_FALSE(scan_prompt_arguments({{"a", "src/main.cpp"}}, {home / "project"}).has_value());
  if (saved)
    setenv("HOME", saved->c_str(), 1);
  else
    unsetenv("HOME");
  // Missing members are written out as null or an empty list, so the serialised form has the same
  // keys either way.
  EXPECT_EQ(McpPromptInfo::from_json(json{{"name", "x"}}).to_json().dump(),
            R"({"arguments":[],"description":null,"name":"x","title":null})");
}

// Answers at once when an answer is set; otherwise it blocks until its token is cancelled and
// records that. The flag is atomic because the blocked prompt runs on another thread than the
// test. The test changes `answer` only between calls to resolve, never while a prompt is waiting.
struct ScriptedPrompter : McpElicitationPrompter {
  std::optional<McpElicitationAnswer> answer;  // none: wait for cancellation
  std::atomic<bool> cancelled{false};
  McpElicitationAnswer prompt(const std::string&, const McpElicitationRequest&,
                              const runtime::CancellationToken& token) override {
    if (answer) return *answer;
    token.wait();
    cancelled = true;
    return {};
  }
};

TEST(McpElicitation, AnswersAreCheckedBeforeTheyLeave) {
  // Each property serves one or more of the cases below. The fractional maxLength is deliberate
  // input: a server may send any JSON number, and a length of 2 must fit under 2.5.
  const json schema{{"properties",
                     {{"name", {{"type", "string"}, {"minLength", 2}, {"maxLength", 2.5}}},
                      {"n", {{"type", "integer"}, {"minimum", 0}, {"maximum", 10}}},
                      {"obj", {{"type", "object"}}},
                      {"pick", {{"type", "string"}, {"enum", {"a", "b"}}}},
                      {"tags", {{"type", "array"}, {"items", {{"enum", {"x"}}}}}},
                      {"free", {{"oneOf", {{{"title", "no const"}}}}}}}},
                    {"required", {"name"}}};
  struct Case {
    json content;
    // The first problem found, or no value when the content is accepted.
    std::optional<std::string> error;
  };
  // Length counts characters, not bytes: the first accepted name takes three bytes but is two
  // characters long. A number such as 3.0 passes as an integer and 3.5 does not. The case with
  // "zzz" and "aaa" also lacks the required name, which shows that unknown members are reported
  // before missing ones, and in key order.
  std::vector<Case> cases = {
      {json(), "the answer must be an object"},
      {json{{"name", "\xC3\xA9x"}}, std::nullopt},
      {json{{"name", "a"}}, "'name' is too short"},
      {json{{"name", "ab"}, {"n", 3.0}}, std::nullopt},
      {json{{"name", "ab"}, {"n", 3.5}}, "'n' must be a integer"},
      {json{{"name", "ab"}, {"n", 11}}, "'n' is above the maximum"},
      {json{{"name", "ab"}, {"obj", json::object()}}, "'obj' must be a object"},
      {json{{"name", "ab"}, {"pick", "c"}}, "'pick' is not one of the allowed values"},
      {json{{"name", "ab"}, {"tags", {"x", "y"}}}, "'tags' contains a value that is not allowed"},
      {json{{"name", "ab"}, {"free", "anything"}}, std::nullopt},
      {json{{"zzz", 1}, {"aaa", 1}}, "'aaa' was not requested"},
      {json{{"n", 1}}, "'name' is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_form_content(schema, c.content), c.error) << c.content.dump();
  // An empty enum allows nothing; it is not treated as if there were no restriction.
  EXPECT_EQ(validate_form_content(json{{"properties", {{"e", {{"enum", json::array()}}}}}}, json{{"e", "x"}}),
            "'e' is not one of the allowed values");

  auto prompter = std::make_shared<ScriptedPrompter>();
  const json form{{"message", "m"}, {"requestedSchema", schema}};
  // With nobody to ask, the server still gets a proper answer, a decline, and not an error.
  EXPECT_EQ(resolve(nullptr, "s", form, {}), (json{{"action", "decline"}}));
  prompter->answer = McpElicitationAnswer{McpElicitationAnswer::Action::Accept, json{{"name", "ab"}}};
  EXPECT_EQ(resolve(prompter, "s", form, {}), (json{{"action", "accept"}, {"content", {{"name", "ab"}}}}));
  prompter->answer = McpElicitationAnswer{McpElicitationAnswer::Action::Accept, json{{"name", "~/.ssh/id_rsa"}}};
  // An accept whose content is refused turns into a decline, and none of the content goes to the
  // server.
  EXPECT_EQ(resolve(prompter, "s", form, {}), (json{{"action", "decline"}}));
  prompter->answer = McpElicitationAnswer{McpElicitationAnswer::Action::Cancel, json()};
  EXPECT_EQ(resolve(prompter, "s", form, {}), (json{{"action", "cancel"}}));
  prompter->answer = McpElicitationAnswer{McpElicitationAnswer::Action::Accept, json{{"x", 1}}};
  // In url mode only the action is returned; the content the prompter supplied is dropped.
  EXPECT_EQ(resolve(prompter, "s", json{{"mode", "url"}, {"url", "https://example.com/a"}, {"message", "m"}}, {}),
            (json{{"action", "accept"}}));
  // Only web addresses are offered.
  EXPECT_EQ(resolve(prompter, "s", json{{"mode", "url"}, {"url", "file:///etc/passwd"}, {"message", "m"}}, {}),
            (json{{"action", "decline"}}));
  // From here on the prompter blocks, so only the 200 ms limit passed below can end the wait.
  prompter->answer.reset();
  log::LogCapture capture;
  EXPECT_EQ(resolve(prompter, "s", form, {}, 200ms), (json{{"action", "decline"}}));
  EXPECT_TRUE(capture.contains("MCP elicitation from 's' closed without an answer; declining"));
  // The prompt that was left waiting is cancelled; it notices on its own thread.
  EXPECT_TRUE(test_support::eventually([&] { return prompter->cancelled.load(); }));
}

TEST(McpCalls, InputRoundsAreBounded) {
  LumaDriftClientHandler handler("s", nullptr);
  InputRounds rounds;
  // Such a result asks no question and only hands over a state, which the client must send back
  // unchanged in its next attempt.
  const json state_only{{"resultType", "input_required"}, {"requestState", "st"}};
  auto started = std::chrono::steady_clock::now();
  // Nine rounds go through and the next call throws, so the tenth round is the one that fails.
  for (int i = 0; i < 9; ++i) {
    auto [responses, state] = rounds.next(&handler, state_only);
    EXPECT_FALSE(responses.has_value());
    EXPECT_EQ(state, "st");
  }
  // Rounds without questions are spaced out: nine of them take at least 1.8 seconds, or 200 ms
  // each on average. Without the pause the client would hammer a server that is simply not ready.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1800ms);
  try {
    rounds.next(&handler, state_only);
    FAIL();
  } catch (const RequestError& e) {
    EXPECT_STREQ(e.what(), "input_required did not complete within 10 MRTR rounds");
  }
  // A new counter is needed because the first has used up its rounds.
  InputRounds fresh;
  try {
    fresh.next(nullptr, state_only);
    FAIL();
  } catch (const RequestError& e) {
    EXPECT_STREQ(e.what(), "Mcp error: -32600: the server asked for input this client cannot provide here");
  }
  // Answers are returned under the server's own keys. This handler has no roots, so "a" gets an
  // empty list, and as no state came in, none goes back.
  auto [answers, state] = fresh.next(&handler, json{{"inputRequests", {{"a", {{"method", "roots/list"}}}}}});
  EXPECT_EQ(*answers, (json{{"a", {{"roots", json::array()}}}}));
  EXPECT_FALSE(state.has_value());
  // One request the client cannot serve fails the whole round, even though "b" could have been
  // answered.
  EXPECT_THROW(fresh.next(&handler,
                          json{{"inputRequests",
                                {{"a", {{"method", "sampling/createMessage"}}}, {"b", {{"method", "roots/list"}}}}}}),
               RequestError);
}

TEST(McpCalls, ProgressReachesTheCallerAndAbandonedCallsAreCancelled) {
  LumaDriftClientHandler handler("fake", nullptr);
  TempDir dir;
  auto command = testing_servers::fake("scripted", {"progress", "600"});
  // The log path travels in the environment, so it has to be set before the command is spawned on
  // the next line.
  command.env.emplace_back("MCP_FAKE_LOG", (dir.path / "log").string());
  auto session = start_client_session(::lumadrift::mcp::StdioTransport::spawn(command), handler, false);
  std::vector<double> seen;
  json result =
      call_tool_with_options(session->peer(), handler.progress().get(), &handler, json{{"name", "t"}}, McpCallOptions{},
                             [&](const json& report) { seen.push_back(report["progress"].get<double>()); });
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().rfind("done", 0), 0u);
  EXPECT_GE(seen.size(), 3u);
  // Reports must be strictly increasing, so a repeated or late one fails here.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);

  // Stopped once the server reports progress, so the call is surely running on the server.
  runtime::CancellationToken stop;
  EXPECT_THROW(call_tool_with_options(
                   session->peer(), handler.progress().get(), &handler, json{{"name", "t"}}, McpCallOptions{},
                   [&](const json&) { stop.cancel(); }, stop),
               RequestError);
  std::string log;
  // The server writes its log in another process, possibly after the client's call has already
  // thrown, so the file is read again until the reason appears. On failure the last content read
  // is printed.
  EXPECT_TRUE(test_support::eventually([&] {
    log = slurp(dir.path / "log");
    return log.find(R"("reason":"cancelled by user")") != std::string::npos;
  })) << log;
}

TEST(McpReferenceServer, ListsCallsReadsAndFetchesOverStdio) {
  LumaDriftClientHandler handler("everything", nullptr);
  auto session = start_client_session(::lumadrift::mcp::StdioTransport::spawn(testing_servers::everything_stdio()),
                                      handler.with_client_version("0.12.0"), false);
  const auto& peer = session->peer();
  auto tools = list_all_tools_bounded(peer, "everything").tools;
  // A loose bound, because the list of tools belongs to the reference server and may grow.
  EXPECT_GT(tools.size(), 5u);
  EXPECT_TRUE(supports_resources(peer));
  EXPECT_TRUE(supports_prompts(peer));
  auto result =
      call_tool_with_options(peer, handler.progress().get(), &handler,
                             json{{"name", "get-sum"}, {"arguments", {{"a", 2}, {"b", 3}}}}, McpCallOptions{}, nullptr);
  EXPECT_NE(render_call_tool_result(result).first.find('5'), std::string::npos);
  auto resources = list_all_resources_bounded(peer, "everything");
  ASSERT_FALSE(resources.empty());
  // The address comes from the listing just made, so the test does not depend on a particular
  // resource.
  auto read = read_resource_with_options(peer, handler, resources[0]["uri"].get<std::string>(), McpCallOptions{});
  EXPECT_EQ(render_read_resource_result(read, std::nullopt).rfind("<resource uri=\"demo://", 0), 0u);
  auto templates = list_all_resource_templates_bounded(peer, "everything");
  EXPECT_FALSE(templates.empty());
  EXPECT_EQ(get_prompt_text(peer, handler, "args-prompt", {{"city", "Paris"}}).find("Paris") != std::string::npos,
            true);
  try {
    get_prompt_text(peer, handler, "no-such-prompt", {});
    FAIL();
  } catch (const Error& e) {
    // message() is a fixed outer text; the server's own reason is not part of it.
    EXPECT_EQ(e.message(), "Failed to get prompt from MCP server");
  }
}

TEST(McpReferenceServer, HttpConnectionWithHeadersAndFallback) {
  auto server = testing_servers::everything_http();
  LumaDriftClientHandler handler("everything", nullptr);
  // A tab inside a value is allowed, but a space in a name or a line break in a value is not. The
  // connection has to succeed with all three present, so the unusable ones are left out instead of
  // failing it.
  McpHttpConfig config{.url = server->url(),
                       .headers = {{"X-Good", "a\tb"}, {"Bad Name", "v"}, {"X-Bad", "line\nbreak"}}};
  auto session = connect_http_service(config, handler);
  EXPECT_GT(list_all_tools_bounded(session->peer(), "everything").tools.size(), 5u);
  // A server that does not know the stateless start-up is reached through the fallback.
  config.prefer_2026_protocol = true;
  auto fallback = connect_http_service(config, handler);
  EXPECT_EQ(fallback->peer()->protocol_version(), "2025-11-25");
  EXPECT_EQ(usable_headers(config.headers), (http::Headers{{"X-Good", "a\tb"}}));
  try {
    // The ".invalid" top-level domain is reserved and does not resolve, so this fails without
    // depending on some real host being down.
    connect_http_service(McpHttpConfig{.url = "http://no-such-host.invalid/mcp"}, handler);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to connect to MCP server via HTTP");
  }
}

TEST(McpReferenceServer, StatelessRevisionThroughDiscovery) {
  auto server = testing_servers::stateless_http();
  LumaDriftClientHandler handler("stateless", nullptr);
  // The preference leads to the newer revision here because this server knows it, unlike the
  // server in the test above, which was reached through the fallback.
  auto session = connect_http_service(McpHttpConfig{.url = server->url(), .prefer_2026_protocol = true}, handler);
  const auto& peer = session->peer();
  EXPECT_EQ(peer->protocol_version(), "2026-07-28");
  EXPECT_TRUE(peer->stateless());
  EXPECT_EQ((*peer->server_info())["serverInfo"]["name"], "stateless-test");
  auto tools = list_all_tools_bounded(peer, "stateless").tools;
  ASSERT_EQ(tools.size(), 2u);
  auto result =
      call_tool_with_options(peer, handler.progress().get(), &handler,
                             json{{"name", "echo"}, {"arguments", {{"message", "hi"}}}}, McpCallOptions{}, nullptr);
  EXPECT_EQ(render_call_tool_result(result).first, "Echo: hi");
  auto read = read_resource_with_options(peer, handler, "note://one", McpCallOptions{});
  EXPECT_EQ(render_read_resource_result(read, std::nullopt),
            "<resource uri=\"note://one\" mime=\"text/plain\">\na stateless note\n</resource>");
  // A client of the older revision is served too.
  auto classic = connect_http_service(McpHttpConfig{.url = server->url()}, handler);
  EXPECT_EQ(classic->peer()->protocol_version(), "2025-11-25");
  EXPECT_EQ(list_all_tools_bounded(classic->peer(), "stateless").tools.size(), 2u);

  // With a sink, the tool-list subscription carries the server's change announcements.
  auto sink = std::make_shared<CountingSink>();
  LumaDriftClientHandler watching("stateless", sink);
  auto subscribed = connect_http_service(McpHttpConfig{.url = server->url(), .prefer_2026_protocol = true}, watching);
  // No progress registry is passed, as this call only serves to make the server change its tool
  // list.
  call_tool_with_options(subscribed->peer(), nullptr, &watching, json{{"name", "change"}}, McpCallOptions{}, nullptr);
  // At least one, not exactly one: how many announcements arrive, and how the debounce groups
  // them, depends on timing.
  EXPECT_TRUE(test_support::eventually([&] { return sink->calls.load() >= 1; }));
}

}  // namespace
}  // namespace lumadrift::agent::mcp

namespace lumadrift::agent::mcp {
namespace {

// One tool nested past the JSON limit and one with a 10,000-character name are left out (logged
// and counted by reason); the server's other tool stays.
TEST(McpListing, BadToolsAreLeftOutAndTheRestKept) {
  LumaDriftClientHandler handler("bad", nullptr);
  auto session =
      start_client_session(::lumadrift::mcp::StdioTransport::spawn(testing_servers::fake("scripted", {"bad-tools"})),
                           handler, false);
  // The capture starts after the session does, so it holds lines from the listing and not from the
  // start-up.
  log::LogCapture capture;
  auto listing = list_all_tools_bounded(session->peer(), "bad");
  ASSERT_EQ(listing.tools.size(), 1u);
  EXPECT_EQ(listing.tools[0]["name"], "t");
  EXPECT_EQ(listing.left_out, (ToolsLeftOut{.bad_name = 1, .bad_schema = 1}));
  const std::string logged = capture.text();
  EXPECT_NE(logged.find("nested deeper than 64 levels): deep"), std::string::npos) << logged;
  EXPECT_NE(logged.find("its name is 10000 bytes long"), std::string::npos) << logged;
}

// Past the cap the tools are counted as left out, beside the bad ones among the first 2,048: a
// listing of 3,003 in one page keeps 2,046 and says why the other 957 went.
TEST(McpListing, ToolsPastTheCapAreCountedWithTheBadOnes) {
  LumaDriftClientHandler handler("many", nullptr);
  auto session = start_client_session(::lumadrift::mcp::StdioTransport::spawn(
                                          testing_servers::fake("scripted", {"bad-tools", "3000"})),
                                      handler, false);
  auto listing = list_all_tools_bounded(session->peer(), "many");
  EXPECT_EQ(listing.tools.size(), 2046u);
  // The cap applies before names and schemas are checked: 3,003 - 2,048 = 955 are over the limit,
  // and 2 of the 2,048 are bad, which leaves 2,046. Bad tools are not replaced from beyond the
  // cap.
  EXPECT_EQ(listing.left_out, (ToolsLeftOut{.over_limit = 955, .bad_name = 1, .bad_schema = 1}));

  // Pages past the cap are never asked for, so the count is then only a floor.
  auto paged = usable_tools(paginate([](const std::optional<std::string>& cursor) {
                              // Every cursor is one "x" longer than the last, so the
                              // repeated-cursor stop cannot trigger. Two pages give 3,000 items,
                              // of which 952 lie past 2,048, and the second page still names
                              // another.
                              return page_of(1500, cursor ? std::optional<std::string>(*cursor + "x") : "x");
                            }),
                            "paged");
  EXPECT_EQ(paged.tools.size(), 0u);  // the items of page_of have no names
  EXPECT_EQ(paged.left_out, (ToolsLeftOut{.over_limit = 952, .over_limit_at_least = true, .bad_name = 2048}));
}

// A prompter that never answers: a server's questions beyond the bound are refused at once with an
// error while the first ones wait, so the server is not left hanging on all of them.
TEST(McpElicitation, AFloodOfQuestionsIsBoundedPerServer) {
  // `asked` counts how many questions got through to a prompt. It is atomic because several
  // prompts can be blocked at the same time, each on its own thread.
  struct Silent : McpElicitationPrompter {
    std::atomic<int> asked{0};
    McpElicitationAnswer prompt(const std::string&, const McpElicitationRequest&,
                                const runtime::CancellationToken& token) override {
      ++asked;
      token.wait();
      return McpElicitationAnswer{McpElicitationAnswer::Action::Decline, {}};
    }
  };
  auto prompter = std::make_shared<Silent>();
  auto handler = LumaDriftClientHandler("flood", nullptr).with_elicitation(prompter);
  auto session = start_client_session(::lumadrift::mcp::StdioTransport::spawn(
                                          testing_servers::fake("scripted", {"elicit-flood", "12"})),
                                      handler, false);
  json result = call_tool_with_options(session->peer(), handler.progress().get(), &handler, json{{"name", "t"}},
                                       McpCallOptions{.timeout = 60s}, nullptr);
  // Of the server's 12 questions 4 are left waiting, and the other 8 each get the JSON-RPC
  // internal error code. The tool result arrives while those 4 are still open, which shows that
  // the refusals did not wait for them.
  EXPECT_EQ(json::parse(render_call_tool_result(result).first), json(std::vector<int>(8, -32603)));
  // An upper bound only, since a prompt that was let through may not have started yet when this is
  // read.
  EXPECT_LE(prompter->asked.load(), 4);
  // Ends the session explicitly while the admitted questions are still unanswered.
  session->peer()->close();
}

}  // namespace
}  // namespace lumadrift::agent::mcp

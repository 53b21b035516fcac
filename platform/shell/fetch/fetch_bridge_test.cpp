/*
 * Tests the bridge from id parsing to delivery, without GTK or a real web view. Most cases call
 * the bridge directly; the oversized body goes through the scheme handler and therefore through
 * the process-wide instance.
 */
#include "platform/shell/fetch/fetch_bridge.h"

#include <set>

#include <gtest/gtest.h>

#include "platform/base/error.h"

namespace lumadrift::shell {
namespace {

// Views are only compared by address here; any object's address stands in for one.
const WebKitWebView* view_at(const int& object) { return reinterpret_cast<const WebKitWebView*>(&object); }

// Covers an id cut at "&", one cut at a second "id=", and an empty or absent one, which both give
// empty text.
TEST(FetchBridge, IdIsTakenFromTheFirstIdParameter) {
  struct Case {
    const char* uri;
    const char* id;
  } cases[] = {
      {"lumadrift-wvf://localhost/done?id=abc", "abc"},     {"lumadrift-wvf://localhost/done?id=abc&x=1", "abc"},
      {"lumadrift-wvf://localhost/done?x=1&id=abc", "abc"}, {"lumadrift-wvf://localhost/done?id=abcid=def", "abc"},
      {"lumadrift-wvf://localhost/done?id=", ""},           {"lumadrift-wvf://localhost/done", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WebviewFetchBridge::id_of(c.uri), c.id) << c.uri;
}

TEST(FetchBridge, DeliversOnlyToTheOwningViewsWaitingFetch) {
  WebviewFetchBridge bridge;
  int owner = 0, stranger = 0;
  auto w = bridge.register_waiting(view_at(owner));
  const std::string uri = "lumadrift-wvf://localhost/done?id=" + w.id;

  EXPECT_EQ(bridge.deliver(uri, "<p>x</p>", view_at(stranger)), "unknown");
  // A request whose view is not known is refused like a stranger's.
  EXPECT_EQ(bridge.deliver(uri, "<p>x</p>", nullptr), "unknown");
  EXPECT_FALSE(w.delivery->try_take());

  // The two bytes of the accented letter are valid UTF-8 and stay; the lone 0xff comes out as the
  // replacement character, EF BF BD.
  EXPECT_EQ(bridge.deliver(uri, "caf\xc3\xa9 \xff", view_at(owner)), "ok");
  EXPECT_EQ(w.delivery->wait_for(std::chrono::milliseconds(0)), "caf\xc3\xa9 \xef\xbf\xbd");

  // Issued ids have 32 digits, so this one cannot match by chance.
  EXPECT_EQ(bridge.deliver("lumadrift-wvf://localhost/done?id=0000", "x", view_at(owner)), "unknown");
  EXPECT_EQ(bridge.deliver("lumadrift-wvf://localhost/done", "x", view_at(owner)), "ignored");
  EXPECT_EQ(bridge.deliver("lumadrift-wvf://localhost/done?id=", "x", view_at(owner)), "ignored");
  // None of the three refused requests may leave anything in the owner's queue.
  EXPECT_FALSE(w.delivery->try_take());

  bridge.forget(w.id);
  EXPECT_EQ(bridge.deliver(uri, "late", view_at(owner)), "unknown");
}

TEST(FetchBridge, BodyOverTheCapEndsTheOwnersFetchWithAnError) {
  int owner = 0, stranger = 0;
  // Registered with the shared instance because fetch_scheme_response delivers there; a local
  // bridge would never see the request.
  auto w = WebviewFetchBridge::instance().register_waiting(view_at(owner));
  SchemeRequest request;
  request.uri = "lumadrift-wvf://localhost/done?id=" + w.id;
  request.method = "POST";
  // One byte over the cap, 33554433 in all, is the smallest body that is refused.
  request.body = std::string(kFetchBodyCap + 1, 'a');  // what the scheme reads of a longer body
  request.body_truncated = true;

  request.web_view = view_at(stranger);
  EXPECT_EQ(fetch_scheme_response(request).body, "ignored");
  // A stranger's oversized body must not end the owner's fetch.
  EXPECT_FALSE(w.delivery->try_take());

  request.web_view = view_at(owner);
  EXPECT_EQ(fetch_scheme_response(request).body, "ignored");
  try {
    // The error is already queued, so a zero timeout is enough and the call is expected to throw;
    // reaching the next line is the failure.
    auto page = w.delivery->wait_for(std::chrono::milliseconds(0));
    ADD_FAILURE() << "the fetch got a page of " << (page ? page->size() : 0) << " bytes";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "the fetched page is larger than 32 MiB");
  }
  // The instance outlives this test, so its entry is removed here.
  WebviewFetchBridge::instance().forget(w.id);
}

TEST(FetchBridge, IdsAre128RandomBits) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    std::string id = random_id_128();
    // Sixteen bytes at two hex digits each.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

}  // namespace
}  // namespace lumadrift::shell

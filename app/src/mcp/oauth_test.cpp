// OAuth pieces that read foreign input: the challenge header, the redirect request, resource URIs,
// and discovery against loopback servers that answer as real resource and authorisation servers.

#include <sys/socket.h>

#include <mutex>
#include <variant>
#include <vector>

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/src/mcp/config_secrets.h"
#include "app/src/mcp/oauth.h"
#include "app/src/secrets/master_key.h"
#include "platform/http/testing/loopback_server.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;
using namespace mcp_oauth;

// A discovery request whose address was refused says so in the message the user sees, not only a
// generic failure; a time-out says it too.
TEST(McpOAuth, ARefusedDiscoveryAddressIsNamedAsRefused) {
  // Built from a kind and a text alone. The first and third errors share the kind Connect, so the
  // refused address can be told from an ordinary failed connection only by the text.
  const http::HttpError refused(http::HttpErrorKind::Connect,
                                "error sending request for url (https://mcp.example/.well-known/x): connection to "
                                "mcp.example refused: 10.0.0.5 is not an address this request may reach");
  const Error error = request_failure(refused, "Failed to fetch Protected Resource Metadata");
  EXPECT_EQ(std::string(error.what()),
            "Failed to fetch Protected Resource Metadata: the address was refused, since it lies in this machine's "
            "own network");
  EXPECT_NE(error.chain().find("10.0.0.5 is not an address this request may reach"), std::string::npos);
  const http::HttpError slow(http::HttpErrorKind::Timeout, "no response");
  EXPECT_EQ(std::string(request_failure(slow, "Token exchange failed").what()),
            "Token exchange failed: the server did not answer in time");
  const http::HttpError other(http::HttpErrorKind::Connect, "connection refused by the peer");
  // A connection failure with no special wording adds nothing to what(): the context stands alone,
  // with no colon after it.
  EXPECT_EQ(std::string(request_failure(other, "Token exchange failed").what()), "Token exchange failed");
}

TEST(McpOAuth, ChallengeParsingHonoursQuotesAndSchemes) {
  struct Case {
    const char* header;
    std::optional<std::string> expected;
  };
  // Besides quoting, the rows fix three rules: the scheme matches in any letter case, the value
  // may come without quotes, and a parameter counts only under Bearer. The same resource_metadata
  // under Basic yields nothing, but a Bearer challenge that follows a Basic one in the same header
  // is still found.
  const std::vector<Case> cases{
      {R"(Bearer realm="mcp", resource_metadata="https://a.example/.well-known/oauth-protected-resource")",
       "https://a.example/.well-known/oauth-protected-resource"},
      {"bearer resource_metadata=https://a.example/m", "https://a.example/m"},
      // A comma or an escaped quote inside a quoted value does not end it.
      {R"(Bearer realm="a, resource_metadata=https://evil.example/", resource_metadata="https://a.example/m")",
       "https://a.example/m"},
      {R"(Bearer error_description="x \", resource_metadata=https://evil.example/", error="invalid_token")",
       std::nullopt},
      {R"(Bearer error="invalid_token")", std::nullopt},
      {R"(Basic realm="x", resource_metadata="https://a.example/m")", std::nullopt},
      {R"(Basic realm="x", Bearer resource_metadata="https://a.example/m")", "https://a.example/m"},
  };
  for (const auto& c : cases) {
    // A Bearer challenge without the parameter is no error: the call returns and leaves
    // resource_metadata empty.
    EXPECT_EQ(parse_www_authenticate({{"WWW-Authenticate", c.header}}).resource_metadata, c.expected) << c.header;
  }
  // A header that holds bytes beyond ASCII is treated like an absent one, with the same error, so
  // callers have one case to handle.
  for (const http::Headers& bad : {http::Headers{}, http::Headers{{"WWW-Authenticate", "Bearer x=\"\xC3\xA9\""}}}) {
    try {
      parse_www_authenticate(bad);
      // Reached only if nothing was thrown. ADD_FAILURE records that and lets the loop go on to
      // the next header, where FAIL would leave the test.
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Missing WWW-Authenticate header");
    }
  }
}

TEST(McpOAuth, ResourceUrisAreNormalised) {
  // The first row lower-cases the path as well as the host and drops port 443, the default for
  // https; 8080 stays. In the third, the query, the fragment and all three trailing slashes go, so
  // /a/b///?x=1#f becomes /a/b.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"HTTPS://Host.Example:443/MCP/", "https://host.example/mcp"},
           {"http://192.0.2.10:8080/", "http://192.0.2.10:8080"},
           {"https://192.0.2.10/a/b///?x=1#f", "https://192.0.2.10/a/b"},
           {"https://192.0.2.10", "https://192.0.2.10"},
           {"http://192.0.2.10:80/x", "http://192.0.2.10/x"},
       }) {
    EXPECT_EQ(normalize_resource_uri(in), out) << in;
  }
  EXPECT_THROW(normalize_resource_uri("not a url"), Error);
}

TEST(McpOAuth, EndpointsMustBeHttpsUnlessLoopback) {
  EXPECT_TRUE(is_secure_endpoint("https://as.example/token"));
  EXPECT_TRUE(is_secure_endpoint("http://127.0.0.1:9000/token"));
  EXPECT_TRUE(is_secure_endpoint("http://localhost/token"));
  // An IPv6 host stands in brackets in a URL, so the loopback check has to recognise ::1 in that
  // form, with a port behind it.
  EXPECT_TRUE(is_secure_endpoint("http://[::1]:80/token"));
  EXPECT_FALSE(is_secure_endpoint("http://as.example/token"));
  // This host merely begins with 127.0.0.1. The whole host must be compared, as a prefix match
  // would let plain http through to another machine.
  EXPECT_FALSE(is_secure_endpoint("http://127.0.0.1.evil.example/token"));
  EXPECT_FALSE(is_secure_endpoint("javascript:alert(1)"));
}

TEST(McpOAuth, RedirectRequestsAreReadLikeTheBrowserSendsThem) {
  struct Case {
    const char* request;
    std::string code, state;
  };
  // Parameters may come in either order, and the first of two equal names wins; Code is another
  // name than code. A refusal by the user gives an empty code but keeps its state, while a
  // different path gives two empty strings. An escape that can't be decoded to text, such as %zz
  // or a lone %FF, leaves the value as it was sent.
  for (const auto& c : std::vector<Case>{
           {"GET /callback?code=a%2Fb&state=s1 HTTP/1.1\r\nHost: x\r\n\r\n", "a/b", "s1"},
           {"GET /callback?state=s1&code=c HTTP/1.1\r\n", "c", "s1"},
           {"GET /callback?error=access_denied&state=s2 HTTP/1.1\r\n", "", "s2"},
           {"GET /favicon.ico HTTP/1.1\r\n", "", ""},
           {"GET /callback?code=first&code=second&Code=x&state=s HTTP/1.1\r\n", "first", "s"},
           {"GET /callback?code=a+b%zz&state=%FF HTTP/1.1\r\n", "a+b%zz", "%FF"},
       }) {
    EXPECT_EQ(callback_params(c.request), std::make_pair(c.code, c.state)) << c.request;
  }
  const auto response = callback_response();
  // The length is checked as a literal and then against the real body, so an edit to the page must
  // change the header too. The listener test below expects the same 170 bytes.
  EXPECT_NE(response.find("Content-Length: 170\r\n"), std::string_view::npos);
  // The body begins after the blank line, whose four bytes \r\n\r\n are taken off along with
  // everything before it.
  EXPECT_EQ(response.size() - response.find("\r\n\r\n") - 4, 170u);
}

TEST(McpOAuth, AuthorisationUrlCarriesPkceStateScopesAndResource) {
  // Filled by position, so the order of the values must follow the struct's fields. The
  // authorisation endpoint already carries a query, which obliges the builder to join its
  // parameters with & and not with a second question mark.
  OAuthDiscoveryResult d{"",
                         "https://as.example",
                         "https://as.example/authorize?tenant=1",
                         "https://as.example/token",
                         std::nullopt,
                         {"a", "b"},
                         "https://mcp.example/mcp"};
  const auto first = start_authorization(d, "http://127.0.0.1:5555/callback", "lumadrift-desktop");
  const auto second = start_authorization(d, "http://127.0.0.1:5555/callback", "lumadrift-desktop");
  // 43 characters is the shortest verifier that PKCE permits.
  EXPECT_EQ(first.pkce_verifier.size(), 43u);
  EXPECT_EQ(first.csrf_state.size(), 22u);
  // The two calls had the same input, so any difference comes from fresh random values. A repeated
  // state or verifier would tie one sign-in to another.
  EXPECT_NE(first.csrf_state, second.csrf_state);
  EXPECT_NE(first.pkce_verifier, second.pkce_verifier);
  EXPECT_TRUE(first.auth_url.starts_with(
      "https://as.example/authorize?tenant=1&response_type=code&client_id=lumadrift-desktop&state="))
      << first.auth_url;
  // The search starts just behind the challenge, whose value changes with each verifier and can't
  // be written here. The two scopes are joined by a space, which form encoding turns into a plus:
  // a+b.
  EXPECT_NE(first.auth_url.find(
                "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fcallback&scope=a+b&"
                "resource=https%3A%2F%2Fmcp.example%2Fmcp"),
            std::string::npos)
      << first.auth_url;
  d.scopes.clear();
  // With no scopes the parameter is left out altogether; it isn't sent with an empty value.
  EXPECT_EQ(start_authorization(d, "http://127.0.0.1:5555/callback", "c").auth_url.find("scope="), std::string::npos);
  // An authorisation endpoint on plain http elsewhere than loopback is never opened.
  d.authorization_endpoint = "http://as.example/authorize";
  EXPECT_THROW(start_authorization(d, "http://127.0.0.1:5555/callback", "c"), Error);
}

TEST(McpOAuth, TheLoopbackListenerDeliversOneRedirectAndCanBeEnded) {
  // The constructor already listens: the port is known at once, and the redirect address is
  // derived from it.
  CallbackServer server;
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(server.redirect_uri(), "http://127.0.0.1:" + std::to_string(server.port()) + "/callback");
  const http::Client client;
  // This request is answered before the test calls wait(), on the same thread. The listener must
  // therefore accept and reply by itself and keep the pair until wait() collects it.
  auto response = client.get(server.redirect_uri() + "?code=c1&state=s1");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.size(), 170u);
  EXPECT_EQ(server.wait(std::chrono::seconds(5)),
            std::make_optional(std::make_pair(std::string("c1"), std::string("s1"))));
  EXPECT_THROW(client.get(server.redirect_uri()), std::exception);  // used up: refused

  CallbackServer abandoned;
  // Starts as true so that the check below proves wait() wrote false, and didn't just leave the
  // variable alone.
  bool timed_out = true;
  abandoned.close();
  // A closed listener gives no result, just as a time-out does; the flag is what tells the two
  // apart.
  EXPECT_EQ(abandoned.wait(std::chrono::seconds(5), &timed_out), std::nullopt);
  EXPECT_FALSE(timed_out);
  EXPECT_THROW(client.get(abandoned.redirect_uri()), std::exception);

  CallbackServer waiting;
  // No request is made here, so the 50 ms run out. The flag was false from the step before, so
  // finding it true shows that this call set it.
  EXPECT_EQ(waiting.wait(std::chrono::milliseconds(50), &timed_out), std::nullopt);
  EXPECT_TRUE(timed_out);
}

// A protected resource and its authorisation server on two loopback origins.
class DiscoveryTest : public ::testing::Test {
 protected:
  // Each handler reads the JSON members when a request comes in, not when it is registered. A test
  // can thus alter the metadata after SetUp and the next discovery sees the change.
  void SetUp() override {
    as_server.server().Get("/.well-known/oauth-authorization-server",
                           [this](const httplib::Request& req, httplib::Response& res) {
                             // Once set, this flag stays set, so a single request that carries the
                             // header is remembered even if later ones don't.
                             as_saw_secret = as_saw_secret || req.has_header("X-Secret");
                             res.set_content(as_metadata.dump(), "application/json");
                           });
    as_server.start();
    mcp_server.server().Get("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      // Unlike the flag of the authorisation server, this one is overwritten by each request and
      // wants the exact value s3.
      mcp_saw_secret = req.get_header_value("X-Secret") == "s3";
      // The 401 answer and its header are the start of discovery: they tell the client where the
      // resource metadata lies.
      res.status = 401;
      res.set_header("WWW-Authenticate", "Bearer realm=\"mcp\", resource_metadata=\"" +
                                             mcp_server.url("/.well-known/oauth-protected-resource/mcp") + "\"");
    });
    mcp_server.server().Get("/.well-known/oauth-protected-resource/mcp",
                            [this](const httplib::Request& req, httplib::Response& res) {
                              prm_saw_secret = req.get_header_value("X-Secret") == "s3";
                              // Holds the answer for up to 60 s, far beyond the 300 ms that the
                              // impatient client allows.
                              if (stall_metadata) mcp_server.stopping().wait_for(std::chrono::seconds(60));
                              res.set_content(resource_metadata.dump(), "application/json");
                            });
    mcp_server.start();
    const std::string as = as_server.url("");
    // The issuer has no trailing slash, while the resource metadata below lists the same server
    // with one. Discovery has to accept the two as equal, or each test that expects success would
    // fail.
    as_metadata = {{"issuer", as},
                   {"authorization_endpoint", as + "/authorize"},
                   {"token_endpoint", as + "/token"},
                   {"code_challenge_methods_supported", {"S256"}},
                   {"scopes_supported", json::array()}};
    resource_metadata = {{"resource", mcp_server.url("/mcp")},
                         {"authorization_servers", {as + "/"}},
                         {"scopes_supported", {"read", "write"}}};
  }

  // Turns the outcome into a text that can be compared. The "no error" result matches none of the
  // expected beginnings, so a discovery that wrongly succeeds shows up as a failed check.
  std::string discover_error() {
    try {
      discover(client, mcp_server.url("/mcp"));
    } catch (const Error& e) {
      return e.message();
    }
    return "no error";
  }

  // Read on the servers' threads without a lock, so tests change them only between calls to
  // discover(), never during one.
  json as_metadata, resource_metadata;
  bool as_saw_secret = false, mcp_saw_secret = false, prm_saw_secret = false;
  // Atomic because the test's thread writes it and a handler's thread reads it.
  std::atomic<bool> stall_metadata{false};
  const http::Client client;
  // Last, so they stop first: a handler held by a stalled request still reads the members above.
  http::LoopbackServer as_server, mcp_server;
};

// Metadata that never answers is told as a time-out, not as a failure of another kind.
TEST_F(DiscoveryTest, MetadataThatNeverAnswersSaysItTimedOut) {
  stall_metadata = true;
  // A client of its own, since the fixture's keeps the default limits and would make the test
  // depend on them.
  const http::Client impatient(http::ClientOptions{.idle_timeout = std::chrono::milliseconds(300)});
  try {
    discover(impatient, mcp_server.url("/mcp"));
    FAIL() << "no error";
  } catch (const Error& e) {
    // The first half names the step that failed, the second is the time-out wording that
    // request_failure adds.
    EXPECT_EQ(e.message(), "Failed to fetch Protected Resource Metadata: the server did not answer in time");
  }
}

TEST_F(DiscoveryTest, FindsTheServerAndSendsCustomHeadersOnlyToTheEndpointsOrigin) {
  const auto found = discover(client, mcp_server.url("/mcp"), {{"X-Secret", "s3"}});
  // The address is kept as the resource metadata lists it, trailing slash included.
  EXPECT_EQ(found.authorization_server, as_server.url("/"));
  EXPECT_EQ(found.token_endpoint, as_server.url("/token"));
  EXPECT_EQ(found.registration_endpoint, std::nullopt);
  // The authorisation server's own scope list is empty in SetUp, so read and write can only come
  // from the resource metadata.
  EXPECT_EQ(found.scopes, (std::vector<std::string>{"read", "write"}));
  EXPECT_EQ(found.resource, mcp_server.url("/mcp"));
  EXPECT_TRUE(mcp_saw_secret);
  EXPECT_TRUE(prm_saw_secret);
  // The two servers differ only in port, which is enough to make them separate origins. The flag
  // would also be false if the server had never been asked, but the token endpoint found above
  // comes from its answer.
  EXPECT_FALSE(as_saw_secret);
}

// Metadata naming the endpoint's origin (as that at the origin's root does) covers the endpoint, and
// the tokens are asked for that resource.
TEST_F(DiscoveryTest, AResourceThatContainsTheEndpointCoversIt) {
  // The address without a path covers everything on that origin, /mcp included. The result is then
  // the wider resource, not the endpoint.
  resource_metadata["resource"] = mcp_server.url("");
  EXPECT_EQ(discover(client, mcp_server.url("/mcp")).resource, normalize_resource_uri(mcp_server.url("")));
}

TEST_F(DiscoveryTest, AnAuthorisationServerThatCannotBeTrustedIsRefused) {
  struct Case {
    // Receives both documents, so that a case can spoil either one and leave the other valid.
    std::function<void(json& as, json& prm)> change;
    std::string error;
  };
  const std::string as = as_server.url("");
  // The errors are matched by their beginning, which lets a case leave out the part that varies. A
  // null authorization_servers is malformed metadata, while an empty array is well formed but
  // names no server, and each has its own message. A missing S256 is refused both when other
  // methods are listed and when the list is absent.
  const std::vector<Case> cases{
      {[&](json& m, json&) { m["issuer"] = "https://other.example"; }, "Authorization server metadata names issuer"},
      {[](json& m, json&) { m["code_challenge_methods_supported"] = {"plain"}; },
       "Authorization server does not support PKCE with S256"},
      {[](json& m, json&) { m.erase("code_challenge_methods_supported"); },
       "Authorization server does not support PKCE with S256"},
      {[](json& m, json&) { m["token_endpoint"] = "http://192.0.2.7/token"; },
       "Insecure OAuth endpoint (https required): http://192.0.2.7/token"},
      {[](json& m, json&) { m["registration_endpoint"] = "http://192.0.2.7/register"; },
       "Insecure OAuth endpoint (https required)"},
      {[](json&, json& p) { p["resource"] = "https://elsewhere.example/mcp"; },
       "Protected Resource Metadata names another resource"},
      // Only a resource whose path leads to the endpoint's, segment by segment, covers it.
      {[&](json&, json& p) { p["resource"] = mcp_server.url("/mc"); },
       "Protected Resource Metadata names another resource"},
      {[&](json&, json& p) { p["resource"] = mcp_server.url("/mcp/deeper"); },
       "Protected Resource Metadata names another resource"},
      {[](json&, json& p) { p["authorization_servers"] = nullptr; }, "Invalid Protected Resource Metadata JSON"},
      {[](json&, json& p) { p["authorization_servers"] = json::array(); },
       "No authorization_servers in resource metadata"},
      {[](json& m, json&) { m.erase("token_endpoint"); },
       "Could not fetch Authorization Server Metadata from " + as + "/"},
  };
  // Each case starts again from these valid copies. Without that, the wrong issuer of the first
  // case would stay in place and hide the error of every case after it.
  const json as_ok = as_metadata, prm_ok = resource_metadata;
  for (const auto& c : cases) {
    as_metadata = as_ok;
    resource_metadata = prm_ok;
    c.change(as_metadata, resource_metadata);
    const std::string error = discover_error();
    EXPECT_TRUE(error.starts_with(c.error)) << error << " / " << c.error;
  }
}

// A token renewal names a public client in the form and sends a confidential client's secret by
// HTTP Basic, or in the form when registration asked for client_secret_post; the grant record keeps
// that choice.
TEST(McpOAuth, RenewalsAuthenticateTheClientAsRegistered) {
  // The handler runs on a thread of the server while the test reads the same vector, so both sides
  // take this lock.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;  // body, Authorization
  http::LoopbackServer server;                            // after what its handler writes, so it stops first
  server.server().Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      seen.emplace_back(req.body, req.get_header_value("Authorization"));
    }
    // Has neither a refresh token nor a lifetime. Both are optional in OAuthTokens, so the answer
    // still counts as a success.
    res.set_content(R"({"access_token":"new","token_type":"Bearer"})", "application/json");
  });
  server.start();
  struct Case {
    std::optional<std::string> secret;
    bool in_body;
    bool form_has_id, form_has_secret, basic;
  };
  const http::Client client;
  // In the second row the form carries neither id nor secret, since the Basic header holds both.
  // The third row moves both into the form and sends no such header.
  for (const Case& c : {Case{std::nullopt, false, true, false, false}, Case{"s3cret", false, false, false, true},
                        Case{"s3cret", true, true, true, false}}) {
    auto outcome = refresh_access_token(client, server.url("/token"), "cid", "rt", std::nullopt, c.secret, c.in_body);
    // Must be an ASSERT: seen.back() below needs at least one recorded request, and a failed
    // renewal may have left the vector empty.
    ASSERT_TRUE(std::holds_alternative<OAuthTokens>(outcome));
    std::lock_guard lock(mutex);
    const auto& [body, authorization] = seen.back();
    EXPECT_EQ(body.find("client_id=cid") != std::string::npos, c.form_has_id) << body;
    EXPECT_EQ(body.find("client_secret=s3cret") != std::string::npos, c.form_has_secret) << body;
    // rfind with position 0 tests only the beginning. An absent header is read as an empty string
    // and so counts as not Basic.
    EXPECT_EQ(authorization.rfind("Basic ", 0) == 0, c.basic) << authorization;
  }
  // Only the choice that departs from Basic is written. A record without the key therefore means
  // Basic.
  EXPECT_EQ(json::parse(grant_record("a", "r", "s", true))["token_endpoint_auth_method"], "client_secret_post");
  EXPECT_FALSE(json::parse(grant_record("a", "r", "s", false)).contains("token_endpoint_auth_method"));
}

// Who the client is: a pre-registered one first (its secret by Basic unless the server takes only
// client_secret_post), then a metadata document URL where the server takes one and it is https with
// a path, else the default id (no registration offered here).
TEST(McpOAuth, TheClientIsChosenInItsOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> id, secret, metadata_url;
    bool cimd_supported;
    std::optional<std::vector<std::string>> auth_methods;
    std::string expected_id;
    std::optional<std::string> expected_secret;
    bool in_body;
  };
  const std::string doc = "https://client.example/meta.json";
  using Methods = std::vector<std::string>;
  // The first row offers an id and a usable document, and the id wins. An empty id counts as
  // absent and takes its secret with it, so the default client has none. Where both methods are
  // offered Basic is chosen although it is listed second.
  for (const Case& c : std::vector<Case>{
           {"pre-registered public", "pub", std::nullopt, doc, true, std::nullopt, "pub", std::nullopt, false},
           {"secret by Basic when unstated", "cid", "sec", std::nullopt, false, std::nullopt, "cid", "sec", false},
           {"secret by Basic when offered", "cid", "sec", std::nullopt, false,
            Methods{"client_secret_post", "client_secret_basic"}, "cid", "sec", false},
           {"secret in the form when only that", "cid", "sec", std::nullopt, false, Methods{"client_secret_post"},
            "cid", "sec", true},
           {"empty id is none", "", "sec", std::nullopt, false, std::nullopt, std::string(kDefaultClientId),
            std::nullopt, false},
           {"metadata document", std::nullopt, std::nullopt, doc, true, std::nullopt, doc, std::nullopt, false},
           {"document not taken", std::nullopt, std::nullopt, doc, false, std::nullopt, std::string(kDefaultClientId),
            std::nullopt, false},
           {"document over http", std::nullopt, std::nullopt, "http://client.example/meta.json", true, std::nullopt,
            std::string(kDefaultClientId), std::nullopt, false},
           {"document without a path", std::nullopt, std::nullopt, "https://client.example/", true, std::nullopt,
            std::string(kDefaultClientId), std::nullopt, false},
       }) {
    SCOPED_TRACE(c.name);
    // Everything not set here keeps its default, including the absent registration endpoint, so
    // the last resort is the default id.
    OAuthDiscoveryResult discovery;
    discovery.client_id_metadata_document_supported = c.cimd_supported;
    discovery.token_endpoint_auth_methods = c.auth_methods;
    const auto chosen =
        choose_client(http::Client(), discovery, "http://127.0.0.1:1/callback", c.id, c.secret, c.metadata_url);
    EXPECT_EQ(chosen.client_id, c.expected_id);
    EXPECT_EQ(chosen.client_secret, c.expected_secret);
    EXPECT_EQ(chosen.secret_in_body, c.in_body);
  }
}

// A refusal for want of scope widens the next sign-in to what it asked for and what was granted.
TEST(McpOAuth, ARefusalForWantOfScopeWidensTheNextSignIn) {
  using Scopes = std::vector<std::string>;
  // With an empty second list the first comes back unchanged, and "old" from the third isn't
  // added.
  EXPECT_EQ(widened_scopes({"a"}, {}, Scopes{"old"}), (Scopes{"a"}));
  EXPECT_EQ(widened_scopes({"a"}, {"a", "b"}, std::nullopt), (Scopes{"a", "b"}));
  // The lists are joined in the order of the arguments and each name is kept where it first
  // appears: the second "a" is dropped and "old" comes last.
  EXPECT_EQ(widened_scopes({"a"}, {"b"}, Scopes{"old", "a"}), (Scopes{"a", "b", "old"}));
  // Empty names and repeats are removed within one list too.
  EXPECT_EQ(widened_scopes({}, {"b", "", "b"}, std::nullopt), (Scopes{"b"}));
  EXPECT_EQ(split_scopes(" mcp:basic  mcp:write "), (Scopes{"mcp:basic", "mcp:write"}));
}

TEST(McpConfigSecrets, ValuesAreSealedOpenedAndMaskedForThePage) {
  // Starts from a fresh key state, so the result doesn't hang on tests that ran earlier in the
  // same process.
  crypto::reset_for_testing();
  crypto::init_encryption_key();
  models::McpConfig config;
  config.env = std::map<std::string, std::string>{{"API_KEY", "k-123"}};
  config.headers = std::map<std::string, std::string>{{"Authorization", "Bearer t-456"}};
  seal_config_secrets(config);
  const std::string stored = config.to_json();
  // Looks through the whole serialised config, so a plain value left in any field would be found.
  EXPECT_EQ(stored.find("k-123"), std::string::npos);
  EXPECT_EQ(stored.find("t-456"), std::string::npos);
  seal_config_secrets(config);  // sealing twice keeps one layer
  // Opens once after two calls to seal. Had the second call added a layer, the values below would
  // still be sealed.
  open_config_secrets(config, "s");
  EXPECT_EQ(config.env->at("API_KEY"), "k-123");
  EXPECT_EQ(config.headers->at("Authorization"), "Bearer t-456");
  // Names and the transport stay readable; only the values under env and headers are replaced.
  EXPECT_EQ(masked_config_text(R"({"transport":"stdio","env":{"A":"x"},"headers":{"H":"y"}})"),
            R"({"transport":"stdio","env":{"A":"********"},"headers":{"H":"********"}})");
  // In text that doesn't parse, the secret parts can't be told from the rest, so all of it is
  // masked.
  EXPECT_EQ(masked_config_text("{broken"), "********");
  EXPECT_EQ(masked_config_text(R"({"oauth_client_id":"c","oauth_client_secret":"s"})"),
            R"({"oauth_client_id":"c","oauth_client_secret":"********"})");

  // A masked value sent back keeps the stored one; an unknown masked name is dropped.
  models::McpConfig incoming;
  // One name of each kind: masked and stored, masked but unknown, and newly typed.
  incoming.env = std::map<std::string, std::string>{{"API_KEY", "********"}, {"NEW", "********"}, {"OTHER", "v"}};
  models::McpConfig sealed;
  sealed.env = std::map<std::string, std::string>{{"API_KEY", "k-123"}};
  seal_config_secrets(sealed);
  keep_masked_secrets(incoming, sealed);
  EXPECT_EQ(incoming.env->size(), 2u);
  // Compared with the sealed form, not with k-123: the stored value is carried over without being
  // opened.
  EXPECT_EQ(incoming.env->at("API_KEY"), sealed.env->at("API_KEY"));
  EXPECT_EQ(incoming.env->at("OTHER"), "v");
}

}  // namespace
}  // namespace lumadrift::app

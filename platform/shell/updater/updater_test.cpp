/*
 * Tests signature checking, the order of endpoints, version comparison and the HTTPS rule. Signer
 * makes real keys and signatures with libsodium, manifest wraps a signature in update JSON, and
 * FakeRemote answers fetches from a map, so most cases need no network. The redirect test instead
 * runs the real fetch against two loopback servers.
 */
#include "platform/shell/updater/updater.h"

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/base/testing/errors.h"
#include "platform/http/testing/loopback_server.h"
#include "platform/http/testing/tls_loopback.h"
#include "platform/shell/updater/minisign.h"

namespace lumadrift::shell {
namespace {

// A minisign key pair made for the test, and signature files in both forms.
struct Signer {
  // The id is the same for every Signer, so two of them differ only in their keys and a mismatch
  // has to be caught by the signature itself.
  uint8_t pk[32], sk[64], id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Signer() {
    // sodium_init gives 1 when the library is already initialized, as it is for a second Signer,
    // so only a negative result is a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // The inner blob is 2 + 8 + 32 = 42 bytes: algorithm, id and key. The whole two-line text is
  // then base64-encoded again, the form in which the config carries the key. The comment line
  // shows the id bytes 1 to 8 as a little-endian number, hence 0807060504030201.
  std::string public_key() const {
    std::string blob =
        "Ed" + std::string(reinterpret_cast<const char*>(id), 8) + std::string(reinterpret_cast<const char*>(pk), 32);
    return base64_encode("untrusted comment: minisign public key 0807060504030201\n" + base64_encode(blob) + "\n");
  }
  // "Ed" marks a signature over the data itself, "ED" one over its 64-byte BLAKE2b digest. Either
  // way the blob is 2 + 8 + 64 = 74 bytes, and the finished four-line text is base64-encoded as a
  // whole.
  std::string sign(const std::string& data, bool prehashed = false,
                   std::string trusted = "timestamp:1 file:pkg") const {
    uint8_t sig[64];
    if (prehashed) {
      uint8_t digest[64];
      crypto_generichash(digest, 64, reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, 64, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(), sk);
    }
    std::string sig_bytes(reinterpret_cast<const char*>(sig), 64);
    std::string blob =
        std::string(prehashed ? "ED" : "Ed") + std::string(reinterpret_cast<const char*>(id), 8) + sig_bytes;
    // The second signature covers the first one plus the trusted comment, which ties the comment
    // to this package.
    std::string global_msg = sig_bytes + trusted;
    uint8_t global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const uint8_t*>(global_msg.data()), global_msg.size(), sk);
    return base64_encode("untrusted comment: signature\n" + base64_encode(blob) + "\ntrusted comment: " + trusted +
                         "\n" + base64_encode(std::string(reinterpret_cast<const char*>(global), 64)) + "\n");
  }
};

TEST(Minisign, VerifiesBothFormsAndRejectsTampering) {
  Signer s;
  const std::string data = "package bytes";
  EXPECT_NO_THROW(verify_minisign(data, s.sign(data), s.public_key()));
  EXPECT_NO_THROW(verify_minisign(data, s.sign(data, true), s.public_key()));
  EXPECT_THROW(verify_minisign("package bytez", s.sign(data), s.public_key()), Error);
  Signer other;
  EXPECT_THROW(verify_minisign(data, other.sign(data), s.public_key()), Error);  // same id, other key
  // A trusted comment changed after signing.
  auto bytes = *base64_decode(s.sign(data));
  std::string text(bytes.begin(), bytes.end());
  // The package signature stays intact here, so only the second signature, over the trusted
  // comment, can reveal the change.
  text.replace(text.find("file:pkg"), 8, "file:evil");
  EXPECT_THROW(verify_minisign(data, base64_encode(text), s.public_key()), Error);
  EXPECT_THROW(verify_minisign(data, "not base64!", s.public_key()), Error);
}

// The closure from fetch keeps a pointer to this object, so it must outlive the Updater using it.
// A URL is recorded before the lookup, so failed fetches count in asked too; one without a
// response throws, standing in for a transport failure.
struct FakeRemote {
  std::map<std::string, http::Response> responses;
  std::vector<std::string> asked;
  UpdateFetch fetch() {
    return [this](const std::string& url) {
      asked.push_back(url);
      auto it = responses.find(url);
      if (it == responses.end()) throw Error("connection refused");
      return it->second;
    };
  }
};

UpdaterConfig config_for(const Signer& s) {
  return {s.public_key(), {"https://one.example/latest.json", "https://two.example/latest.json"}};
}

// Keyed by update_target(), so the entry matches whichever platform the test is built for.
std::string manifest(const std::string& version, const std::string& signature) {
  return nlohmann::json{{"version", version},
                        {"notes", "n"},
                        {"pub_date", "2026-01-01T00:00:00Z"},
                        {"platforms",
                         {{update_target(), {{"url", "https://dl.example/pkg"}, {"signature", signature}}}}}}
      .dump();
}

TEST(UpdaterTest, FallsBackToTheSecondEndpointAndComparesVersions) {
  Signer s;
  FakeRemote remote;
  remote.responses["https://two.example/latest.json"] = {200, {}, manifest("0.13.0", s.sign("pkg"))};
  Updater u(config_for(s), "0.12.0", remote.fetch());
  auto update = u.check();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "0.13.0");
  // The first endpoint has no response and throws, yet is still recorded: one failed request plus
  // one good one makes 2.
  EXPECT_EQ(remote.asked.size(), 2u);

  // An invalid manifest on the first endpoint also falls through; an equal version is no update.
  remote.responses["https://one.example/latest.json"] = {200, {}, "{\"version\": \"soon\"}"};
  remote.responses["https://two.example/latest.json"] = {200, {}, manifest("0.12.0", s.sign("pkg"))};
  EXPECT_FALSE(u.check());

  // With no responses left both endpoints fail, which must be an error and not look like "up to
  // date".
  remote.responses.clear();
  EXPECT_THROW(u.check(), Error);
}

TEST(UpdaterTest, DownloadIsAcceptedOnlyWithAValidSignature) {
  Signer s;
  FakeRemote remote;
  remote.responses["https://one.example/latest.json"] = {200, {}, manifest("1.0.0", s.sign("the package"))};
  remote.responses["https://dl.example/pkg"] = {200, {}, "the package"};
  Updater u(config_for(s), "0.12.0", remote.fetch());
  auto update = u.check();
  ASSERT_TRUE(update);
  EXPECT_EQ(u.download(*update), "the package");

  // The manifest and its signature stay the same and only the served bytes change, so the refusal
  // must come from checking the body.
  remote.responses["https://dl.example/pkg"] = {200, {}, "a tampered package"};
  EXPECT_THROW(u.download(*update), Error);
}

TEST(UpdaterTest, PlainHttpEndpointsAreNeverFetched) {
  Signer s;
  FakeRemote remote;
  // The manifest is well formed and newer, so only the URL's scheme can make check fail. The empty
  // asked list then shows that the refusal came before any fetch.
  remote.responses["http://one.example/latest.json"] = {200, {}, manifest("9.0.0", s.sign("x"))};
  Updater u({s.public_key(), {"http://one.example/latest.json"}}, "0.12.0", remote.fetch());
  EXPECT_THROW(u.check(), Error);
  EXPECT_TRUE(remote.asked.empty());
}

// The fetch checks each redirect itself, so a hop from HTTPS to plain HTTP is refused rather than
// followed by the HTTP client behind its back.
TEST(UpdaterTest, ARedirectToPlainHttpIsRefused) {
  http::LoopbackServer plain;
  // The plain server would really deliver the package, so following the redirect would succeed and
  // the test would notice.
  plain.server().Get("/pkg",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("pkg", "text/plain"); });
  plain.start();
  http::testing::TlsLoopbackServer secure("HTTP/1.1 302 Found\r\nLocation: " + plain.url("/pkg") +
                                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // Trusting the test server's own certificate lets the TLS request succeed, so the redirect is
  // what fails.
  UpdateFetch fetch =
      Updater::https_fetch(http::Client(http::ClientOptions{.ca_certificates_pem = secure.certificate_pem()}));
  // The exact message names the redirect's target, which tells this refusal apart from a
  // connection or certificate error.
  EXPECT_EQ(test_support::error_of([&] { fetch(secure.url("/latest.json")); }),
            "insecure transport is not allowed: " + plain.url("/pkg"));
}

}  // namespace
}  // namespace lumadrift::shell

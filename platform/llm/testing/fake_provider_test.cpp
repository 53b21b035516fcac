#include "platform/llm/testing/fake_provider.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumadrift::llm::testing {
namespace {

// Clients that keep asking while the peer is torn down, as a background check still connecting
// does when a test or benchmark ends: the peer's threads must be gone before its record is.
TEST(FakeProvider, TornDownWhileRequestsKeepArrivingServesNoneFromFreedState) {
  for (int round = 0; round < 40; ++round) {
    auto provider = std::make_unique<FakeProvider>();
    provider->reply(FakeReply::json(200, {{"ok", true}}));
    const std::string host = "127.0.0.1";
    const int port = std::stoi(provider->url("").substr(provider->url("").rfind(':') + 1));
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&] {
        httplib::Client client(host, port);
        client.set_connection_timeout(std::chrono::milliseconds(200));
        client.set_read_timeout(std::chrono::milliseconds(500));
        while (!done) {
          if (auto res = client.Post("/v1/chat/completions", "{}", "application/json"); res && res->status == 200)
            ++answered;
        }
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GE(answered.load(), 8) << "round " << round;
    provider.reset();
    done = true;
    for (auto& t : clients) t.join();
  }
}

}  // namespace
}  // namespace lumadrift::llm::testing

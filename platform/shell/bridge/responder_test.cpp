#include "platform/shell/bridge/responder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/shell/bridge/answer_queue.h"

namespace lumadrift::shell {
namespace {

// Runs the default main context until `done` or a generous bound of iterations.
template <typename F>
void pump_until(F done) {
  for (int i = 0; i < 10000 && !done(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(100);
  }
}

TEST(ResponderTest, AnswersOnceFromAnyThreadOnTheMainLoop) {
  std::vector<std::string> answers;
  {
    Responder r([&](std::string envelope) { answers.push_back(std::move(envelope)); });
    std::thread([r] {
      r.resolve(nlohmann::json{{"n", 1}});
      r.reject("too late");
    }).join();
    EXPECT_TRUE(r.answered());
    EXPECT_TRUE(answers.empty());  // nothing runs until the main loop does
  }
  pump_until([&] { return !answers.empty(); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(answers[0]), (nlohmann::json{{"ok", true}, {"value", {{"n", 1}}}}));
}

TEST(ResponderTest, ADroppedCallIsRejectedSoThePageNeverWaitsForever) {
  std::vector<std::string> answers;
  {
    Responder r([&](std::string envelope) { answers.push_back(std::move(envelope)); });
  }
  pump_until([&] { return !answers.empty(); });
  ASSERT_EQ(answers.size(), 1u);
  auto e = nlohmann::json::parse(answers[0]);
  EXPECT_EQ(e["ok"], false);
  EXPECT_TRUE(e["error"].is_string());
}

TEST(ResponderTest, ABurstFromManyThreadsArrivesWholeAndInEachThreadsOrder) {
  std::vector<std::pair<int, int>> answers;  // (thread, call)
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&answers, t] {
      for (int i = 0; i < 250; ++i)
        Responder([&answers, t, i](std::string) { answers.emplace_back(t, i); }).resolve(nullptr);
    });
  for (auto& th : threads) th.join();
  // An answer given while the others are being handed over (a page answer that starts another call)
  // arrives too, in a later turn.
  std::string late;
  Responder([&](std::string) {
    Responder([&](std::string envelope) { late = std::move(envelope); }).resolve("late");
  }).resolve(nullptr);
  pump_until([&] { return !late.empty(); });
  ASSERT_EQ(answers.size(), 1000u);
  std::vector<int> next(4, 0);
  for (auto [t, i] : answers) EXPECT_EQ(i, next[t]++);
  EXPECT_EQ(late, R"({"ok":true,"value":"late"})");
}

// Answers go to the page in the order given, but a command with a backlog takes turns with the
// others: a call of another command answered after a burst of one command's hundreds goes ahead of
// them, while each command's answers keep their order.
TEST(ResponderTest, ACommandWithABacklogTakesTurnsWithTheOthers) {
  const auto given = [](const std::vector<std::pair<std::string, std::string>>& answers) {
    std::vector<std::string> order;
    std::thread([&] {
      for (const auto& [command, label] : answers)
        Responder([&order, label](Answer) { order.push_back(label); }, command).resolve(nullptr);
    }).join();
    pump_until([&] { return order.size() == answers.size(); });
    return order;
  };

  // Without a backlog: the order given, whatever the commands.
  EXPECT_EQ(given({{"a", "a1"}, {"b", "b1"}, {"a", "a2"}, {"c", "c1"}, {"a", "a3"}, {"b", "b2"}}),
            (std::vector<std::string>{"a1", "b1", "a2", "c1", "a3", "b2"}));

  std::vector<std::pair<std::string, std::string>> burst;
  for (int i = 0; i < 300; ++i) burst.emplace_back("burst", "burst " + std::to_string(i));
  burst.emplace_back("own", "own");
  burst.emplace_back("own", "own again");
  const std::vector<std::string> order = given(burst);
  ASSERT_EQ(order.size(), 302u);
  const auto at = [&](const std::string& label) {
    return std::find(order.begin(), order.end(), label) - order.begin();
  };
  EXPECT_LE(at("own"), 1);
  EXPECT_LE(at("own again"), 3);
  std::vector<std::string> burst_order;
  for (const auto& o : order)
    if (o.starts_with("burst")) burst_order.push_back(o);
  for (size_t i = 0; i < burst_order.size(); ++i) EXPECT_EQ(burst_order[i], "burst " + std::to_string(i));
}

// A burst is handed over a bounded part per main-loop turn, so the loop (and the page's next calls)
// runs between the parts.
TEST(ResponderTest, ABurstIsHandedOverInPartsWithTheMainLoopRunningBetween) {
  const size_t burst = 3 * AnswerQueue::kAnswersPerTurn;
  size_t delivered = 0;
  std::thread([&delivered, burst] {
    for (size_t i = 0; i < burst; ++i) Responder([&delivered](Answer) { ++delivered; }, "burst").resolve(nullptr);
  }).join();
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(delivered, AnswerQueue::kAnswersPerTurn);
  pump_until([&] { return delivered == burst; });
  EXPECT_EQ(delivered, burst);
}

TEST(ResponderTest, AWrittenAnswerIsClosedInPlace) {
  std::string answer;
  Responder r([&](std::string envelope) { answer = std::move(envelope); });
  TextParts parts;
  parts.append(R"([{"a":1}])");
  r.resolve_written(std::move(parts));
  r.resolve(1);  // answered already
  pump_until([&] { return !answer.empty(); });
  EXPECT_EQ(nlohmann::json::parse(answer), (nlohmann::json{{"ok", true}, {"value", {{{"a", 1}}}}}));
}

// What the page was handed: the text, or the bytes of the memory file (which must end in a NUL).
struct Delivered {
  bool in_file = false;
  std::string text;
  bool part = false;
};

Delivered delivered(Answer answer) {
  Delivered d{answer.in_file(), {}, answer.part()};
  if (!d.in_file) {
    d.text = std::move(answer).text();
    return d;
  }
  const size_t size = answer.size();
  const int fd = answer.release_file();
  std::string bytes(size + 2, '?');
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(size + 1));
  EXPECT_EQ(bytes[size], '\0');
  EXPECT_EQ(fcntl(fd, F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK),
            F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK);
  close(fd);
  d.text = bytes.substr(0, size);
  return d;
}

// A written listing of rows whose order differs from the order they were written in: a large one
// with more parts than one writev takes and text that is not ASCII, and a small one.
TextParts written_rows(size_t rows, size_t row_bytes) {
  TextParts parts;
  std::string& buffer = parts.buffer();
  std::vector<std::pair<size_t, size_t>> places;
  for (size_t i = 0; i < rows; ++i) {
    const size_t begin = buffer.size();
    buffer += "{\"n\":" + std::to_string(i) + ",\"t\":\"" + std::string(row_bytes, static_cast<char>('a' + i % 26)) +
              " é 中文 😀\"}";
    places.emplace_back(begin, buffer.size() - begin);
  }
  parts.append("[");
  for (size_t i = rows; i-- > 0;) {  // newest first
    parts.add(places[i].first, places[i].second);
    if (i) parts.append(",");
  }
  parts.append("]");
  return parts;
}

// Every answer of one thread in the order given, each to its own responder, through the queue.
std::vector<Delivered> answer_in_turn(bool memory_files,
                                      const std::vector<std::function<void(const Responder&)>>& answers) {
  std::vector<Delivered> out;
  std::thread([&] {
    for (const auto& give : answers) {
      Responder r([&out](Answer a) { out.push_back(delivered(std::move(a))); });
      if (memory_files) r.allow_memory_files();
      give(r);
    }
  }).join();
  pump_until([&] { return out.size() == answers.size(); });
  return out;
}

TEST(ResponderTest, ALargeAnswerComesInAMemoryFileWithTheStringFormsBytesAndInItsPlace) {
  const std::string big_text(kLargeAnswerBytes, 'x');
  const std::vector<std::function<void(const Responder&)>> answers = {
      [](const Responder& r) { r.resolve("before"); },
      [](const Responder& r) { r.resolve_written(written_rows(3000, 100)); },
      [](const Responder& r) { r.resolve_written(written_rows(3, 5)); },
      [&](const Responder& r) {
        r.resolve(nlohmann::json{{"text", big_text}});
      },
      [&](const Responder& r) { r.reject(big_text + "\x01"); },
      [](const Responder& r) { r.reject("after"); },
  };
  const std::vector<Delivered> strings = answer_in_turn(false, answers);
  const std::vector<Delivered> files = answer_in_turn(true, answers);
  ASSERT_EQ(strings.size(), answers.size());
  ASSERT_EQ(files.size(), answers.size());
  const bool large[] = {false, true, false, true, true, false};
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(strings[i].in_file);
    EXPECT_EQ(files[i].in_file, large[i]);
    EXPECT_TRUE(files[i].text == strings[i].text);  // not printed: megabytes
  }
  EXPECT_EQ(strings[0].text, R"({"ok":true,"value":"before"})");
  EXPECT_EQ(strings[5].text, R"({"ok":false,"error":"after"})");
  const auto listing = nlohmann::json::parse(strings[1].text)["value"];
  ASSERT_EQ(listing.size(), 3000u);
  EXPECT_EQ(listing[0]["n"], 2999);
  EXPECT_EQ(listing[2999]["t"], std::string(100, 'a') + " é 中文 😀");

  // A page that reads answers as text still gets a file-borne one whole.
  std::string text;
  Responder r([&](std::string envelope) { text = std::move(envelope); });
  r.allow_memory_files();
  r.resolve_written(written_rows(3000, 100));
  pump_until([&] { return !text.empty(); });
  EXPECT_TRUE(text == strings[1].text);
}

// Pieces sent ahead of an answer reach the page before it, in their order, each as the text of its
// array (in a memory file when large); a responder that delivers strings, or one whose page takes no
// memory files, takes no pieces.
TEST(ResponderTest, PiecesSentAheadArriveInOrderBeforeTheirAnswer) {
  const auto piece = [](std::string_view text) {
    TextParts p;
    p.append(text);
    return p;
  };
  const std::string large = "[\"" + std::string(kLargeAnswerBytes, 'p') + "\"]";
  std::vector<Delivered> out;
  std::thread([&] {
    Responder before([&out](Answer a) { out.push_back(delivered(std::move(a))); });
    Responder r([&out](Answer a) { out.push_back(delivered(std::move(a))); });
    EXPECT_FALSE(r.takes_parts());
    r.allow_memory_files();
    ASSERT_TRUE(r.takes_parts());
    before.resolve("before");
    r.send_part(piece("[1,2]"));
    r.send_part(piece(large));
    r.resolve_written(piece("[3]"));
    r.send_part(piece("[4]"));  // after the answer: dropped
  }).join();
  pump_until([&] { return out.size() == 4; });
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].text, R"({"ok":true,"value":"before"})");
  EXPECT_FALSE(out[0].part);
  EXPECT_TRUE(out[1].part && !out[1].in_file);
  EXPECT_EQ(out[1].text, "[1,2]");
  EXPECT_TRUE(out[2].part && out[2].in_file);
  EXPECT_TRUE(out[2].text == large);
  EXPECT_FALSE(out[3].part);
  EXPECT_EQ(out[3].text, R"({"ok":true,"value":[3]})");

  Responder strings([](std::string) {});
  strings.allow_memory_files();
  EXPECT_FALSE(strings.takes_parts());
  strings.resolve(nullptr);
}

// A memory file the system will not let grow to the answer's size (here a file size limit) leaves
// the answer in the reply's text, byte for byte.
TEST(ResponderTest, AnAnswerWhoseMemoryFileCannotBeMadeArrivesAsText) {
  const std::vector<std::function<void(const Responder&)>> answers = {
      [](const Responder& r) { r.resolve_written(written_rows(3000, 100)); },
      [](const Responder& r) { r.resolve(std::string(kLargeAnswerBytes, 'y')); },
  };
  const std::vector<Delivered> expected = answer_in_turn(false, answers);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 64 * 1024;
  auto* const previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::vector<Delivered> got = answer_in_turn(true, answers);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  signal(SIGXFSZ, previous);
  ASSERT_EQ(got.size(), answers.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(got[i].in_file);
    EXPECT_TRUE(got[i].text == expected[i].text);
  }
}

TEST(ResponderTest, StructuredErrorsTravelUnchanged) {
  std::string answer;
  Responder r([&](std::string envelope) { answer = std::move(envelope); });
  r.reject(nlohmann::json{{"code", "wrongPassphrase"}, {"message", "no"}});
  pump_until([&] { return !answer.empty(); });
  EXPECT_EQ(nlohmann::json::parse(answer),
            (nlohmann::json{{"ok", false}, {"error", {{"code", "wrongPassphrase"}, {"message", "no"}}}}));
}

}  // namespace
}  // namespace lumadrift::shell

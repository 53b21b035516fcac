#include "agent-core/src/documents/decode_worker/client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "agent-core/src/documents/decode_worker/confinement.h"
#include "agent-core/src/documents/decode_worker/decoders.h"
#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/testing/hostile_image_fixture.h"
#include "agent-core/src/testing/hostile_pdf_fixture.h"
#include "agent-core/src/testing/pdf_fixture.h"
#include "agent-core/src/testing/temp_tree.h"

namespace lumadrift::agent::decode_worker {
namespace {

DecodeFailure failure_of(const std::function<void()>& call, std::string& text) {
  try {
    call();
  } catch (const DecodeError& e) {
    text = e.message();
    return e.failure();
  }
  ADD_FAILURE() << "no DecodeError";
  return DecodeFailure::Decoder;
}

TEST(DecodeWorker, ReadsWhatTheInProcessDecoderReads) {
  const std::string pdf = testing::make_pdf({"first page", "second page"});
  const pdf::PdfDocumentText doc = pdf_text_document(Input::memory(pdf));
  const pdf::PdfDocumentText here = pdf::extract_pdf_text_document(pdf);
  EXPECT_EQ(doc.text, here.text);
  EXPECT_EQ(doc.page_count, 2u);
  const pdf::PdfPages pages = pdf_pages(Input::memory(pdf), {2});
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(pages.pages[0].text, pdf::extract_pdf_pages(pdf, {2}).pages[0].text);
  // The decoder's own refusal keeps its text.
  std::string text;
  EXPECT_EQ(failure_of([] { pdf_text_document(Input::memory("%PDF-1.4 nothing else")); }, text),
            DecodeFailure::Decoder);
  EXPECT_FALSE(text.empty());
  try {
    office_text(Input::memory("not a zip"), OfficeFormat::Word);
    ADD_FAILURE();
  } catch (const office::OfficeError& e) {
    EXPECT_NE(std::string(e.what()).find("ZIP"), std::string::npos) << e.what();
  }
}

TEST(DecodeWorker, LimitsEndTheWorkerWithTheirText) {
  Limits small;
  small.memory_bytes = 160ull << 20;
  std::string text;
  // The graphics state saved five million times: gigabytes inside one page.
  if (address_space_limited()) {
    EXPECT_EQ(failure_of([&] { pdf_text_document(Input::memory(testing::deep_save_pdf(5'000'000)), {}, small); }, text),
              DecodeFailure::Memory);
    EXPECT_EQ(text, "This PDF needs more memory than a document may use (160 MB)");
  }
  // Forms that draw forms, a hundred million draws: one page that never ends.
  Limits quick;
  quick.step = std::chrono::milliseconds(500);
  EXPECT_EQ(failure_of([&] { pdf_text_document(Input::memory(testing::nested_forms_pdf(8)), {}, quick); }, text),
            DecodeFailure::Time);
  EXPECT_EQ(text, "This PDF takes longer to read than a document may (one page took more than 1 second)");
  Limits cpu;
  cpu.cpu = std::chrono::seconds(1);
  cpu.step = cpu.deadline = std::chrono::milliseconds(60'000);
  EXPECT_EQ(failure_of([&] { pdf_text_document(Input::memory(testing::nested_forms_pdf(8)), {}, cpu); }, text),
            DecodeFailure::Time);
  EXPECT_EQ(text, "This PDF takes longer to read than a document may (1 second)");
}

TEST(DecodeWorker, ImagesComeBackStillAndMadeAnewOrAreRefused) {
  // An animated PNG: its first frame, encoded afresh (no animation chunk left).
  const std::string moving =
      testing::animated_png(image_fit::encode_png_samples(std::string(64 * 64 * 3, 'x'), 64, 64, 3), 200);
  const image_fit::FittedImage still = still_image(Input::memory(moving));
  EXPECT_EQ(still.media_type, "image/png");
  EXPECT_EQ(still.width, 64u);
  EXPECT_EQ(still.bytes.find("acTL"), std::string::npos);
  EXPECT_NE(still.bytes, moving);
  // A JPEG whose last scan repeats: a baseline JPEG of its pixels, or refused; never its scans.
  try {
    const image_fit::FittedImage fitted = still_image(Input::memory(testing::repeated_scan_jpeg(20'000)));
    EXPECT_EQ(fitted.bytes.find("\xFF\xC2"), std::string::npos);
  } catch (const DecodeError& e) {
    EXPECT_TRUE(e.failure() == DecodeFailure::Decoder || e.failure() == DecodeFailure::Time) << e.message();
  }
  // A progressive JPEG declaring 30000 x 30000: its coefficients alone pass the memory limit.
  if (!address_space_limited()) return;
  std::string text;
  EXPECT_EQ(failure_of([] { still_image(Input::memory(testing::declared_progressive_jpeg(30000))); }, text),
            DecodeFailure::Memory);
  EXPECT_EQ(text, "This image needs more memory than an image may use (512 MB)");
}

TEST(DecodeWorker, AStopOrACrashEndsTheWorkerAndTheCallerGoesOn) {
  const std::string pdf = testing::nested_forms_pdf(8);
  const tools::UniqueFd input = input_from_bytes(pdf);
  const Subject subject{"PDF", "a document", "page"};
  std::string text;
  // Stopped mid-document: the worker is killed, the call answers at once.
  runtime::CancellationToken stop;
  pid_t worker = 0;
  EXPECT_EQ(failure_of(
                [&] {
                  run_decode_job({"pdf_text", Json::object(), input.get()}, subject, document_limits(), stop,
                                 [&](pid_t pid) {
                                   worker = pid;
                                   stop.cancel();
                                 });
                },
                text),
            DecodeFailure::Stopped);
  EXPECT_EQ(text, "Reading this PDF was stopped");
  ASSERT_GT(worker, 0);
  EXPECT_NE(::kill(worker, 0), 0) << "the worker was reaped";
  // A worker that crashes mid-document.
  EXPECT_EQ(failure_of(
                [&] {
                  run_decode_job({"pdf_text", Json::object(), input.get()}, subject, document_limits(), {},
                                 [](pid_t pid) { ::kill(pid, SIGSEGV); });
                },
                text),
            DecodeFailure::Crash);
  EXPECT_NE(text.find("The decoder of this PDF crashed"), std::string::npos) << text;
  // The next document reads as ever.
  EXPECT_EQ(pdf_text_document(Input::memory(testing::make_pdf({"after"}))).page_count, 1u);
}

// The status line `key` of process `pid` ("Seccomp:" gives "2" once a filter is loaded), or empty.
std::string status_of(pid_t pid, std::string_view key) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return line.substr(line.find_first_not_of(" \t", key.size()));
  }
  return {};
}

// A spare compiles its filter and warms up before its request: the job still runs under the filter
// and without new privileges, and a worker that answered is reaped though its caller did not wait.
TEST(DecodeWorker, ASparesJobRunsConfinedAndItsWorkerIsReaped) {
  const std::string pdf = testing::make_pdf({"warm"});
  std::vector<pid_t> answered;
  for (int i = 0; i < 3; ++i) {
    const tools::UniqueFd input = input_from_bytes(pdf);
    run_decode_job({"pdf_text", Json::object(), input.get()}, {"PDF", "a document", "page"}, document_limits(), {},
                   [&](pid_t pid) { answered.push_back(pid); });
  }
  // A long job on a spare warmed by the jobs before it, watched from outside until it is confined.
  const tools::UniqueFd endless = input_from_bytes(testing::nested_forms_pdf(8));
  runtime::CancellationToken stop;
  std::string seccomp, no_new_privs;
  std::thread watcher;
  std::string text;
  EXPECT_EQ(failure_of(
                [&] {
                  run_decode_job({"pdf_text", Json::object(), endless.get()}, {"PDF", "a document", "page"},
                                 document_limits(), stop, [&](pid_t pid) {
                                   watcher = std::thread([&, pid] {
                                     for (int i = 0; i < 400 && seccomp != "2"; ++i) {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                       seccomp = status_of(pid, "Seccomp:");
                                       no_new_privs = status_of(pid, "NoNewPrivs:");
                                     }
                                     stop.cancel();
                                   });
                                 });
                },
                text),
            DecodeFailure::Stopped);
  watcher.join();
  EXPECT_EQ(seccomp, "2");
  EXPECT_EQ(no_new_privs, "1");
  ASSERT_EQ(answered.size(), 3u);
  for (const pid_t pid : answered) {
    // A zombie still answers kill(pid, 0); a reaped process does not.
    for (int i = 0; i < 1000 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(pid, 0), 0) << "worker " << pid << " was not reaped";
  }
}

TEST(DecodeWorker, AMissingWorkerIsNamed) {
  set_decoder_program("/nonexistent/lumadrift-decoder");
  std::string text;
  const DecodeFailure failure = failure_of([] { pdf_text_document(Input::memory("%PDF-1.4")); }, text);
  set_decoder_program({});
  EXPECT_EQ(failure, DecodeFailure::Unavailable);
  EXPECT_NE(text.find("/nonexistent/lumadrift-decoder"), std::string::npos) << text;
}

// In a child process: a confined worker can open no socket, write no file and read nothing outside
// /usr, but still reads the descriptors it holds.
TEST(DecodeWorker, AConfinedWorkerReachesNothingButWhatItHolds) {
  testing::TempTree tree;
  const auto secret = tree.root / "secret.txt";
  std::ofstream(secret) << "secret";
  const int held = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const pid_t child = ::fork();
  if (child == 0) {
    int failures = 0;
    std::string note;
    try {
      note = confine_worker();
    } catch (...) {
      ::_exit(100);
    }
    if (note.empty() && ::open(secret.c_str(), O_RDONLY) >= 0) failures |= 64;
    if (::socket(AF_INET, SOCK_STREAM, 0) >= 0) failures |= 1;
    if (::open((tree.root / "new.txt").c_str(), O_WRONLY | O_CREAT, 0600) >= 0) failures |= 2;
    if (::open(secret.c_str(), O_WRONLY) >= 0) failures |= 4;
    char c = 0;
    if (::pread(held, &c, 1, 0) != 1 || c != 's') failures |= 8;
    if (::open("/usr/include/stdio.h", O_RDONLY) < 0 && ::access("/usr/include/stdio.h", F_OK) == 0) failures |= 16;
    if (::kill(::getppid(), 0) == 0) failures |= 32;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(held);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumadrift::agent::decode_worker

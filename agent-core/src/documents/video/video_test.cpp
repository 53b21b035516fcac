#include "agent-core/src/documents/video/video.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "agent-core/src/documents/decode_worker/client.h"
#include "agent-core/src/testing/temp_tree.h"
#include "platform/base/error.h"
#include "platform/base/testing/errors.h"

namespace lumadrift::agent::video {
namespace {

using test_support::error_of;

TEST(Video, Timestamps) {
  const std::pair<double, const char*> formatted[] = {{59.5, "1:00"},    {3599.4, "59:59"}, {3599.5, "1:00:00"},
                                                      {3725, "1:02:05"}, {-3, "0:00"},      {5, "0:05"}};
  for (const auto& [seconds, want] : formatted) EXPECT_EQ(format_timestamp(seconds), want) << seconds;
  const std::pair<const char*, std::optional<double>> parsed[] = {
      {"90", 90}, {"1:30", 90}, {"1:02:03.5", 3723.5}, {" 1 : 15 ", 75}, {"0:75", 75}, {"1:2:3:4", {}},
      {"", {}},   {"-5", {}},   {"1:-2", {}},          {"abc", {}},      {"inf", {}},
  };
  for (const auto& [text, want] : parsed) EXPECT_EQ(parse_timestamp(text), want) << text;
  EXPECT_EQ(sheet_times(6, 60), (std::vector<double>{5, 15, 25, 35, 45, 55}));
  EXPECT_EQ(sheet_times(1, 10), (std::vector<double>{5}));
  EXPECT_TRUE(is_video_extension("mkv"));
  EXPECT_FALSE(is_video_extension("MKV"));
  EXPECT_FALSE(is_video_extension("wmv"));
}

TEST(Video, ProbeReports) {
  EXPECT_EQ(parse_probe("not json").summary(), "no audio");
  const VideoInfo info = parse_probe(R"({"streams":[
      {"codec_type":"audio","codec_name":"aac"},
      {"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"avg_frame_rate":"30000/1001"}],
    "format":{"duration":"3725.2","format_name":"mov,mp4","format_long_name":"QuickTime / MOV"}})");
  EXPECT_EQ(info.summary(), "QuickTime / MOV, 1:02:05, 1920x1080, 29.97 fps, video h264, audio aac");
  EXPECT_EQ(parse_probe(R"({"streams":[{"codec_type":"video","width":10,"avg_frame_rate":"0/0"}]})").summary(),
            "no audio");
  EXPECT_EQ(parse_probe(R"({"streams":[{"codec_type":"video","avg_frame_rate":"25/1"}]})").summary(),
            "25.00 fps, no audio");
}

TEST(Video, ComposeSheet) {
  EXPECT_FALSE(compose_sheet({}, 3, 320));
  const image_fit::RgbaImage frame{320, 240, std::string(320 * 240 * 4, '\x7f')};
  const auto sheet = compose_sheet(std::vector<image_fit::RgbaImage>(5, frame), 3, 320);
  ASSERT_TRUE(sheet);
  const image_fit::RgbaImage decoded = image_fit::decode_rgba(*sheet);
  EXPECT_EQ(decoded.width, 968u);
  EXPECT_EQ(decoded.height, 484u);
  const auto pixel = [&](uint32_t x, uint32_t y) {
    return decoded.pixels.substr((size_t{y} * decoded.width + x) * 4, 4);
  };
  EXPECT_EQ(pixel(10, 10), std::string(4, '\x7f'));
  EXPECT_EQ(pixel(967, 483), std::string("\0\0\0\xff", 4));  // the empty last cell stays black
}

TEST(Video, ProgramRuns) {
  EXPECT_EQ(run("/bin/sh", {"-c", "printf out; echo bad >&2; echo 'last line  ' >&2"}), "out");
  EXPECT_EQ(error_of([] {
              run("/bin/sh", {"-c", "echo first >&2; echo final >&2; exit 1"});
            }),
            "/bin/sh failed: final");
  EXPECT_EQ(error_of([] { run("/bin/sh", {"-c", "echo x >&2; echo >&2; exit 1"}); }), "/bin/sh failed: ");
  EXPECT_EQ(error_of([] { run("/bin/sh", {"-c", "sleep 5"}, std::chrono::milliseconds(200)); }), "/bin/sh timed out");
  EXPECT_TRUE(error_of([] { run("/nonexistent/prog", {}); }).starts_with("/nonexistent/prog failed to start: "));
  // A stopped turn does not wait for the program: it is killed whether the stop comes before or
  // while it runs.
  {
    const runtime::CancellationToken stop;
    std::thread stopper([&] { stop.cancel(); });
    EXPECT_EQ(error_of([&] {
                run("/bin/sh", {"-c", "sleep 60"}, std::chrono::minutes(2), stop);
              }),
              "/bin/sh was stopped");
    stopper.join();
  }
  // With PATH unset the fixed folders are still searched; a folder named like the program is not taken.
  const char* saved = std::getenv("PATH");
  const std::string keep = saved ? saved : "";
  ::unsetenv("PATH");
  EXPECT_EQ(find_tool("sh"), std::filesystem::path("/usr/bin/sh"));
  EXPECT_FALSE(find_tool("lib"));
  ::setenv("PATH", keep.c_str(), 1);
}

// A real two-second video from ffmpeg's test source, under a name that starts with "-".
TEST(Video, FramesAndSheetFromARealVideo) {
  const auto ffmpeg = find_tool("ffmpeg");
  const auto ffprobe = find_tool("ffprobe");
  ASSERT_TRUE(ffmpeg && ffprobe) << "ffmpeg is installed by scripts/install-deps";
  testing::TempTree tree;
  const std::filesystem::path video = tree.root / "-x.mp4";
  const std::filesystem::path other = tree.root / "other.mp4";
  run(*ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x180:rate=10", "-pix_fmt", "yuv420p",
                "file:" + video.string()});
  run(*ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-pix_fmt", "yuv420p",
                "file:" + other.string()});
  const int fd = ::open(video.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The name now leads to another video: the programs still read the one that was opened.
  std::filesystem::rename(video, tree.root / "moved.mp4");
  std::filesystem::create_symlink(other, video);

  const VideoInfo info = probe(*ffprobe, fd);
  ASSERT_TRUE(info.duration);
  EXPECT_NEAR(*info.duration, 2.0, 0.2);
  EXPECT_EQ(info.width, 320u);
  EXPECT_EQ(info.height, 180u);
  EXPECT_TRUE(info.summary().ends_with("no audio"));
  EXPECT_EQ(info.demuxer, "mov");

  const image_fit::RgbaImage frame = image_fit::decode_rgba(frame_at(*ffmpeg, fd, info.demuxer, 1.0, 160));
  EXPECT_EQ(frame.width, 160u);
  EXPECT_EQ(frame.height, 90u);
  const image_fit::RgbaImage sheet = image_fit::decode_rgba(contact_sheet(*ffmpeg, fd, info.demuxer, *info.duration));
  EXPECT_EQ(sheet.width, 968u);
  EXPECT_EQ(sheet.height, 364u);
  ::close(fd);

  // Not a video at all: the program's own failure comes back.
  { std::ofstream(tree.root / "notes.txt") << "plain text\n"; }
  const int text = ::open((tree.root / "notes.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(text, 0);
  EXPECT_TRUE(error_of([&] { probe(*ffprobe, text); }).find("failed: ") != std::string::npos);
  ::close(text);
}

int open_read(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// Files under media names whose content lists other files: none of the listed files is read. The
// decoy is a real video in another folder, so following the list would succeed.
TEST(Video, ListsOfOtherFilesAreNotFollowed) {
  const auto ffmpeg = find_tool("ffmpeg");
  const auto ffprobe = find_tool("ffprobe");
  ASSERT_TRUE(ffmpeg && ffprobe);
  testing::TempTree protected_place, work;
  const std::filesystem::path decoy = protected_place.root / "clip.ts";
  run(*ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-f", "mpegts",
                "file:" + decoy.string()});
  const struct {
    const char* name;
    std::string text;
  } lists[] = {
      {"demo.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + decoy.string() + "\n#EXT-X-ENDLIST\n"},
      {"demo.mkv", "#EXTM3U\n#EXTINF:1,\nfile:" + decoy.string() + "\n"},
      {"list.mov", "ffconcat version 1.0\nfile '" + decoy.string() + "'\n"},
      {"list.webm", "ffconcat version 1.0\nfile clip.ts\n"},
  };
  // The relative entry would find the decoy beside the list.
  std::filesystem::copy_file(decoy, work.root / "clip.ts");
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    { std::ofstream(work.root / list.name) << list.text; }
    const int fd = open_read(work.root / list.name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(error_of([&] { probe(*ffprobe, fd); }),
              "the file is a playlist or a list of other files, not a video; such lists are not followed");
    // Even with the probe skipped, ffmpeg reads the file only as the container it is told, and a
    // list is no container.
    for (const char* demuxer : {"hls", "concat", "mpegts", "mov"}) {
      SCOPED_TRACE(demuxer);
      std::string frame;
      EXPECT_FALSE(error_of([&] { frame = frame_at(*ffmpeg, fd, demuxer, 0, 32); }).empty());
      EXPECT_TRUE(frame.empty());
    }
    ::close(fd);
  }
  // The decoy itself is an mpegts container and reads as one.
  const int fd = open_read(decoy);
  ASSERT_GE(fd, 0);
  const VideoInfo info = probe(*ffprobe, fd);
  EXPECT_EQ(info.demuxer, "mpegts");
  EXPECT_EQ(image_fit::decode_rgba(frame_at(*ffmpeg, fd, info.demuxer, 0, 32)).width, 32u);
  ::close(fd);

  // Formats outside the list are refused by ffprobe itself: an image under a video name.
  const std::filesystem::path image = work.root / "still.mp4";
  run(*ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=1", "-frames:v", "1", "-f",
                "image2pipe", "-vcodec", "png", "file:" + image.string()});
  const int still = open_read(image);
  ASSERT_GE(still, 0);
  EXPECT_NE(error_of([&] { probe(*ffprobe, still); }).find("failed: "), std::string::npos);
  ::close(still);

  EXPECT_TRUE(is_single_file_demuxer("matroska"));
  for (const char* name : {"hls", "concat", "dash", "image2", "sdp", "lavfi", "mpeg", "", "mov,mp4", "ma"})
    EXPECT_FALSE(is_single_file_demuxer(name)) << name;
}

// A real video whose one frame is 8192 x 8192: 200 KB of file, more than 512 MB for ffmpeg to decode
// and encode. The run ends at the memory limit with its text, and the next video reads as ever.
TEST(Video, AFrameThatNeedsMoreThanTheMemoryLimitEndsWithItsText) {
  const auto ffmpeg = find_tool("ffmpeg");
  const auto ffprobe = find_tool("ffprobe");
  ASSERT_TRUE(ffmpeg && ffprobe);
  testing::TempTree tree;
  const std::filesystem::path huge = tree.root / "huge.mkv";
  run(*ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "color=black:size=8192x8192:rate=1", "-frames:v", "1", "-c:v",
                "libx264", "-preset", "ultrafast", "file:" + huge.string()});
  const int fd = open_read(huge);
  ASSERT_GE(fd, 0);
  const VideoInfo info = probe(*ffprobe, fd);
  EXPECT_EQ(info.width, 8192u);
  try {
    frame_at(*ffmpeg, fd, info.demuxer, 0, std::nullopt);
    ADD_FAILURE() << "the frame was made";
  } catch (const decode_worker::DecodeError& e) {
    EXPECT_EQ(e.failure(), decode_worker::DecodeFailure::Memory);
    EXPECT_EQ(e.message(), "This video needs more memory than a video may use (512 MB)");
  }
  ::close(fd);
  const std::filesystem::path small = tree.root / "small.mkv";
  run(*ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "file:" + small.string()});
  const int next = open_read(small);
  ASSERT_GE(next, 0);
  EXPECT_EQ(image_fit::decode_rgba(frame_at(*ffmpeg, next, probe(*ffprobe, next).demuxer, 0.5, 32)).width, 32u);
  ::close(next);
}

// What a confined program reaches, shown with bash in ffmpeg's place: the one input it is handed and
// library data under /usr, and nothing else (no other file read or written, no socket, no other
// program). Past its CPU time or its deadline it ends with the time text, with what it started.
TEST(Video, AConfinedProgramReachesOnlyItsInput) {
  testing::TempTree tree;
  { std::ofstream(tree.root / "input.txt") << "the input\n"; }
  { std::ofstream(tree.root / "other.txt") << "another file\n"; }
  const int input = open_read(tree.root / "input.txt");
  ASSERT_GE(input, 0);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string script = fmt::format(
      "read line < /proc/self/fd/3 && echo \"input: $line\"\n"
      "read line < /usr/include/stdio.h && echo usr: read\n"
      "read line < {0}/other.txt && echo other: $line\n"
      "echo written > {0}/new.txt && echo written\n"
      "exec 4<>/dev/tcp/127.0.0.1/{1} && echo connected\n"
      "/usr/bin/true && echo ran another program\n"
      "echo done\n",
      tree.root.string(), ntohs(address.sin_port));
  EXPECT_EQ(run_confined("/usr/bin/bash", {"-c", script}, {}, input), "input: the input\nusr: read\ndone\n");
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "no connection arrived";
  ::close(listener);
  EXPECT_FALSE(std::filesystem::exists(tree.root / "new.txt"));

  decode_worker::Limits limits = decode_worker::video_limits();
  limits.cpu = std::chrono::seconds(1);
  std::string text;
  try {
    run_confined("/usr/bin/bash", {"-c", "while :; do :; done"}, {}, input, limits);
  } catch (const decode_worker::DecodeError& e) {
    text = e.message();
  }
  EXPECT_EQ(text, "This video takes longer to read than a video may (1 second)");
  // A loop in a child of the program, which keeps the output open: the deadline ends the group.
  limits = decode_worker::video_limits();
  limits.deadline = std::chrono::milliseconds(500);
  text.clear();
  try {
    run_confined("/usr/bin/bash", {"-c", "(while :; do :; done) & wait"}, {}, input, limits);
  } catch (const decode_worker::DecodeError& e) {
    text = e.message();
  }
  EXPECT_EQ(text, "This video takes longer to read than a video may (1 second)");
  ::close(input);
}

}  // namespace
}  // namespace lumadrift::agent::video

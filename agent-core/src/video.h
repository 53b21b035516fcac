#pragma once
// Videos through the system's ffprobe and ffmpeg: a one-line summary, single frames and a six-frame
// contact sheet, all as PNG bytes in memory. The programs run with empty standard input, captured
// output and a 30-second limit. The video is always handed to them as "file:" and its absolute
// path, so a name that starts with "-" or names a protocol cannot change what they read.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/image_fit.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::video {

inline constexpr std::chrono::seconds kRunLimit{30};
inline constexpr int kSheetFrames = 6;
inline constexpr int kSheetColumns = 3;
inline constexpr uint32_t kTileWidth = 320;
inline constexpr uint32_t kTileGap = 4;

struct VideoInfo {
  std::optional<double> duration;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<double> fps;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<std::string> format_name;

  std::string summary() const;
};

std::optional<std::filesystem::path> find_tool(std::string_view name);
// The program's standard output; throws "{} timed out", "{} was stopped" (the token was cancelled:
// the program is killed at once), "{} failed to start: {}" or "{} failed: {}".
std::string run(const std::filesystem::path& program, const std::vector<std::string>& args,
                std::chrono::milliseconds limit = kRunLimit,
                const runtime::CancellationToken& cancel = runtime::CancellationToken());
// The argument naming the input video: "file:" and the absolute path.
std::string input_argument(const std::filesystem::path& video);

VideoInfo probe(const std::filesystem::path& ffprobe, const std::filesystem::path& video,
                const runtime::CancellationToken& cancel = runtime::CancellationToken());
VideoInfo parse_probe(std::string_view json_text);
std::string frame_at(const std::filesystem::path& ffmpeg, const std::filesystem::path& video, double seconds,
                     std::optional<uint32_t> width,
                     const runtime::CancellationToken& cancel = runtime::CancellationToken());
std::vector<double> sheet_times(int count, double duration);
std::optional<std::string> compose_sheet(const std::vector<image_fit::RgbaImage>& frames, int columns,
                                         uint32_t tile_width);
std::string contact_sheet(const std::filesystem::path& ffmpeg, const std::filesystem::path& video, double duration,
                          const runtime::CancellationToken& cancel = runtime::CancellationToken());

std::optional<double> parse_timestamp(std::string_view text);
std::string format_timestamp(double seconds);
bool is_video_extension(std::string_view ext);
std::string missing_tools_message();

}  // namespace lumadrift::agent::video

#pragma once
// Videos through the system's ffprobe and ffmpeg: a one-line summary, single frames and a six-frame
// contact sheet, all as PNG bytes in memory. The programs run with empty standard input, captured
// output and a 30-second limit. The video is handed to them as an open descriptor of the file the
// caller checked, named "file:/proc/self/fd/3": they read exactly that file, and no name (one
// that starts with "-", names a protocol, or is swapped for a link after the check) changes what
// they read.
//
// They run confined as a decoding worker is (decode_worker/launcher.h): 512 MB of private memory,
// 30 seconds of CPU time, no core file, no socket, no other program, and no file but the video, the
// libraries under /usr and their output pipe; each run's process group is killed at its deadline.
// Decoders, filters and the PNG encoder use two threads each, so a frame's cost does not grow with
// the computer's cores.
//
// A media file never opens anything but itself: the programs may use only the file protocol, and
// only demuxers of containers that hold their media in the one file (kSingleFileDemuxers). A
// playlist, a concat list or a manifest is such a file's text, not a container, and is refused
// before its entries are read. The probe decides the demuxer among those, and every frame is then
// read with that demuxer pinned.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/documents/decode_worker/limits.h"
#include "agent-core/src/documents/images/image_fit.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::video {

inline constexpr std::chrono::seconds kRunLimit{30};
// What one run may write to its standard output (a full-size frame of an 8K video is well below).
inline constexpr size_t kMaxOutputBytes = 64ull * 1024 * 1024;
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
  // The demuxer the probe chose, one of kSingleFileDemuxers.
  std::string demuxer;

  std::string summary() const;
};

std::optional<std::filesystem::path> find_tool(std::string_view name);
// The descriptor number the video has in ffprobe and ffmpeg, and the argument that names it.
inline constexpr int kInputFd = 3;
inline constexpr std::string_view kInputArgument = "file:/proc/self/fd/3";
// Demuxers that read their media from the input alone (mp4/mov, matroska/webm, MPEG transport
// streams, AVI, MP3, WAV, Ogg, FLAC). Never hls, dash, concat, image sequences or anything else that
// opens further names.
inline constexpr std::string_view kSingleFileDemuxers = "mov,matroska,mpegts,avi,mp3,wav,ogg,flac";
bool is_single_file_demuxer(std::string_view demuxer);

// The program's standard output; `input_fd` (when not -1) is handed to it as kInputFd. Throws
// "{} timed out", "{} was stopped" (the token was cancelled: the program is killed at once),
// "{} failed to start: {}", "{} wrote more than 64 MB" or "{} failed: {}".
std::string run(const std::filesystem::path& program, const std::vector<std::string>& args,
                std::chrono::milliseconds limit = kRunLimit,
                const runtime::CancellationToken& cancel = runtime::CancellationToken(), int input_fd = -1);

// `run` inside the limits and confinement of a decoder (the way probe and frame_at run). Past a
// limit it throws decode_worker::DecodeError with "This video needs more memory than a video may use
// (512 MB)" or "This video takes longer to read than a video may (30 seconds)"; the other failures
// are those of `run`.
std::string run_confined(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const runtime::CancellationToken& cancel, int input_fd,
                         const decode_worker::Limits& limits = decode_worker::video_limits());

// `video` is an open descriptor of the video file (read only, its offset untouched). Throws, as
// `run` does, when the file is no container of kSingleFileDemuxers.
VideoInfo probe(const std::filesystem::path& ffprobe, int video,
                const runtime::CancellationToken& cancel = runtime::CancellationToken());
VideoInfo parse_probe(std::string_view json_text);
// `demuxer` is VideoInfo::demuxer; any other name is refused without running ffmpeg.
std::string frame_at(const std::filesystem::path& ffmpeg, int video, std::string_view demuxer, double seconds,
                     std::optional<uint32_t> width,
                     const runtime::CancellationToken& cancel = runtime::CancellationToken());
std::vector<double> sheet_times(int count, double duration);
std::optional<std::string> compose_sheet(const std::vector<image_fit::RgbaImage>& frames, int columns,
                                         uint32_t tile_width);
std::string contact_sheet(const std::filesystem::path& ffmpeg, int video, std::string_view demuxer, double duration,
                          const runtime::CancellationToken& cancel = runtime::CancellationToken());

std::optional<double> parse_timestamp(std::string_view text);
std::string format_timestamp(double seconds);
bool is_video_extension(std::string_view ext);
std::string missing_tools_message();

}  // namespace lumadrift::agent::video

#pragma once
// The read tool's image readers: local image files (SVG as text, the others inline as a
// "data:{mime};base64,{...}" line under an "[Image: ...]" header), the text shown when the main
// model cannot see images, questions answered by a vision model, fetched images and fetched text.
// Images over 20 MiB are refused before anything else.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/files/tool_fs.h"

namespace lumadrift::agent::tools {

// Answers a question about an image with an auxiliary vision model; shared by concurrent calls.
class ImageQuestionResponder {
 public:
  virtual ~ImageQuestionResponder() = default;
  struct Answer {
    std::optional<std::string> text;
    std::string error;
  };
  // Blocking; `bytes` are the image as the decoding worker made it anew (a still PNG or JPEG).
  virtual Answer answer(std::string bytes, const std::string& mime, const std::string& question) const = 0;
};
using ImageQuestionHandle = std::shared_ptr<const ImageQuestionResponder>;

// A reader's outcome: a result text for the model, or a failure text for the tool's error path.
struct ReadOutcome {
  std::string text;
  bool failed = false;
  static ReadOutcome result(std::string t) { return {std::move(t), false}; }
  static ReadOutcome failure(std::string t) { return {std::move(t), true}; }
};

struct LoadedImage {
  std::string bytes;
  std::string header;  // "[Image: PNG, 640x480, 12.3 KB]"
  std::string mime;
};

inline constexpr uint64_t kMaxImageBytes = uint64_t{20} * 1024 * 1024;

bool is_image_extension(std::string_view ext);
std::string extension_from_mime(std::string_view content_type);
// "1023 B", "1.0 KB", "1.0 MB".
std::string format_file_size(uint64_t size);
bool signature_matches_ext(std::string_view bytes, std::string_view ext);
// "{w}x{h}" or "unknown".
std::string image_dimensions(std::string_view bytes, std::string_view ext);

// Throws nothing; a failure text for a too large image.
std::optional<LoadedImage> build_loaded_image(std::string bytes, std::string_view ext, std::string& failure);

// Images reach a model only as the decoding worker made them anew (decode_worker/decoders.h).
ReadOutcome read_image(const Fs& fs, const std::filesystem::path& path, std::string_view ext,
                       const runtime::CancellationToken& cancel = runtime::CancellationToken());
ReadOutcome read_image_metadata(const Fs& fs, const std::filesystem::path& path, std::string_view ext,
                                bool vision_available);
std::string read_image_inline(const LoadedImage& image, std::string_view label,
                              const runtime::CancellationToken& cancel = runtime::CancellationToken());
std::string read_image_metadata_text(const LoadedImage& image, bool vision_available);
std::string answer_image_question_bytes(const ImageQuestionResponder* responder, const LoadedImage& image,
                                        std::string_view label, const std::string& question,
                                        const runtime::CancellationToken& cancel = runtime::CancellationToken());
ReadOutcome answer_image_question(const Fs& fs, const ImageQuestionResponder* responder,
                                  const std::filesystem::path& path, std::string_view ext, const std::string& question,
                                  const runtime::CancellationToken& cancel = runtime::CancellationToken());
std::string read_url_text(std::string_view url, std::string_view body);

}  // namespace lumadrift::agent::tools

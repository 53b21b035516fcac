#pragma once
// The read tool's readers for PDF documents (whole text, chosen pages with the images of scanned
// pages, a question about one page), Office documents (a line window over the extracted text;
// spreadsheets by sheet and range) and videos (a summary with one frame or a contact sheet).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/tools/read.h"
#include "agent-core/src/tools/read_image.h"

namespace lumadrift::agent::tools {

inline constexpr int kMaxPdfPageImages = 5;

// The decoders run in a bounded worker (decode_worker/decoders.h); `cancel` (the user's Stop) ends it.
ReadOutcome read_pdf(const Fs& fs, const std::filesystem::path& path, const ReadArgs& args, bool main_sees_images,
                     bool vision_available, const runtime::CancellationToken& cancel = runtime::CancellationToken());
ReadOutcome answer_pdf_page_question(const Fs& fs, const ImageQuestionResponder* responder,
                                     const std::filesystem::path& path, const ReadArgs& args,
                                     const std::string& question,
                                     const runtime::CancellationToken& cancel = runtime::CancellationToken());
ReadOutcome read_office(const Fs& fs, const std::filesystem::path& path, std::string_view ext, const ReadArgs& args,
                        const runtime::CancellationToken& cancel = runtime::CancellationToken());
std::string window_markdown(std::string_view label, std::string_view text, const ReadArgs& args);
ReadOutcome read_video(const ImageQuestionResponder* responder, bool main_sees_images,
                       const std::filesystem::path& path, const ReadArgs& args,
                       const std::optional<std::string>& question,
                       const runtime::CancellationToken& cancel = runtime::CancellationToken());

}  // namespace lumadrift::agent::tools

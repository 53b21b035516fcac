/*
 * Answers one read call with text. The run method sends web addresses to read_url; for anything
 * else it settles which file is meant, checks that it is a regular file and picks a reader by
 * extension, with read_text for whatever no other reader claims. Failures on the local side are
 * thrown as Error through fail, while read_url hands most of its refusals back as ordinary text.
 * The page parser throws nothing itself and reports a bad selection in its result.
 */
#include "agent-core/src/tools/read.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/documents/video/video.h"
#include "agent-core/src/files/anchor_store.h"
#include "agent-core/src/files/edit_anchor.h"
#include "agent-core/src/files/text_window.h"
#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/tools/read_documents.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::tools {
namespace fs = std::filesystem;

const ArgSchema& ReadArgs::schema() {
  // The line numbers are announced as "number", the type the tool has always shown the model.
  static const ArgField fields[] = {
      arg<&ReadArgs::path>("path",
                           "Absolute path to a local file, an HTTP/HTTPS URL, or a reference given in the "
                           "conversation (attachment://..., tool-output://...)"),
      arg<&ReadArgs::offset>(
          "offset", {.description = "Line number to start reading from. Positive values are 1-indexed from the "
                                    "start. Negative values count from the end (e.g. -10 reads the last 10 lines). "
                                    "Defaults to 1. Only applies to text files.",
                     .type = "number"}),
      arg<&ReadArgs::limit>(
          "limit", {.description = "Maximum number of lines to read. Defaults to 2000. Only applies to text files.",
                    .type = "number"}),
      arg<&ReadArgs::pages>("pages",
                            "PDF page selection, 1-based. Use a single page (\"3\"), a range (\"1-5\"), or a "
                            "comma-separated list (\"1,4,7\"). Only applies to PDF files; offset/limit are ignored "
                            "when set. Omit to read the whole document."),
      arg<&ReadArgs::question>("question",
                               "Optional natural-language question about an image file, an image URL, or one "
                               "scanned PDF page (with pages set to a single page). When set, the image is analyzed "
                               "by a vision model and the answer is returned as text instead of the image data. "
                               "offset/limit are ignored."),
      arg<&ReadArgs::sheet>("sheet",
                            "Worksheet name for .xlsx/.xlsm files. Omit to preview the first sheet and list the "
                            "available sheets."),
      arg<&ReadArgs::range>("range",
                            "A1-style cell window for .xlsx/.xlsm files, e.g. \"A1:F40\" or \"B2\". Capped at 200 "
                            "rows by 100 columns per read."),
      arg<&ReadArgs::formulas>(
          "formulas", "For .xlsx/.xlsm files: show formula text where a formula exists instead of the cached value.",
          kArgDefault),
      arg<&ReadArgs::time>("time",
                           "Video files: a timestamp (seconds like \"75\", or \"1:15\", \"1:02:03\") returning the "
                           "single frame at that time instead of the contact sheet."),
  };
  static const ArgSchema s{"ReadArgs", fields};
  return s;
}

namespace {

// A failure text of the read tool; map_error classifies it.
[[noreturn]] void fail(std::string text) { throw Error(std::move(text)); }

// The log form keeps an absent argument apart from an empty one: pages "1-5" is logged as
// Some(1-5), an empty string as Some() and a missing one as None.
std::string show(const std::optional<std::string>& v) { return v ? "Some(" + *v + ")" : "None"; }
template <typename T>
std::string show_num(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}

// "Photo.JPG" gives "jpg" and "a.tar.gz" gives "gz"; ".bashrc", "Makefile" and "notes." give an
// empty string. An extension that is not valid UTF-8 counts as none, which keeps its bytes out of
// the failure texts that quote the extension.
std::string lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (invalid_utf8_offset(ext)) return {};
  return ascii_lower(ext);
}

}  // namespace

// The path is opened as it stands, so the caller must have judged and resolved it before. The
// shown name is the one the model sent; messages and the anchor header use it, never the resolved
// path.
std::string read_text(const Fs& files, const fs::path& path, const std::string& shown, const ReadArgs& args) {
  // A UTF-16 file (with its byte-order mark) is read as the text it holds, in UTF-8.
  TextEncoding encoding = TextEncoding::Utf8;
  // Each call gives a fresh stream from the start of the file and sets the encoding, which
  // therefore means nothing before the first call.
  const auto open = [&] {
    try {
      return utf8_text_stream(files.open(path), encoding);
    } catch (const Error& e) {
      fail("Failed to read file: " + e.message());
    }
  };
  // A file small enough to be an edit anchor is read whole once; a larger one is streamed twice
  // (checked and counted, then the window taken), so a file of any size costs the window.
  std::unique_ptr<std::istream> in = open();
  // One byte more than an anchor may hold: if that extra byte arrives, the file is too large to be
  // taken whole. A text of exactly the maximum still counts as whole.
  std::string head(anchor_store::kMaxRecordedBytes + 1, '\0');
  in->read(head.data(), static_cast<std::streamsize>(head.size()));
  // A short file ends the read early, so the buffer is cut to what arrived; otherwise the padding
  // zeros would be scanned as file content.
  head.resize(static_cast<size_t>(in->gcount()));
  const bool whole = head.size() <= anchor_store::kMaxRecordedBytes;
  TextScan scan;
  // The scan goes on from the head in pieces of 64 KiB, so memory use does not grow with the file.
  // When add returns false, the rest is not read.
  if (scan.add(head) && !whole) {
    std::string piece(1 << 16, '\0');
    while (*in) {
      in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
      const auto got = static_cast<size_t>(in->gcount());
      if (got == 0 || !scan.add(std::string_view(piece.data(), got))) break;
    }
  }
  // The check is fed the text of the file from its start, not just the requested window, and it
  // comes before any output is built. The line count for the window comes from the same pass.
  const TextShape shape = scan.finish();
  if (shape.check == TextCheck::Binary) {
    fail(fmt::format(
        "Binary file detected, cannot read as text: {}. Inspect it with the bash tool instead (for example `file`, "
        "`strings | head`, `xxd | head`, or `unzip -l` / `tar -tf` for archives).",
        shown));
  }
  if (shape.check == TextCheck::NotUtf8) {
    fail(fmt::format(
        "File is not valid UTF-8: {}. It may use another text encoding (try `iconv -f <encoding> -t utf-8` in bash) or "
        "be a binary format (inspect it with `file` in bash).",
        shown));
  }
  std::string out;
  // An anchor stands for the file's own bytes, which a UTF-16 file's text is not.
  if (whole && encoding == TextEncoding::Utf8) {
    // The tag is recorded from the very bytes that are numbered below. If the store gives no tag,
    // the text is returned without a header.
    if (auto tag = anchor_store::record_anchor(path, head)) out = edit_anchor::tag_header(shown, *tag) + "\n";
  }
  const uint64_t total = shape.lines;
  const uint64_t limit = args.limit.value_or(2000);
  // From here on, start is zero-based and end is exclusive. With 100 lines, offset -10 gives start
  // 90, and the default limit then gives end 100.
  const uint64_t start = window_start(args.offset, total);
  // The limit is compared with the lines left because start + limit could wrap around for a huge
  // limit. This needs start to be at most total, or the subtraction would wrap instead.
  const uint64_t end = limit >= total - start ? total : start + limit;
  if (whole) {
    std::istringstream text(head);
    out += numbered_lines(text, start, end);
  } else {
    in = open();
    // The first stream was used up by the scan, so the window is taken from a new one that begins
    // at the first line again.
    out += numbered_lines(*in, start, end);
  }
  if (start > 0 && end < total) {
    out += fmt::format("\n(showing lines {}-{} of {}; {} before, {} after)", start + 1, end, total, start, total - end);
  }
  // As end is exclusive and zero-based, it is also the ordinary number of the last line shown. In
  // the example above, end is 3000 and the next read continues with offset 3001.
  if (end < total) {
    out += fmt::format("\n... ({} more lines after line {} \u2014 continue with offset={})", total - end, end, end + 1);
  }
  LD_LOG_INFO("🔧 [tool-result] read: returned {} lines from \"{}\" (total: {})", end - start, shown, total);
  return out;
}

// Pages come out in the order written, without repeats: "5,1-3,2" gives 5, 1, 2, 3. On failure the
// list is empty and the failure text is set, so a caller must look at the failure before using the
// pages.
PageSelection parse_page_selection(std::string_view selection) {
  PageSelection out;
  // Sets the failure text itself, so callers only clear the list and return. One leading plus sign
  // is dropped, since from_chars does not take it. The digit test is needed because from_chars
  // stops quietly at the first other character and would read "3x" as 3. A number too large for 64
  // bits fails like any other bad one.
  auto page_number = [&](std::string_view raw, uint64_t& value) {
    const std::string t(trim(raw));
    std::string_view d = t;
    if (!d.empty() && d.front() == '+') d.remove_prefix(1);
    const bool digits = !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::from_chars(d.data(), d.data() + d.size(), value).ec != std::errc() || value < 1) {
      out.failure = fmt::format("Invalid \"pages\" value \"{}\": \"{}\" is not a positive page number.", selection, t);
      return false;
    }
    return true;
  };
  size_t from = 0;
  for (;;) {
    const size_t comma = selection.find(',', from);
    const std::string part(
        trim(selection.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
    // Reached by an empty selection, by "1,,3" and by a trailing comma as in "1,", whose last
    // round looks at an empty rest.
    if (part.empty()) {
      out.pages.clear();
      out.failure = fmt::format("Invalid \"pages\" value \"{}\": empty page or range.", selection);
      return out;
    }
    uint64_t a = 0, b = 0;
    if (const auto dash = part.find('-'); dash != std::string::npos) {
      // Only the first dash splits the part: "1-2-3" leaves "2-3" as the end page and is refused,
      // as is "-5" with its empty start. Blanks around the dash are fine, because each side is
      // trimmed.
      if (!page_number(std::string_view(part).substr(0, dash), a) ||
          !page_number(std::string_view(part).substr(dash + 1), b)) {
        out.pages.clear();
        return out;
      }
      if (a > b) {
        out.pages.clear();
        out.failure =
            fmt::format("Invalid \"pages\" range \"{}\": start page {} is greater than end page {}.", part, a, b);
        return out;
      }
      // The subtraction cannot wrap, as a is at most b here. "1-200" differs by 199 and passes,
      // "1-201" by 200 and does not. Checking before the loop keeps a huge range from being
      // expanded.
      if (b - a >= 200) {
        out.pages.clear();
        out.failure = fmt::format(
            "The \"pages\" range \"{}\" selects more than {} pages in one read. Split it into smaller ranges.", part,
            200);
        return out;
      }
    } else {
      if (!page_number(part, a)) {
        out.pages.clear();
        return out;
      }
      b = a;
    }
    for (uint64_t p = a; p <= b; ++p) {
      // A linear search is enough: the list holds at most 200 pages when a part begins, and a part
      // adds at most 200.
      if (std::find(out.pages.begin(), out.pages.end(), p) == out.pages.end()) out.pages.push_back(p);
    }
    // This limit covers all parts together and counts repeated pages once: "1-150,100-200" comes
    // to 200 pages and passes, while "1-150,151-201" comes to 201 and fails.
    if (out.pages.size() > 200) {
      out.pages.clear();
      out.failure = fmt::format(
          "The \"pages\" value \"{}\" selects more than {} pages in one read. Split it into smaller ranges.", selection,
          200);
      return out;
    }
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

ReadTool::ReadTool(ReadToolOptions options) : options_(std::move(options)), fs_(StdFs::shared()) {}

// The model chooses its arguments by this text, and nothing ties it to the code: a change to the
// branches of run or read_url needs the same change here.
std::string ReadTool::description() const {
  return "Read the contents of a file from the filesystem, a remote URL, or a conversation reference (attachment://... "
         "for chat attachments, tool-output://... for saved tool output). Local paths: for text files, returns content "
         "with line numbers; for image files (PNG, JPEG, GIF, WebP, BMP), returns metadata and base64-encoded data; for "
         "PDF files, extracts and returns the text content; use \"pages\" for a 1-based page selection (e.g. \"3\", "
         "\"1-5\", \"1,4,7\"); pages without a text layer (scans) return their page image, and \"question\" with a "
         "single page asks a vision model about that page; for Office files, .docx/.pptx return Markdown (headings, "
         "lists, tables, slide text) and .xlsx/.xlsm return a bounded TSV view with a sheet list; use \"sheet\" and "
         "\"range\" (A1 style) to page spreadsheets, and \"formulas\" to show formulas; legacy .doc/.xls/.ppt are not "
         "supported; video files (mp4, mov, m4v, webm, mkv, avi) return metadata and a 6-frame contact sheet (\"time\" "
         "selects one frame; needs ffmpeg). supports line ranges and negative offset for text files (e.g. -20 reads "
         "the last 20 lines). URLs (http/https): image URLs return metadata and base64-encoded data (or a vision-model "
         "answer when the \"question\" argument is set); text/JSON/XML URLs return the raw text (capped); use "
         "web_fetch for article extraction or binary content. For image files or image URLs, the optional \"question\" "
         "argument returns a text answer from a vision-capable model instead of the image data.";
}

// Refusals are mostly returned as the result text, with a hint about what to try instead. Within
// this function only an image that cannot be loaded is thrown.
std::string ReadTool::read_url(const ReadArgs& args) const {
  if (args.pages) {
    return "The \"pages\" argument only applies to local PDF files. Read the URL without \"pages\" instead; remote PDFs "
           "are not supported by the read tool.";
  }
  if (!options_.url_fetcher) {
    return "URL reads require the web fetch tool to be enabled for this conversation. Enable web_fetch in the "
           "conversation's tools, or read a local file path instead.";
  }
  const auto fetched = options_.url_fetcher->fetch(args.path);
  if (!fetched.bytes) {
    return fmt::format(
        "URL fetch failed: {}\n\nThe request itself failed; HTTP 4xx usually means the URL is invalid or refuses this "
        "client (e.g. a thumbnail size that was never rendered). Double-check the URL, try the web_fetch tool, or use "
        "bash for resources needing different headers.",
        fetched.failure);
  }
  const auto& body = *fetched.bytes;
  // "Image/PNG; q=1" becomes "image/png". Without a semicolon, find gives npos and the whole value
  // is taken.
  const std::string media =
      ascii_lower(trim(std::string_view(body.content_type).substr(0, body.content_type.find(';'))));
  if (media.rfind("image/", 0) == 0) {
    const std::string ext = extension_from_mime(media);
    // The declared type alone does not make an image: the first bytes must fit it too, which
    // catches an error page sent as image/png.
    if (!signature_matches_ext(body.bytes, ext)) {
      return fmt::format(
          "The URL did not return a valid {} image: the declared content type \"{}\" does not match the body "
          "signature.\n\nThe server may have answered with an error page despite an image content type, or the bytes "
          "are corrupt. Check the URL or use the web_fetch tool to inspect what the server actually returns.",
          ext, media);
    }
    std::string failure;
    auto image = build_loaded_image(body.bytes, ext, failure);
    if (!image) fail(failure);
    // An SVG is returned as its source text, so this comes before the question and vision
    // branches, which do not apply to it. Bytes that are not valid UTF-8 are replaced.
    if (ext == "svg")
      return fmt::format("[Image: SVG, {}]\n\n{}", format_file_size(body.bytes.size()),
                         utf8_or_replacement(body.bytes));
    // A question of blanks only counts as no question.
    const std::string question = args.question ? std::string(trim(*args.question)) : std::string();
    if (!question.empty())
      return answer_image_question_bytes(options_.image_question.get(), *image, body.url, question);
    // An unset vision option counts as able to see images. Otherwise only metadata is returned,
    // and the flag tells whether an image question could be answered.
    if (options_.supports_vision.value_or(true)) return read_image_inline(*image, body.url);
    return read_image_metadata_text(*image, options_.image_question != nullptr);
  }
  // A reply without a content type is treated as text.
  if (media.empty() || media.rfind("text/", 0) == 0 || media == "application/json" || media == "application/xml" ||
      media == "application/javascript") {
    return read_url_text(body.url, body.bytes);
  }
  return fmt::format("URL content type \"{}\" is not readable directly. Use the web_fetch tool for this resource.",
                     media);
}

// The order of the steps carries meaning: a path is judged before the file system is asked about
// it, and the file's kind is known before any reader opens it.
std::string ReadTool::run(ReadArgs args, const runtime::CancellationToken& cancel) {
  LD_LOG_INFO("🔧 [tool-call] read: path=\"{}\" offset={} limit={} pages={} question={}", args.path,
              show_num(args.offset), show_num(args.limit), show(args.pages), show(args.question));
  if (args.path.rfind("http://", 0) == 0 || args.path.rfind("https://", 0) == 0) return read_url(args);
  fs::path working(args.path);
  if (const auto scheme = reference_scheme(args.path)) {
    if (!options_.reference_resolver) {
      fail(fmt::format("\"{}://\" references are not available in this conversation: {}", *scheme, args.path));
    }
    // The resolver decides which file a reference stands for, and check_read is not asked: an
    // attachment lies in the program's own data folder, which a plain path may not reach.
    auto resolved = options_.reference_resolver->resolve(args.path);
    if (!resolved.path) fail(resolved.failure);
    working = path_policy::resolve_physical(fs::path(*resolved.path));
  } else {
    // First the path as written is judged, before its links are followed.
    if (auto refusal = path_policy::check_read(working)) fail(*refusal);
    // Judged and opened in one resolved form: a link swapped in later fails the open.
    working = path_policy::resolve_physical(working);
    // The resolved path can lie somewhere else entirely: "out/../home/.bashrc" looks like a file
    // in the project, but if "out" is a link it leads to the parent of the link's target.
    if (auto refusal = path_policy::check_read(working)) fail(*refusal);
  }
  FsMetadata meta;
  try {
    // Whatever Error the lookup throws is reported as a missing file, under the path the model
    // sent.
    meta = fs_->metadata(working);
  } catch (const Error&) {
    fail(fmt::format("File not found: {}", args.path));
  }
  if (meta.is_dir) {
    fail(fmt::format(
        "Path is a directory, not a file: {}. Use the glob tool to list files or the bash tool with ls to explore "
        "directory contents.",
        args.path));
  }
  // What remains here is neither folder nor file, such as a pipe or a device, where a read could
  // block or never end.
  if (!meta.is_file) fail(fmt::format("Not a regular file: {}", args.path));
  // Taken from the resolved path, so a link named "report" that leads to "scan.pdf" is read as a
  // PDF.
  const std::string ext = lower_extension(working);
  if (args.pages && ext != "pdf") {
    fail(fmt::format(
        "The \"pages\" argument only supports PDF files, not \"{}\" files. Use \"offset\"/\"limit\" for text files.",
        ext));
  }
  const std::string question = args.question ? std::string(trim(*args.question)) : std::string();
  // Turns a reader's failed outcome into a thrown Error, so that failures of the document readers
  // leave run the same way as its own.
  auto finish = [](const ReadOutcome& outcome) {
    if (outcome.failed) fail(outcome.text);
    return outcome.text;
  };
  const bool main_sees_images = options_.supports_vision.value_or(true);
  const ImageQuestionResponder* responder = options_.image_question.get();
  // Video comes before the question branch because its reader takes the question along; below, a
  // question about anything but a PDF or an image is refused.
  if (video::is_video_extension(ext)) {
    return finish(read_video(responder, main_sees_images, working, args,
                             question.empty() ? std::nullopt : std::optional<std::string>(question), cancel));
  }
  if (!question.empty()) {
    if (ext == "pdf") return finish(answer_pdf_page_question(*fs_, responder, working, args, question, cancel));
    if (is_image_extension(ext))
      return finish(answer_image_question(*fs_, options_.image_question.get(), working, ext, question, cancel));
    fail(fmt::format(
        "The \"question\" argument only supports image files, not \"{}\" files. Read the file without \"question\" for "
        "its normal content.",
        ext));
  }
  if (is_image_extension(ext)) {
    // An SVG is XML text, so a model without vision does not rule it out and it goes on to
    // read_image.
    if (!options_.supports_vision.value_or(true) && ext != "svg") {
      return finish(read_image_metadata(*fs_, working, ext, options_.image_question != nullptr));
    }
    return finish(read_image(*fs_, working, ext, cancel));
  }
  if (ext == "pdf") return finish(read_pdf(*fs_, working, args, main_sees_images, responder != nullptr, cancel));
  if (office::is_legacy_office_extension(ext)) fail(office::legacy_message(ext));
  // Whatever has matched no format by now, a file without an extension included, is read as text,
  // where the scan turns binary content away.
  if (office::is_office_extension(ext)) return finish(read_office(*fs_, working, ext, args, cancel));
  // A read that fails midway (the stream throws its IoError) fails as a failed open does.
  try {
    // Only IoError is caught, so the messages read_text throws through fail pass on unchanged
    // instead of getting a second prefix.
    return read_text(*fs_, working, args.path, args);
  } catch (const IoError& e) {
    fail("Failed to read file: " + e.message());
  }
}

}  // namespace lumadrift::agent::tools

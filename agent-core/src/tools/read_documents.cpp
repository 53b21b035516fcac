/*
 * Turns PDFs, Office files and videos into the text the read tool returns, with images embedded as
 * base64 data URIs. Each reader loads or opens its file and has the decode worker or the ffmpeg
 * programs extract the content. Long text then goes through one shared line window, while
 * spreadsheet output is returned as the decoder gives it. Extracted PDF text is kept in a shared
 * cache, so paging through one document need not extract it again. Expected problems come back as
 * a ReadOutcome, either a failure or a result that explains what could not be shown.
 */
#include "agent-core/src/tools/read_documents.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/documents/decode_worker/decoders.h"
#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/documents/pdf_images.h"
#include "agent-core/src/documents/pdf_text.h"
#include "agent-core/src/documents/video/video.h"
#include "agent-core/src/files/link_free.h"
#include "agent-core/src/tools/pdf_text_cache.h"
#include "platform/base/debug_quote.h"
#include "platform/base/encoding.h"
#include "platform/base/text_lines.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::tools {
namespace fs = std::filesystem;
namespace {

// A document's lines: a carriage return ends its line even at the very end of the text.
std::vector<std::string_view> document_lines(std::string_view text) {
  // The returned views point into `text`, so the caller must keep that buffer alive while it uses
  // the lines.
  std::vector<std::string_view> lines = split_at_line_feeds(text);
  for (std::string_view& line : lines) {
    // Only one carriage return is dropped per line, so "a\r\nb\r" gives "a" and "b".
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return lines;
}

// Empty text counts as blank too, so a page with no characters and one with only spaces or form
// feeds are treated alike.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// Decides by content, not by extension. The marker may sit behind leading bytes as long as it lies
// wholly within the first 1024; the `min` keeps the slice within a shorter file.
bool contains_pdf_marker(std::string_view bytes) {
  if (pdf::looks_like_pdf(bytes)) return true;
  return bytes.substr(0, std::min<size_t>(bytes.size(), 1024)).find("%PDF-") != std::string_view::npos;
}

// Returns an empty string for an empty list, so callers can splice the note into a sentence
// unconditionally; it brings its own leading space.
std::string unsupported_note(const std::vector<std::string>& unsupported) {
  if (unsupported.empty()) return {};
  std::string names;
  for (size_t i = 0; i < unsupported.size(); ++i) names += (i ? ", " : "") + unsupported[i];
  return fmt::format(" (its images use {}, which cannot be decoded)", names);
}

// Folds runs of consecutive pages while keeping the given order: {1, 2, 3, 7} becomes "1-3, 7" and
// {3, 1, 2} becomes "3, 1-2". A repeated page does not extend a run, so {2, 2} becomes "2, 2".
std::string range_text(const std::vector<uint64_t>& pages) {
  std::string out;
  for (size_t i = 0; i < pages.size();) {
    // `j` moves to the last page of the run that starts at `i`; the next round starts just after
    // it.
    size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += j > i ? fmt::format("{}-{}", pages[i], pages[j]) : std::to_string(pages[i]);
    i = j + 1;
  }
  return out;
}

// The window of `lines` that offset/limit ask for under `header`, at most the read limit of
// characters, with a note of what lies outside it.
std::string window_lines(std::string_view header, const std::vector<std::string_view>& lines, const ReadArgs& args) {
  // `start` is zero-based and `end` is exclusive, while offsets and the closing note count lines
  // from 1. Both stay within `total`, which keeps the indexing below in range.
  const uint64_t total = lines.size();
  uint64_t start = 0;
  if (args.offset) {
    const int64_t off = *args.offset;
    if (off >= 0) {
      // Offset 5 starts at index 4. Offsets 0 and 1 both mean the first line, and one past the end
      // is clamped to `total`, which leaves an empty window.
      start = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(off - 1, 0)), total);
    } else {
      const uint64_t back =
          off == std::numeric_limits<int64_t>::min() ? uint64_t{1} << 63 : static_cast<uint64_t>(-off);
      // Reaching back further than the document is long starts at the first line; without this
      // test the unsigned subtraction would wrap.
      start = back > total ? 0 : total - back;
    }
  }
  // A limit of 0 is raised to 1, and 2000 lines is the default.
  const uint64_t count = args.limit ? std::max<uint64_t>(*args.limit, 1) : 2000;
  // Comparing with the lines that remain, before adding, keeps a huge limit from overflowing
  // `start + count`.
  uint64_t end = count >= total - start ? total : start + count;
  std::string out = fmt::format("{}\n\n", header);
  // The character cap applies to the window asked for, so every part of a long document can be
  // reached by paging. A window stops before the line that would pass it (a first line that alone
  // is longer is cut).
  std::string body;
  bool cut = false;
  // Counts UTF-8 characters rather than bytes, with one more per line for the newline added to it.
  // The header and the notes are not counted.
  size_t chars = 0;
  for (uint64_t i = start; i < end; ++i) {
    const std::string_view line = lines[i];
    const size_t line_chars = 1 + utf8::count_chars(line);
    if (chars + line_chars > office::kMaxOutputChars) {
      // A first line over the cap by itself is shown shortened and still counts as shown, so `end`
      // moves past it and the next page can go on. A later line that does not fit is left whole
      // for the next window, and `end` then names the last line printed.
      if (i == start) body = office::truncate_chars(std::string(line)).first + '\n';
      end = i == start ? i + 1 : i;
      cut = true;
      break;
    }
    chars += line_chars;
    body += line;
    body += '\n';
  }
  out += body;
  if (cut) out += "\n[truncated: the window exceeds the read limit of 400,000 characters]\n";
  if (start > 0 || end < total) {
    out += fmt::format("\n(showing lines {}-{} of {}; use offset/limit to page)\n", start + 1, end, total);
  }
  return out;
}

// A file named .pdf that holds the text extracted from one, read as lines.
ReadOutcome read_extracted_pdf_text(const std::string& bytes, const ReadArgs& args) {
  const std::string& shown = args.path;
  // Plain text has no page boundaries to select by, so `pages` is refused rather than ignored.
  if (args.pages) {
    return ReadOutcome::failure(fmt::format(
        "File has a .pdf extension but contains extracted text, not PDF bytes: {}. The \"pages\" argument needs the "
        "original PDF; use \"offset\"/\"limit\" for this file.",
        shown));
  }
  // Bytes that are not valid UTF-8 are refused here, before they could reach the line window and
  // the model.
  if (invalid_utf8_offset(bytes)) {
    return ReadOutcome::failure(
        fmt::format("File has a .pdf extension but is neither a PDF nor UTF-8 text: {}", shown));
  }
  const std::vector<std::string_view> lines = document_lines(bytes);
  return ReadOutcome::result(window_lines(fmt::format("[PDF: {} lines extracted]", lines.size()), lines, args));
}

// The key the file's extracted text is kept under; nothing when its metadata cannot be read.
std::optional<PdfTextKey> pdf_text_key(const Fs& files, const fs::path& path) {
  // The size and modification time are part of the key, so a file whose size or time has changed
  // no longer matches its old entry. A metadata error only turns caching off for this read; it
  // does not fail it.
  try {
    const FsMetadata meta = files.metadata(path);
    return PdfTextKey{path, meta.len, meta.modified};
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The advice depends on who can look at the images: the main model, a vision model asked through
// "question", or nobody. The suggested range stops at the number of images one read may send, so
// 12 pages suggest "1-5" and 3 pages suggest "1-3".
std::string scanned_pdf_hint(uint64_t page_count, bool main_sees_images, bool vision_available) {
  if (!main_sees_images && !vision_available)
    return " It is probably scanned, and no vision model is available to look at the page images.";
  return fmt::format(" It is probably scanned: read it with \"pages\" (e.g. pages=\"1-{}\") to see the page images{}.",
                     std::min<uint64_t>(page_count, kMaxPdfPageImages),
                     main_sees_images ? "" : ", or add \"question\" with one page to ask a vision model about it");
}

// One read of a PDF's bytes: its text by lines, or the pages it names.
class PdfRead {
 public:
  // The bytes, arguments and token are held by reference, so all three must outlive this object;
  // `read_pdf` keeps them alive for the whole call.
  PdfRead(const std::string& bytes, const ReadArgs& args, bool main_sees_images, bool vision_available,
          const runtime::CancellationToken& cancel)
      : bytes_(bytes),
        args_(args),
        main_sees_images_(main_sees_images),
        vision_available_(vision_available),
        cancel_(cancel) {}

  ReadOutcome text(const Fs& files, const fs::path& path) const {
    // The next window of the same file reads the text kept from this one.
    const std::optional<PdfTextKey> key = pdf_text_key(files, path);
    // Without a key the cache is skipped and the text is extracted afresh.
    std::shared_ptr<const pdf::PdfDocumentText> kept = key ? PdfTextCache::shared().find(*key) : nullptr;
    if (!kept) {
      try {
        // Built in full before it is assigned, so a decoder that throws leaves `kept` empty and
        // nothing is stored.
        kept = std::make_shared<const pdf::PdfDocumentText>(
            decode_worker::pdf_text_document(decode_worker::Input::memory(bytes_), cancel_));
      } catch (const Error& e) {
        return ReadOutcome::failure("Failed to extract PDF text: " + std::string(e.what()));
      }
      // The metadata was read after the bytes, so the file may have been replaced in between. A
      // differing size shows that, and the text is then not kept under a key that describes other
      // content.
      if (key && key->size == bytes_.size()) PdfTextCache::shared().keep(*key, kept);
    }
    // `kept` shares ownership of the document, which keeps the text alive for the line views
    // below.
    const pdf::PdfDocumentText& doc = *kept;
    // Missing text is a result and not a failure: the PDF was read, and the hint says how to go
    // on.
    if (blank(doc.text)) {
      return ReadOutcome::result(fmt::format("[PDF] No extractable text found ({} pages).{}", doc.page_count,
                                             scanned_pdf_hint(doc.page_count, main_sees_images_, vision_available_)));
    }
    // Windowed as Office text is: a long manual is read a window at a time, never whole.
    const std::vector<std::string_view> lines = document_lines(doc.text);
    LD_LOG_INFO("🔧 [tool-result] read: PDF \"{}\" ({} pages, {} lines extracted)", args_.path, doc.page_count,
                lines.size());
    return ReadOutcome::result(
        window_lines(fmt::format("[PDF: {} pages, {} lines extracted]", doc.page_count, lines.size()), lines, args_));
  }

  // Requires `args.pages` to be set, as it is dereferenced without a test; `read_pdf` takes this
  // path only when it is.
  ReadOutcome pages() const {
    const PageSelection selection = parse_page_selection(*args_.pages);
    if (!selection.failure.empty()) return ReadOutcome::failure(selection.failure);
    pdf::PdfPages pages;
    try {
      pages = decode_worker::pdf_pages(decode_worker::Input::memory(bytes_), selection.pages, cancel_);
    } catch (const Error& e) {
      return ReadOutcome::failure("Failed to extract PDF text: " + std::string(e.what()));
    }
    // The header is built from the pages that came back, not from the ones asked for, so it
    // matches the sections printed below it.
    std::vector<uint64_t> numbers;
    for (const auto& p : pages.pages) numbers.push_back(p.page);
    std::string out = fmt::format("[PDF: {} pages; showing page{} {}]\n", pages.page_count,
                                  numbers.size() == 1 ? "" : "s", range_text(numbers));
    // Shared by all pages of this read, so the image limit holds for the whole answer and not for
    // each page.
    int included = 0;
    for (const auto& p : pages.pages) append_page(out, p, included);
    LD_LOG_INFO("🔧 [tool-result] read: PDF \"{}\" ({} pages extracted, {} requested)", args_.path, pages.pages.size(),
                selection.pages.size());
    return ReadOutcome::result(std::move(out));
  }

 private:
  // A page's text, else what can be shown of its scanned image; `included` counts the images sent.
  void append_page(std::string& out, const pdf::PdfPageText& p, int& included) const {
    // Tries the cheapest source first: a page with text returns before its images are extracted.
    // Image trouble becomes a note in brackets, so one bad page does not lose the others.
    out += fmt::format("\n--- page {} ---\n", p.page);
    if (!blank(p.text)) {
      // Trailing whitespace goes so that the page ends in exactly one newline. The cast matters
      // because `isspace` is undefined for negative char values, which UTF-8 bytes can be.
      std::string_view text = p.text;
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
      out += text;
      out += '\n';
      return;
    }
    pdf::PageImages images;
    try {
      images = decode_worker::pdf_page_images(decode_worker::Input::memory(bytes_), p.page, cancel_);
    } catch (const Error& e) {
      out += fmt::format("[No extractable text on this page; page images unreadable: {}]\n", e.what());
      return;
    }
    if (images.images.empty()) {
      out += fmt::format("[No extractable text or page image on this page{}]\n", unsupported_note(images.unsupported));
      return;
    }
    // Only the page's first image is used, here and when a question is asked about the page.
    const pdf::PageImage& first = images.images.front();
    if (main_sees_images_ && included < kMaxPdfPageImages) {
      // An image counts only once it was sent, so one that could not be prepared does not use up
      // the limit of five.
      if (append_page_image(out, first)) ++included;
    } else if (main_sees_images_) {
      // Past the limit the page is still listed, with the exact `pages` value that shows it in a
      // separate read.
      out += fmt::format(
          "[Scanned page; image not included (at most {} page images per read). Read pages=\"{}\" to see it.]\n",
          kMaxPdfPageImages, p.page);
    } else if (vision_available_) {
      out += fmt::format(
          "[No text layer: this page is a scanned image ({}x{}). Ask about it with \"question\" and pages=\"{}\".]\n",
          first.width, first.height, p.page);
    } else {
      out += "[No text layer: this page is a scanned image, and no vision model is available to look at it.]\n";
    }
  }

  // An image that cannot be fitted is never sent as extracted: it may be far past what any provider
  // accepts, or not decodable at all. Returns whether the image was sent.
  bool append_page_image(std::string& out, const pdf::PageImage& image) const {
    // Stays empty when the decoder throws, which is how the failure is told apart from a usable
    // image below.
    std::optional<image_fit::FittedImage> fitted;
    std::string failure;
    try {
      fitted = decode_worker::still_image(decode_worker::Input::memory(image.bytes), cancel_);
    } catch (const Error& e) {
      failure = e.message();
    }
    if (!fitted) {
      out += fmt::format("[Scanned page image ({}x{}) could not be prepared for the model: {}]\n", image.width,
                         image.height, failure);
      return false;
    }
    // The size given is that of the fitted image, while the note for a failed image gives the
    // extracted size, as no fitted one exists.
    out += fmt::format("[Scanned page image, {}x{}]\ndata:{};base64,{}\n", fitted->width, fitted->height,
                       fitted->media_type, base64_encode(fitted->bytes));
    return true;
  }

  const std::string& bytes_;
  const ReadArgs& args_;
  const bool main_sees_images_;
  const bool vision_available_;
  const runtime::CancellationToken& cancel_;
};

}  // namespace

ReadOutcome read_pdf(const Fs& files, const fs::path& path, const ReadArgs& args, bool main_sees_images,
                     bool vision_available, const runtime::CancellationToken& cancel) {
  std::string bytes;
  try {
    bytes = files.read(path);
  } catch (const Error& e) {
    return ReadOutcome::failure("Failed to read PDF: " + e.message());
  }
  // A .pdf without the marker is treated as text already extracted from one, and never reaches the
  // PDF decoder.
  if (!contains_pdf_marker(bytes)) return read_extracted_pdf_text(bytes, args);
  const PdfRead read(bytes, args, main_sees_images, vision_available, cancel);
  // Without `pages` the whole text is windowed by offset/limit; with it, those two play no part.
  return args.pages ? read.pages() : read.text(files, path);
}

ReadOutcome answer_pdf_page_question(const Fs& files, const ImageQuestionResponder* responder, const fs::path& path,
                                     const ReadArgs& args, const std::string& question,
                                     const runtime::CancellationToken& cancel) {
  const char* need_one =
      "For PDFs, \"question\" needs \"pages\" to select exactly one page (e.g. pages=\"3\"); it asks a vision model "
      "about that page's scanned image.";
  // The arguments are checked before the file is read, so a bad request costs no decoding. "3"
  // passes, while "1-2" selects two pages and gets the same advice as a missing `pages`.
  if (!args.pages) return ReadOutcome::failure(need_one);
  const PageSelection selection = parse_page_selection(*args.pages);
  if (!selection.failure.empty()) return ReadOutcome::failure(selection.failure);
  if (selection.pages.size() != 1) return ReadOutcome::failure(need_one);
  const uint64_t page = selection.pages[0];
  std::string bytes;
  try {
    bytes = files.read(path);
  } catch (const Error& e) {
    return ReadOutcome::failure("Failed to read PDF: " + e.message());
  }
  pdf::PageImages images;
  try {
    images = decode_worker::pdf_page_images(decode_worker::Input::memory(bytes), page, cancel);
  } catch (const Error& e) {
    return ReadOutcome::failure("Failed to read PDF page images: " + std::string(e.what()));
  }
  // The question is not put to the vision model without an image; the reply points to the page's
  // text instead.
  if (images.images.empty()) {
    return ReadOutcome::result(
        fmt::format("[PDF page {}] has no extractable page image{}. Read it without \"question\" for its text.", page,
                    unsupported_note(images.unsupported)));
  }
  pdf::PageImage& first = images.images.front();
  std::string failure;
  // The bytes are moved out, so `first.bytes` must not be used after this. Any media type other
  // than JPEG is labelled "png".
  const auto loaded =
      build_loaded_image(std::move(first.bytes), first.media_type == "image/jpeg" ? "jpg" : "png", failure);
  if (!loaded) return ReadOutcome::failure(failure);
  return ReadOutcome::result(
      answer_image_question_bytes(responder, *loaded, fmt::format("{} page {}", args.path, page), question, cancel));
}

// Gives extracted text the same paging and character cap as PDF text, under a header such as
// "[DOCX: 120 lines]".
std::string window_markdown(std::string_view label, std::string_view text, const ReadArgs& args) {
  const std::vector<std::string_view> lines = document_lines(text);
  return window_lines(fmt::format("[{}: {} lines]", label, lines.size()), lines, args);
}

// `ext` is compared as lowercase without its dot, so callers must pass it in that form.
ReadOutcome read_office(const Fs& files, const fs::path& path, std::string_view ext, const ReadArgs& args,
                        const runtime::CancellationToken& cancel) {
  std::string bytes;
  try {
    bytes = files.read(path);
  } catch (const Error& e) {
    return ReadOutcome::failure("Failed to read file: " + e.message());
  }
  try {
    if (ext == "xlsx" || ext == "xlsm") {
      // Sheets are paged by cell range, so line-based arguments are refused instead of being
      // silently dropped. The branch for documents and slides below does the reverse with the
      // sheet arguments.
      if (args.offset || args.limit) {
        return ReadOutcome::failure(
            "offset/limit do not apply to spreadsheets; use \"range\" (e.g. A1:F40) to page a sheet.");
      }
      return ReadOutcome::result(decode_worker::office_text(decode_worker::Input::memory(bytes),
                                                            decode_worker::OfficeFormat::Excel,
                                                            {args.sheet, args.range, args.formulas}, cancel));
    }
    if (ext == "docx" || ext == "docm" || ext == "pptx" || ext == "pptm") {
      if (args.sheet || args.range || args.formulas) {
        return ReadOutcome::failure(
            fmt::format("\"sheet\", \"range\", and \"formulas\" only apply to .xlsx/.xlsm files, not \".{}\".", ext));
      }
      const bool word = ext == "docx" || ext == "docm";
      const std::string text =
          decode_worker::office_text(decode_worker::Input::memory(bytes),
                                     word ? decode_worker::OfficeFormat::Word : decode_worker::OfficeFormat::PowerPoint,
                                     {}, cancel);
      // The decoder returns the whole text; offset and limit are applied only here.
      return ReadOutcome::result(window_markdown(word ? "DOCX" : "PPTX", text, args));
    }
  } catch (const office::OfficeError& e) {
    return ReadOutcome::failure(e.what());
  }
  // Reached only by an extension that neither branch above handles.
  return ReadOutcome::failure(fmt::format("Unsupported office extension \".{}\".", ext));
}

ReadOutcome read_video(const ImageQuestionResponder* responder, bool main_sees_images, const fs::path& path,
                       const ReadArgs& args, const std::optional<std::string>& question,
                       const runtime::CancellationToken& cancel) {
  const auto ffmpeg = video::find_tool("ffmpeg");
  const auto ffprobe = video::find_tool("ffprobe");
  // Both programs are needed: ffprobe for the summary and duration, ffmpeg for the frames. The
  // explanation is returned as a result, so the model reads it as the tool's answer.
  if (!ffmpeg || !ffprobe) return ReadOutcome::result(video::missing_tools_message());
  // The programs read the descriptor of the checked file, never its name again.
  UniqueFd file;
  // `file` owns the descriptor and is declared outside the try block, so it stays open for the
  // frame extraction further down.
  video::VideoInfo info;
  try {
    file = open_regular_for_read(path);
    info = video::probe(*ffprobe, file.get(), cancel);
  } catch (const Error& e) {
    return ReadOutcome::result(fmt::format("[Video] Could not read the video: {}", e.what()));
  }
  const std::string header = fmt::format("[Video: {}]", info.summary());
  std::string png, label;
  try {
    // Picks one picture: the frame at the requested time, else a contact sheet when the duration
    // is known and positive, else the first frame.
    if (args.time) {
      const auto seconds = video::parse_timestamp(*args.time);
      if (!seconds) {
        return ReadOutcome::failure(fmt::format("Invalid \"time\" {}: use seconds (75) or a timestamp (1:15, 1:02:03).",
                                                debug_quote(*args.time)));
      }
      // A time equal to the duration is let through. With an unknown duration nothing can be
      // compared, so the time goes to ffmpeg unchecked. For a 60-second video, "1:15" parses to 75
      // and is refused.
      if (info.duration && *seconds > *info.duration) {
        return ReadOutcome::failure(fmt::format("\"time\" {} is past the end of the video ({}).", *args.time,
                                                video::format_timestamp(*info.duration)));
      }
      png = video::frame_at(*ffmpeg, file.get(), info.demuxer, *seconds, std::nullopt, cancel);
      label = "frame at " + video::format_timestamp(*seconds);
    } else if (info.duration && *info.duration > 0) {
      // Spreading the frames needs the length of the video, hence the test for a positive
      // duration.
      png = video::contact_sheet(*ffmpeg, file.get(), info.demuxer, *info.duration, cancel);
      label = "contact sheet: 6 frames spread over the video, left to right, top to bottom";
    } else {
      png = video::frame_at(*ffmpeg, file.get(), info.demuxer, 0, 960, cancel);
      label = "first frame (the video's duration is unknown)";
    }
  } catch (const Error& e) {
    // The header is already known at this point, so the model still gets the video's summary when
    // no frame can be extracted.
    return ReadOutcome::result(fmt::format("{}\nCould not extract frames: {}", header, e.what()));
  }
  // A question takes precedence even when the main model sees images: the vision model's answer is
  // returned and the frame itself is not sent.
  if (question) {
    std::string failure;
    const auto loaded = build_loaded_image(std::move(png), "png", failure);
    if (!loaded) return ReadOutcome::failure(failure);
    return ReadOutcome::result(fmt::format(
        "{} ({})\n{}", header, label, answer_image_question_bytes(responder, *loaded, args.path, *question, cancel)));
  }
  if (main_sees_images) {
    // Starts out as the extracted PNG and its media type, and both are replaced together once
    // fitting succeeds. `png` is copied because the decoder below still reads from it.
    std::string data = png, media = "image/png";
    try {
      image_fit::FittedImage fitted = decode_worker::still_image(decode_worker::Input::memory(png), cancel);
      data = std::move(fitted.bytes);
      media = std::move(fitted.media_type);
    } catch (const Error&) {
    }
    return ReadOutcome::result(fmt::format("{} ({}; use \"time\" for a single full-size frame)\ndata:{};base64,{}",
                                           header, label, media, base64_encode(data)));
  }
  // The summary is all this model can use directly, so the advice depends on whether a vision
  // model is there to be asked.
  return ReadOutcome::result(fmt::format(
      "{}\nThis model cannot view images. {}", header,
      responder ? "Read the video again with \"question\" (optionally with \"time\") to ask a vision model about its "
                  "frames."
                : "No vision model is configured to look at its frames (Settings → Auxiliary Models)."));
}

}  // namespace lumadrift::agent::tools

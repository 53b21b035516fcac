// Documents and images: the text of a 100-page PDF (target under 300 ms, and at most 1.1 x
// pdftotext's time on the same file in the same run; once with standard fonts, once with embedded
// font subsets) and of a 400-page manual drawn in ICC-based colours (at most 1.1 x pdftotext), the preview of a 10 MB
// workbook (under 1 s) and fitting a 24-megapixel JPEG (under 150 ms). Each reports how far one call raises the
// process's memory above what it held before, against the input size (target under 4), measured twice: the resident
// memory ("peak_x_input") and the live heap ("heap_x_input"). The resident figure moves from run
// to run by a megabyte or two with what the allocator keeps in the arenas of worker threads; the
// heap figure counts every block the call and the libraries it uses hold at their peak (touched
// or not), and is the same in every run. The PDF text's heap peak is shown beside its floor, measured
// in the same run ("floor_kb", "floor_heap_x_input", "heap_over_floor"): the text it returns plus
// what the text library alone needs to lay out one page of the same file ("floor_library_kb").
//
// Hostile inputs, each held to a bound: a Word part and a slide of millions of tiny elements
// (heap under 4 x the uncompressed part), a workbook of one giant row (refused, heap under 4 x the
// part), a PDF page holding a 12000 x 12000 one-bit image (refused before it is expanded), and HTML
// to Markdown on pages of nested tables and ordinary markup (any 2 MB page under 50 ms, any 64 KB
// page under 10 ms; "target_ms" shows the figure each is held to).
//
// The Office XML stream read in short pieces: a 16 MB worksheet part handed over 7 bytes at a time
// (as an archive reader may) and 64 KiB at a time, both in the same run, in MB/s, with the short
// pieces' cost as a share of the long ones' ("short_over_long_time"; 1 means a piece costs nothing).

#include <fcntl.h>
#include <harfbuzz/hb-subset.h>
#include <harfbuzz/hb.h>
#include <malloc.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>
#include <zip.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/documents/decode_worker/decoders.h"
#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/documents/office/xml_stream.h"
#include "agent-core/src/documents/pdf_images.h"
#include "agent-core/src/documents/pdf_text.h"
#include "agent-core/src/testing/pdf_colour_fixture.h"
#include "agent-core/src/testing/pdf_fixture.h"
#include "agent-core/src/web_fetch/html_to_markdown.h"
#include "bench/core_share.h"
#include "bench/process_status.h"
#include "bench/remove_at_exit.h"
#include "bench/timing.h"

// Every allocation of the process counted as it is made and freed, by the allocator's own size of
// each block, with the highest count since the last reset. A sanitizer's allocator replaces these
// functions itself, so under one the heap figures read 0.
namespace heap_count {
std::atomic<long> live{0};
std::atomic<long> peak{0};
// Off while a call is timed against an outside program, which pays no counting of its own. The
// figures are differences over a counted call, so blocks made while off change none of them.
std::atomic<bool> paused{false};

void grew(void* block) {
  if (!block || paused.load(std::memory_order_relaxed)) return;
  const long now =
      live.fetch_add(static_cast<long>(malloc_usable_size(block))) + static_cast<long>(malloc_usable_size(block));
  long seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void shrank(void* block) {
  if (block && !paused.load(std::memory_order_relaxed)) live.fetch_sub(static_cast<long>(malloc_usable_size(block)));
}
}  // namespace heap_count

#ifndef __SANITIZE_ADDRESS__
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) noexcept {
  void* block = __libc_malloc(size);
  heap_count::grew(block);
  return block;
}
void* calloc(size_t count, size_t size) noexcept {
  void* block = __libc_calloc(count, size);
  heap_count::grew(block);
  return block;
}
void* realloc(void* block, size_t size) noexcept {
  const long before = block ? static_cast<long>(malloc_usable_size(block)) : 0;
  void* moved = __libc_realloc(block, size);
  if ((moved || size == 0) && !heap_count::paused.load(std::memory_order_relaxed)) heap_count::live.fetch_sub(before);
  heap_count::grew(moved);
  return moved;
}
void free(void* block) noexcept {
  heap_count::shrank(block);
  __libc_free(block);
}
void* memalign(size_t alignment, size_t size) noexcept {
  void* block = __libc_memalign(alignment, size);
  heap_count::grew(block);
  return block;
}
void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  void* block = memalign(alignment, size);
  if (!block) return ENOMEM;
  *out = block;
  return 0;
}
void* valloc(size_t size) noexcept { return memalign(static_cast<size_t>(getpagesize()), size); }
void* pvalloc(size_t size) noexcept {
  const size_t page = static_cast<size_t>(getpagesize());
  return memalign(page, (size + page - 1) / page * page);
}
}
#endif

namespace lumadrift {
namespace {

using bench::Timing;
using bench::timing_of;

using bench::status_kb;

// The peak resident memory of one call of `work` above the memory held before it. Freed heap pages
// are handed back and the kernel's high-water mark is reset first, so the fixture's own larger
// buffers (the raw pixels of the JPEG, the workbook's XML) neither hide the call's peak nor count.
template <typename F>
void report_memory(benchmark::State& state, size_t input_bytes, F&& work) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kb("VmRSS:");
  const long heap_before = heap_count::live.load();
  heap_count::peak.store(heap_before);
  work();
  const long peak = status_kb("VmHWM:");
  const long heap_peak = heap_count::peak.load() - heap_before;
  state.counters["input_bytes"] = static_cast<double>(input_bytes);
  state.counters["peak_kb"] = static_cast<double>(peak - before);
  state.counters["peak_x_input"] = static_cast<double>(peak - before) * 1024 / static_cast<double>(input_bytes);
  state.counters["heap_kb"] = static_cast<double>(heap_peak) / 1024;
  state.counters["heap_x_input"] = static_cast<double>(heap_peak) / static_cast<double>(input_bytes);
}

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, body] : entries) {
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, body.data(), body.size(), 0), 0);
  }
  zip_close(archive);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// A workbook of random numbers and shared strings that compresses to about 10 MB.
std::string large_workbook() {
  std::mt19937 rng(1);
  std::string sheet = "<worksheet><sheetData>";
  std::string strings = "<sst>";
  for (int i = 0; i < 20000; ++i) strings += fmt::format("<si><t>label {}</t></si>", rng());
  strings += "</sst>";
  for (int r = 1; r <= 60000; ++r) {
    sheet += fmt::format("<row r=\"{}\">", r);
    for (int c = 0; c < 12; ++c) {
      const char col = static_cast<char>('A' + c);
      if (c % 3 == 0) {
        sheet += fmt::format("<c r=\"{}{}\" t=\"s\"><v>{}</v></c>", col, r, rng() % 20000);
      } else {
        sheet += fmt::format("<c r=\"{}{}\"><v>{}</v></c>", col, r, static_cast<double>(rng()) / 7);
      }
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  return zip_of(
      {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\" xmlns:r=\"r\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/sharedStrings.xml", strings},
       {"xl/worksheets/sheet1.xml", sheet}});
}

// A font file cut down to the glyphs of `text`, as a word processor embeds it.
std::string font_subset(const char* path, const std::string& text) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path);
  if (!blob) throw std::runtime_error(fmt::format("cannot read {}", path));
  hb_face_t* face = hb_face_create(blob, 0);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  for (const char c : text) hb_set_add(hb_subset_input_unicode_set(input), static_cast<unsigned char>(c));
  hb_face_t* subset = hb_subset_or_fail(face, input);
  if (!subset) throw std::runtime_error(fmt::format("cannot subset {}", path));
  hb_blob_t* out = hb_face_reference_blob(subset);
  unsigned length = 0;
  const char* data = hb_blob_get_data(out, &length);
  std::string bytes(data, length);
  hb_blob_destroy(out);
  hb_face_destroy(subset);
  hb_subset_input_destroy(input);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return bytes;
}

// The advance widths of codes 32 to 126 in thousandths of the em, as a PDF font's /Widths.
std::string font_widths(const char* path) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  const unsigned em = hb_face_get_upem(face);
  std::string widths;
  for (hb_codepoint_t c = 32; c <= 126; ++c) {
    hb_codepoint_t glyph = 0;
    const int advance = hb_font_get_nominal_glyph(font, c, &glyph) ? hb_font_get_glyph_h_advance(font, glyph) : 0;
    widths += fmt::format("{} ", advance * 1000 / static_cast<int>(em));
  }
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return widths;
}

std::string deflate(const std::string& bytes) {
  uLongf size = compressBound(bytes.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  packed.resize(size);
  return packed;
}

// A 100-page report as a word processor writes one: full pages of running text (a heading and 50
// lines of about 90 characters), content streams compressed, a regular and a bold font. The fonts
// are either the reader's standard ones, named only, or subsets of DejaVu Serif embedded once in the
// file (TrueType, compressed), as word processors embed the fonts a document uses.
std::string report_pdf(bool embed_fonts) {
  static const char* const words[] = {"the",     "quarterly", "results", "of",     "our",      "regional",
                                      "offices", "show",      "a",       "steady", "increase", "in",
                                      "revenue", "while",     "costs",   "remain", "within",   "budget",
                                      "and",     "customer",  "growth",  "across", "segments", "continues",
                                      "to",      "exceed",    "plans",   "for",    "2026",     "delivery"};
  std::mt19937 rng(3);
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"};
  std::string kids;
  std::string body_text, heading_text;
  for (int page = 0; page < 100; ++page) {
    const std::string heading = fmt::format("Section {}: Review of the period", page + 1);
    heading_text += heading;
    std::string content = fmt::format("BT /F2 14 Tf 72 740 Td ({}) Tj ET\n", heading);
    content += "BT /F1 10 Tf 12 TL 72 712 Td\n";
    for (int line = 0; line < 50; ++line) {
      std::string text;
      while (text.size() < 90) text += std::string(text.empty() ? "" : " ") + words[rng() % std::size(words)];
      body_text += text;
      content += "(" + text + ") '\n";
    }
    content += "ET\n";
    const std::string packed = deflate(content);
    const size_t page_object = objects.size() + 1;
    kids += fmt::format("{} 0 R ", page_object);
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> "
        "/Contents {} 0 R >>",
        page_object + 1));
    objects.push_back(
        fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream", packed.size(), packed));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count 100 >>", kids);
  if (embed_fonts) {
    const struct {
      size_t object;
      const char* path;
      const char* name;
      const std::string& text;
    } fonts[] = {{3, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", "KQWBRA+DejaVuSerif", body_text},
                 {4, "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", "KQWBRB+DejaVuSerif-Bold", heading_text}};
    for (const auto& font : fonts) {
      const std::string file = font_subset(font.path, font.text);
      const std::string packed = deflate(file);
      objects.push_back(fmt::format("<< /Length {} /Length1 {} /Filter /FlateDecode >>\nstream\n{}\nendstream",
                                    packed.size(), file.size(), packed));
      objects.push_back(
          fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 34 /FontBBox [-770 -347 2105 1109] /ItalicAngle 0 "
                      "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 {} 0 R >>",
                      font.name, objects.size()));
      objects[font.object - 1] = fmt::format(
          "<< /Type /Font /Subtype /TrueType /BaseFont /{} /FirstChar 32 /LastChar 126 /Widths [{}] "
          "/Encoding /WinAnsiEncoding /FontDescriptor {} 0 R >>",
          font.name, font_widths(font.path), objects.size());
    }
  }
  return lumadrift::agent::testing::pdf_file(objects);
}

// The part of the PDF text's heap peak that is not the program's, measured on the same file. For
// each page: the text library alone opening the document afresh and laying out that page's text
// (reaching a page builds the library's objects of every page before it, so those count), plus the
// text of the pages before it, which any extraction holds by then. The floor is the highest of
// these, and at least the whole text, which the call returns. Measured after an extraction, so the
// library's process-wide tables are already built, as they are for the measured call.
struct PdfTextFloor {
  long bytes = 0;
  long library_bytes = 0;  // the library's part of the page that sets the floor
};

PdfTextFloor pdf_text_floor(const std::string& pdf) {
  const uint64_t page_count = agent::pdf::extract_pdf_text_document(pdf).page_count;
  std::vector<uint64_t> numbers;
  for (uint64_t page = 1; page <= page_count; ++page) numbers.push_back(page);
  const agent::pdf::PdfPages pages = agent::pdf::extract_pdf_pages(pdf, numbers);
  PdfTextFloor floor;
  long text_before = 0;
  for (const agent::pdf::PdfPageText& page : pages.pages) {
    const long before = heap_count::live.load();
    heap_count::peak.store(before);
    {
      const std::unique_ptr<poppler::document> doc(
          poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
      const std::unique_ptr<poppler::page> one(doc->create_page(static_cast<int>(page.page - 1)));
      benchmark::DoNotOptimize(one->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
    }
    const long library = heap_count::peak.load() - before;
    if (text_before + library > floor.bytes) floor = {text_before + library, library};
    text_before += static_cast<long>(page.text.size());
  }
  floor.bytes = std::max(floor.bytes, text_before);
  return floor;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// pdftotext on `file`, started directly (no shell in between), its text thrown away; false when it
// cannot be started or fails. `cpu`: its own CPU seconds, from its exit (the children's total would
// also take in decoding workers reaped meanwhile).
bool run_pdftotext(const std::string& file, double* cpu = nullptr) {
  const char* argv[] = {"pdftotext", "-q", file.c_str(), "-", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  rusage usage{};
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) == 0) {
    ::wait4(pid, &status, 0, &usage);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (cpu) {
    *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return status == 0;
}

// The text of the same file by pdftotext, the reference reader built on the same text library, in
// its default reading order (neither -layout nor -raw: the layout the program asks the library for).
// Its time holds its own start-up and the reading of the file, as a user running it would see; ours
// is the call as the program makes it, without this bench's counting of every allocation, once in
// this process and once in the decoding worker, as the program reads a user's PDF.
// The three alternate within each of 18 repetitions, in every order three times, so a change of the
// machine's load falls on all alike; the counters are medians: wall and CPU milliseconds of each
// (the worker's wall only), "x_pdftotext", our wall time in this process over pdftotext's in the
// same repetition, and "worker_x_pdftotext", the same through the worker (targets at most 1.1).
void report_against_pdftotext(benchmark::State& state, const std::string& pdf) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / fmt::format("ld-bench-pdf-{}", ::getpid());
  std::filesystem::create_directories(folder);
  lumadrift::bench::remove_at_exit(folder);
  const std::string file = (folder / "report.pdf").string();
  std::ofstream(file, std::ios::binary) << pdf;
  if (!run_pdftotext(file)) {
    state.SetLabel("pdftotext missing: no reference");
    return;
  }
  const auto ours = [&] {
    heap_count::paused = true;
    benchmark::DoNotOptimize(agent::pdf::extract_pdf_text(pdf));
    heap_count::paused = false;
  };
  // The worker's start (a spare's, as in the program), the extraction and the text's way back.
  const auto in_worker = [&] {
    benchmark::DoNotOptimize(agent::decode_worker::pdf_text_document(agent::decode_worker::Input::memory(pdf)));
  };
  in_worker();  // the first job starts its worker itself; the program's later ones find a spare
  constexpr int kOrders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
  std::vector<double> ours_wall, ours_cpu, theirs_wall, theirs_cpu, ratio, worker_wall, worker_ratio;
  for (int r = 0; r < 18; ++r) {
    Timing o, t, w;
    double their_cpu = 0;
    for (const int which : kOrders[r % 6]) {
      if (which == 0) o = timing_of(RUSAGE_SELF, ours);
      if (which == 1) t = timing_of(RUSAGE_SELF, [&] { run_pdftotext(file, &their_cpu); });
      if (which == 2) w = timing_of(RUSAGE_SELF, in_worker);
    }
    ours_wall.push_back(o.wall * 1e3);
    ours_cpu.push_back(o.cpu * 1e3);
    theirs_wall.push_back(t.wall * 1e3);
    theirs_cpu.push_back(their_cpu * 1e3);
    ratio.push_back(o.wall / t.wall);
    worker_wall.push_back(w.wall * 1e3);
    worker_ratio.push_back(w.wall / t.wall);
  }
  state.counters["worker_ms"] = median(worker_wall);
  state.counters["worker_x_pdftotext"] = median(worker_ratio);
  state.counters["ours_ms"] = median(ours_wall);
  state.counters["ours_cpu_ms"] = median(ours_cpu);
  state.counters["pdftotext_ms"] = median(theirs_wall);
  state.counters["pdftotext_cpu_ms"] = median(theirs_cpu);
  state.counters["x_pdftotext"] = median(ratio);
  state.counters["target_x_pdftotext"] = 1.1;
}

void pdf_text_benchmark(benchmark::State& state, bool embed_fonts) {
  const std::string pdf = report_pdf(embed_fonts);
  for (auto _ : state) benchmark::DoNotOptimize(agent::pdf::extract_pdf_text(pdf));
  report_against_pdftotext(state, pdf);
  report_memory(state, pdf.size(), [&] { benchmark::DoNotOptimize(agent::pdf::extract_pdf_text(pdf)); });
  const PdfTextFloor floor = pdf_text_floor(pdf);
  state.counters["floor_kb"] = static_cast<double>(floor.bytes) / 1024;
  state.counters["floor_library_kb"] = static_cast<double>(floor.library_bytes) / 1024;
  state.counters["floor_heap_x_input"] = static_cast<double>(floor.bytes) / static_cast<double>(pdf.size());
  state.counters["heap_over_floor"] = state.counters["heap_kb"] * 1024 / static_cast<double>(floor.bytes);
}

void BM_PdfText100Pages(benchmark::State& state) { pdf_text_benchmark(state, false); }
BENCHMARK(BM_PdfText100Pages)->Unit(benchmark::kMillisecond);

void BM_PdfText100PagesEmbeddedFonts(benchmark::State& state) { pdf_text_benchmark(state, true); }
BENCHMARK(BM_PdfText100PagesEmbeddedFonts)->Unit(benchmark::kMillisecond);

// A 400-page manual that draws every page in the colours of two ICC-based colour spaces
// (testing/pdf_colour_fixture.h), against pdftotext as the reports are.
void BM_PdfTextColourManual400Pages(benchmark::State& state) {
  const std::string pdf = agent::testing::colour_manual_pdf(400);
  for (auto _ : state) benchmark::DoNotOptimize(agent::pdf::extract_pdf_text(pdf));
  report_against_pdftotext(state, pdf);
}
BENCHMARK(BM_PdfTextColourManual400Pages)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_XlsxPreview10MB(benchmark::State& state) {
  const std::string book = large_workbook();
  const auto read = [&] {
    benchmark::DoNotOptimize(agent::office::read_xlsx(book, std::nullopt, std::nullopt, false));
  };
  for (auto _ : state) read();
  report_memory(state, book.size(), read);
}
BENCHMARK(BM_XlsxPreview10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FitJpeg24Megapixels(benchmark::State& state) {
  const uint32_t w = 6000, h = 4000;
  std::string samples(static_cast<size_t>(w) * h * 3, '\0');
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>((i / 3 % w) * 255 / w + (i % 7));
  VipsImage* raw = vips_image_new_from_memory(samples.data(), samples.size(), w, h, 3, VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  size_t length = 0;
  vips_jpegsave_buffer(raw, &buffer, &length, "Q", 90, nullptr);
  g_object_unref(raw);
  const std::string jpeg(static_cast<const char*>(buffer), length);
  g_free(buffer);
  // The decoder's pool does the work: the process's CPU is what the image cost.
  lumadrift::bench::CoreShare share(150, false, lumadrift::bench::CoreShare::Clock::process);
  for (auto _ : state) share.time([&] { benchmark::DoNotOptimize(agent::image_fit::fit_image(jpeg)); });
  share.report(state);
  report_memory(state, jpeg.size(), [&] { benchmark::DoNotOptimize(agent::image_fit::fit_image(jpeg)); });
}
BENCHMARK(BM_FitJpeg24Megapixels)->Unit(benchmark::kMillisecond);

// A Word document whose one paragraph holds `count` empty elements: a tree would cost some fifty
// bytes for every four of markup.
std::string docx_of_tiny_elements(size_t count, size_t& part_bytes) {
  std::string xml = "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>start</w:t>";
  xml.reserve(count * 4 + 200);
  for (size_t i = 0; i < count; ++i) xml += "<a/>";
  xml += "<w:t>end</w:t></w:r></w:p></w:body></w:document>";
  part_bytes = xml.size();
  return zip_of({{"word/document.xml", xml}});
}

void BM_DocxTinyElements(benchmark::State& state) {
  size_t part = 0;
  const std::string doc = docx_of_tiny_elements(8'000'000, part);
  const auto read = [&] { benchmark::DoNotOptimize(agent::office::read_docx(doc)); };
  for (auto _ : state) read();
  report_memory(state, part, read);
  state.counters["target_heap_x_input"] = 4;
}
BENCHMARK(BM_DocxTinyElements)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PptxTinyElements(benchmark::State& state) {
  std::string slide = "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><a:p><a:r><a:t>x</a:t>";
  for (int i = 0; i < 8'000'000; ++i) slide += "<b/>";
  slide += "</a:r></a:p></p:sld>";
  const std::string deck = zip_of({{"ppt/slides/slide1.xml", slide}});
  const auto read = [&] { benchmark::DoNotOptimize(agent::office::read_pptx(deck)); };
  for (auto _ : state) read();
  report_memory(state, slide.size(), read);
  state.counters["target_heap_x_input"] = 4;
}
BENCHMARK(BM_PptxTinyElements)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_XlsxGiantRow(benchmark::State& state) {
  std::string sheet = "<worksheet><sheetData><row r=\"1\">";
  for (int i = 0; i < 8'000'000; ++i) sheet += "<c/>";
  sheet += "</row></sheetData></worksheet>";
  const std::string book = zip_of(
      {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\" xmlns:r=\"r\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml", sheet}});
  const auto read = [&] {
    try {
      agent::office::read_xlsx(book, std::nullopt, std::nullopt, false);
    } catch (const agent::office::OfficeError&) {
      // refused, as it should be
    }
  };
  for (auto _ : state) read();
  report_memory(state, sheet.size(), read);
  state.counters["target_heap_x_input"] = 4;
}
BENCHMARK(BM_XlsxGiantRow)->Unit(benchmark::kMillisecond)->Iterations(2);

// One page whose image is 12000 x 12000 one-bit pixels of packed rows: 18 MB that inflate from a
// few kilobytes and would expand to 144 MB of grey.
std::string pdf_of_one_bit_page() {
  const uint64_t side = 12000;
  const std::string rows((side / 8) * side, '\0');
  uLongf packed_size = compressBound(rows.size());
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
            rows.size(), 9);
  packed.resize(packed_size);
  return agent::testing::pdf_file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 "
      "R >>",
      "<< /Length 29 >>\nstream\nq 300 0 0 300 72 300 cm /Im0 Do Q\nendstream",
      fmt::format("<< /Type /XObject /Subtype /Image /Width {0} /Height {0} /ColorSpace /DeviceGray "
                  "/BitsPerComponent 1 /Filter /FlateDecode /Length {1} >>\nstream\n{2}\nendstream",
                  side, packed.size(), packed),
  });
}

void BM_PdfOneBitPageImage(benchmark::State& state) {
  const std::string pdf = pdf_of_one_bit_page();
  const auto read = [&] { benchmark::DoNotOptimize(agent::pdf::extract_page_images(pdf, 1)); };
  for (auto _ : state) read();
  // Against the inflated limit: the page may cost the samples it inflates, never their expansion.
  report_memory(state, agent::pdf::kMaxInflatedBytes, read);
}
BENCHMARK(BM_PdfOneBitPageImage)->Unit(benchmark::kMillisecond)->Iterations(2);

// Ordinary markup (headings, paragraphs with links and emphasis, lists, data tables) with runs of
// nested layout tables, to `bytes`.
std::string html_page(size_t bytes) {
  std::string html = "<html><body>";
  for (int i = 0; html.size() < bytes; ++i) {
    html += fmt::format(
        "<h2>Section {}</h2><p>Some <b>bold</b> and <a href='/p/{}'>a link</a> in a paragraph of "
        "ordinary text.</p><ul><li>one</li><li>two <i>it</i></li></ul>",
        i, i);
    html += "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>";
    if (i % 8 == 0) {
      for (int d = 0; d < 24; ++d) html += "<table><tr><td>x</td><td>";
      html += "deep";
      for (int d = 0; d < 24; ++d) html += "</td></tr></table>";
    }
  }
  return html + "</body></html>";
}

void markdown_benchmark(benchmark::State& state, size_t bytes, double target_ms) {
  const std::string html = html_page(bytes);
  lumadrift::bench::CoreShare share(target_ms);
  for (auto _ : state) share.time([&] { benchmark::DoNotOptimize(agent::web::html_to_markdown(html)); });
  share.report(state);
  state.counters["input_bytes"] = static_cast<double>(html.size());
}

void BM_HtmlToMarkdown2MB(benchmark::State& state) { markdown_benchmark(state, 2 * 1024 * 1024, 50); }
BENCHMARK(BM_HtmlToMarkdown2MB)->Unit(benchmark::kMillisecond);

void BM_HtmlToMarkdown64KB(benchmark::State& state) { markdown_benchmark(state, 64 * 1024, 10); }
BENCHMARK(BM_HtmlToMarkdown64KB)->Unit(benchmark::kMillisecond);

// The deepest nesting of tables a page can hold in 64 KB.
void BM_HtmlToMarkdownNestedTables64KB(benchmark::State& state) {
  std::string html;
  while (html.size() < 32 * 1024) html += "<table><tr><td>a</td><td>";
  for (size_t open = html.size() / 26; open > 0; --open) html += "</td></tr></table>";
  for (auto _ : state) benchmark::DoNotOptimize(agent::web::html_to_markdown(html));
  state.counters["input_bytes"] = static_cast<double>(html.size());
  state.counters["target_ms"] = 10;
}
BENCHMARK(BM_HtmlToMarkdownNestedTables64KB)->Unit(benchmark::kMillisecond);

// A worksheet of plain numeric rows, `bytes` long or a row more.
std::string worksheet_part(size_t bytes) {
  std::string xml = "<worksheet><sheetData>";
  xml.reserve(bytes + 256);
  for (size_t r = 1; xml.size() < bytes; ++r) {
    xml += fmt::format("<row r=\"{0}\"><c r=\"A{0}\"><v>{0}</v></c><c r=\"B{0}\" t=\"s\"><v>7</v></c></row>", r);
  }
  return xml + "</sheetData></worksheet>";
}

// Seconds to stream every row of `part` handed over in pieces of `piece` bytes.
double stream_rows_seconds(const std::string& part, size_t piece) {
  size_t at = 0;
  size_t rows = 0;
  const auto read = [&](char* out, size_t want) {
    const size_t n = std::min({want, part.size() - at, piece});
    std::memcpy(out, part.data() + at, n);
    at += n;
    return n;
  };
  const auto start = std::chrono::steady_clock::now();
  agent::office::stream_elements(read, "bench: ", {"sheetData", "row"}, [&](const pugi::xml_node&) { ++rows; });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  benchmark::DoNotOptimize(rows);
  return took.count();
}

void BM_XmlStreamShortPieces(benchmark::State& state) {
  const std::string part = worksheet_part(16 << 20);
  double short_seconds = 0, long_seconds = 0;
  for (auto _ : state) {
    short_seconds += stream_rows_seconds(part, 7);
    long_seconds += stream_rows_seconds(part, 64 << 10);
  }
  const double megabytes = static_cast<double>(part.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["MB_per_s_7_bytes"] = megabytes / short_seconds;
  state.counters["MB_per_s_64_KiB"] = megabytes / long_seconds;
  state.counters["short_over_long_time"] = short_seconds / long_seconds;
}
BENCHMARK(BM_XmlStreamShortPieces)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lumadrift

int main(int argc, char** argv) {
  VIPS_INIT(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

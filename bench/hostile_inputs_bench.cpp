// Small hostile inputs that once cost gigabytes or minutes: each is read, windowed or refused, and
// the bench reports the time and the peak resident memory of one pass ("peak_mb"), with
// "within_bounds" 1 when both stay inside the program's budget for such inputs (400 MB, 5 s).
// Every fixture is made here, from a few lines; none is stored. Documents and images go through the
// program's own entries, which decode in the bounded worker: the figures are the program's, the
// worker's own memory is held to its limit by the kernel. The inputs that reach the page are
// measured in its web processes by bench/hostile_inputs_web.sh.

#include <fcntl.h>
// jpeglib.h needs FILE declared before it.
#include <cstdio>
#include <jpeglib.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <zip.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/documents/decode_worker/decoders.h"
#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/documents/pdf_text.h"
#include "agent-core/src/testing/hostile_image_fixture.h"
#include "agent-core/src/testing/hostile_pdf_fixture.h"
#include "agent-core/src/testing/image_fixture.h"
#include "agent-core/src/testing/pdf_fixture.h"
#include "agent-core/src/tools/read.h"
#include "agent-core/src/web_fetch/page_fetch.h"
#include "app/src/commands/resources/composer_image.h"
#include "app/src/commands/resources/resources.h"
#include "bench/hostile_svgs.h"
#include "bench/process_status.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"

namespace lumadrift {
namespace {

constexpr double kBudgetMb = 400;
constexpr double kBudgetSeconds = 5;

using bench::status_kb;

// Runs `work` once per iteration (a refusal, an Error, counts as done: "refused" 1); the last pass
// is measured.
void hostile(benchmark::State& state, const std::function<void()>& work) {
  double seconds = 0;
  long peak_kb = 0;
  bool refused = false;
  for (auto _ : state) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    try {
      work();
      refused = false;
    } catch (const Error&) {
      refused = true;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak_kb = status_kb("VmHWM:") - before;
  }
  const double mb = static_cast<double>(peak_kb) / 1024;
  state.counters["peak_mb"] = mb;
  state.counters["seconds"] = seconds;
  state.counters["refused"] = refused ? 1 : 0;
  state.counters["within_bounds"] = mb <= kBudgetMb && seconds <= kBudgetSeconds ? 1 : 0;
}

std::string repeated_page_pdf(int repeats) {
  std::string kids;
  kids.reserve(static_cast<size_t>(repeats) * 6);
  for (int i = 0; i < repeats; ++i) kids += "3 0 R ";
  return agent::testing::pdf_file({"<< /Type /Catalog /Pages 2 0 R >>",
                                   fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, repeats),
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
}

std::string deep_page_tree_pdf(size_t levels) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
  for (size_t i = 0; i < levels; ++i) {
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", objects.size() + 2));
  }
  objects.push_back("<< /Type /Page /MediaBox [0 0 612 792] >>");
  return agent::testing::pdf_file(objects);
}

void BM_PdfOnePageListedAMillionTimes(benchmark::State& state) {
  const std::string pdf = repeated_page_pdf(1'000'000);
  hostile(state, [&] { benchmark::DoNotOptimize(app::resources::extract_pdf_text_from_base64(base64_encode(pdf))); });
}
BENCHMARK(BM_PdfOnePageListedAMillionTimes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PdfPageTree30000Deep(benchmark::State& state) {
  const std::string pdf = deep_page_tree_pdf(30'000);
  hostile(state, [&] { benchmark::DoNotOptimize(app::resources::extract_pdf_text_from_base64(base64_encode(pdf))); });
}
BENCHMARK(BM_PdfPageTree30000Deep)->Unit(benchmark::kMillisecond)->Iterations(1);

// Three lines of a 2 GiB text file: lines over the part the binary check looks at, then a hole
// (NUL bytes, valid text past that part) of a sparse file, so the fixture takes no disk space.
void BM_ReadThreeLinesOf2GiB(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / fmt::format("hostile-{}.txt", ::getpid());
  {
    std::ofstream text(path);
    for (int i = 0; i < 400; ++i) text << "line " << i << " of the text before the hole\n";
    text.close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, off_t{2} << 30) != 0) state.SkipWithError("cannot make the sparse file");
    if (fd >= 0) ::close(fd);
  }
  agent::tools::StdFs files;
  agent::tools::ReadArgs args;
  args.path = path.string();
  args.limit = 3;
  hostile(state, [&] { benchmark::DoNotOptimize(agent::tools::read_text(files, path, args.path, args)); });
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadThreeLinesOf2GiB)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 30000 x 30000 JPEG of one colour (a few MB), fitted for the model.
std::string huge_jpeg(uint32_t side) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = side;
  info.image_height = side;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 50, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(side, 0x80);
  JSAMPROW rows[1] = {row.data()};
  while (info.next_scanline < info.image_height) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

void BM_FitJpeg30000Square(benchmark::State& state) {
  const std::string jpeg = huge_jpeg(30'000);
  hostile(state, [&] {
    benchmark::DoNotOptimize(agent::decode_worker::still_image(agent::decode_worker::Input::memory(jpeg)));
  });
}
BENCHMARK(BM_FitJpeg30000Square)->Unit(benchmark::kMillisecond)->Iterations(1);

// A PNG header declaring 65535 x 65535 pixels: refused from the header, nothing decoded.
using agent::testing::huge_png;

void BM_ComposerPng65535Square(benchmark::State& state) {
  const std::string base64 = base64_encode(huge_png());
  hostile(state, [&] { benchmark::DoNotOptimize(app::resources::fit_composer_image(base64, "image/png")); });
}
BENCHMARK(BM_ComposerPng65535Square)->Unit(benchmark::kMillisecond)->Iterations(1);

// The figures of hostile_svgs.h, prepared by the figure pipeline.
void svg_figure(benchmark::State& state, const std::string& svg) {
  const std::string base64 = base64_encode(svg);
  hostile(state, [&] { benchmark::DoNotOptimize(app::resources::fit_composer_image(base64, "image/svg+xml")); });
}

void BM_ComposerSvgNestedUses(benchmark::State& state) { svg_figure(state, bench::svg_nested_uses()); }
BENCHMARK(BM_ComposerSvgNestedUses)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ComposerSvgNestedMarkers(benchmark::State& state) { svg_figure(state, bench::svg_nested_markers()); }
BENCHMARK(BM_ComposerSvgNestedMarkers)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ComposerSvgTurbulence(benchmark::State& state) { svg_figure(state, bench::svg_turbulence()); }
BENCHMARK(BM_ComposerSvgTurbulence)->Unit(benchmark::kMillisecond)->Iterations(1);

// A page nested 200,000 elements deep, and one whose charset is named only after 100 KB.
void BM_WebPageNested200000Deep(benchmark::State& state) {
  std::string html;
  for (int i = 0; i < 200'000; ++i) html += "<div>";
  html += "bottom";
  hostile(state, [&] {
    benchmark::DoNotOptimize(agent::web::page_from_raw({"https://example.com/", 200, "text/html", html}, "fetch"));
  });
}
BENCHMARK(BM_WebPageNested200000Deep)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WebPageLateCharset(benchmark::State& state) {
  std::string html = "<html><head><!--" + std::string(100'000, ' ') + "--><meta charset=windows-1251></head><body>";
  for (int i = 0; i < 20'000; ++i) html += "<p>\xcf\xf0\xe8\xe2\xe5\xf2</p>";
  hostile(state, [&] {
    benchmark::DoNotOptimize(agent::web::page_from_raw({"https://example.com/", 200, "text/html", html}, "fetch"));
  });
}
BENCHMARK(BM_WebPageLateCharset)->Unit(benchmark::kMillisecond)->Iterations(1);

// The inside of one page: the graphics state saved five million times (gigabytes), forms that draw
// forms ten times over six levels (minutes), a Type 1 font program that inflates to 1 GB.
void read_pdf_text(benchmark::State& state, const std::string& pdf) {
  const std::string base64 = base64_encode(pdf);
  hostile(state, [&] { benchmark::DoNotOptimize(app::resources::extract_pdf_text_from_base64(base64)); });
}

void BM_PdfSaveNested5000000Deep(benchmark::State& state) {
  read_pdf_text(state, agent::testing::deep_save_pdf(5'000'000));
}
BENCHMARK(BM_PdfSaveNested5000000Deep)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PdfNestedFormsSixLevels(benchmark::State& state) { read_pdf_text(state, agent::testing::nested_forms_pdf(6)); }
BENCHMARK(BM_PdfNestedFormsSixLevels)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PdfFontProgramInflatingTo1GiB(benchmark::State& state) {
  read_pdf_text(state, agent::testing::font_bomb_pdf(size_t{1} << 30));
}
BENCHMARK(BM_PdfFontProgramInflatingTo1GiB)->Unit(benchmark::kMillisecond)->Iterations(1);

// 9,999 pages of 6,000 characters each in the composer: the page gets the window it shows.
void BM_ComposerPdf9999Pages(benchmark::State& state) {
  std::string line(6000, 'a');
  for (size_t i = 80; i < line.size(); i += 81) line[i] = ' ';
  read_pdf_text(state, agent::testing::make_pdf(std::vector<std::string>(9'999, line)));
}
BENCHMARK(BM_ComposerPdf9999Pages)->Unit(benchmark::kMillisecond)->Iterations(1);

// Images the page would draw or the model would get: a progressive 30000² JPEG header, an animated
// PNG of 2000², a JPEG whose last scan repeats 277,422 times.
void still(benchmark::State& state, const std::string& image) {
  const std::string base64 = base64_encode(image);
  hostile(state, [&] { benchmark::DoNotOptimize(app::resources::fit_composer_image(base64, "")); });
}

void BM_ComposerProgressiveJpeg30000Header(benchmark::State& state) {
  still(state, agent::testing::declared_progressive_jpeg(30000));
}
BENCHMARK(BM_ComposerProgressiveJpeg30000Header)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ComposerAnimatedPng2000Square(benchmark::State& state) {
  std::string samples(size_t{2000} * 2000 * 3, '\0');
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>((i * 7) % 251);
  still(state, agent::testing::animated_png(agent::image_fit::encode_png_samples(samples, 2000, 2000, 3), 200));
}
BENCHMARK(BM_ComposerAnimatedPng2000Square)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ComposerJpegScanRepeated277422Times(benchmark::State& state) {
  still(state, agent::testing::repeated_scan_jpeg(277'422));
}
BENCHMARK(BM_ComposerJpegScanRepeated277422Times)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, body] : entries) {
    const zip_int64_t at =
        zip_file_add(archive, name.c_str(), zip_source_buffer(archive, body.data(), body.size(), 0), 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 1);
  }
  zip_close(archive);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  const auto size = static_cast<size_t>(std::max<zip_int64_t>(zip_source_tell(out), 0));
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(size, '\0');
  zip_source_read(out, bytes.data(), size);
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// Four honest slides of 60 MB each: the preview stops once its text passes the limit.
void BM_ComposerPptxSlidesOf60MB(benchmark::State& state) {
  const std::string slide =
      "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><a:p><a:t>" + std::string(60'000'000, 's') + "</a:t></a:p></p:sld>";
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 1; i <= 4; ++i) entries.emplace_back(fmt::format("ppt/slides/slide{}.xml", i), slide);
  const std::string base64 = base64_encode(zip_of(entries));
  hostile(state, [&] { benchmark::DoNotOptimize(app::resources::extract_office_text_from_base64(base64, "d.pptx")); });
}
BENCHMARK(BM_ComposerPptxSlidesOf60MB)->Unit(benchmark::kMillisecond)->Iterations(1);

// One 60 MB shared string named by 200 cells, read as A1:A200: the string is kept once.
void BM_XlsxSharedString60MBIn200Cells(benchmark::State& state) {
  std::string rows;
  for (int r = 1; r <= 200; ++r) rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\" t=\"s\"><v>0</v></c></row>", r);
  const std::string book = zip_of({
      {"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", "<sst><si><t>" + std::string(60'000'000, 'x') + "</t></si></sst>"},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"},
  });
  hostile(state, [&] {
    benchmark::DoNotOptimize(agent::decode_worker::office_text(agent::decode_worker::Input::memory(book),
                                                               agent::decode_worker::OfficeFormat::Excel,
                                                               {std::nullopt, std::string("A1:A200"), false}));
  });
}
BENCHMARK(BM_XlsxSharedString60MBIn200Cells)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace lumadrift

BENCHMARK_MAIN();

#pragma once
// A long manual as a layout program writes one: every page draws its headings, links and code in
// colours of two ICC-based colour spaces (an RGB display profile and a grey one, embedded once and
// shared by all pages), with rules and shaded boxes beside the text. Small enough to make in a test
// or a benchmark; nothing is stored.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/testing/pdf_fixture.h"

namespace lumadrift::agent::testing {

namespace icc {

inline void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline uint32_t s15_16(double v) { return static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536))); }

inline std::string xyz(double x, double y, double z) {
  std::string tag = "XYZ ";
  put32(tag, 0);
  for (const double v : {x, y, z}) put32(tag, s15_16(v));
  return tag;
}

// A tone curve of 1,024 samples of the sRGB transfer function, as display profiles carry it.
inline std::string srgb_curve() {
  std::string tag = "curv";
  put32(tag, 0);
  put32(tag, 1024);
  for (int i = 0; i < 1024; ++i) {
    const double c = i / 1023.0;
    const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    const auto sample = static_cast<uint16_t>(std::lround(linear * 65535));
    tag += static_cast<char>(sample >> 8);
    tag += static_cast<char>(sample & 0xFF);
  }
  return tag;
}

inline std::string description(const std::string& text) {
  std::string tag = "desc";
  put32(tag, 0);
  put32(tag, static_cast<uint32_t>(text.size() + 1));
  tag += text;
  tag += '\0';
  tag += std::string(4 + 4 + 2 + 1 + 67, '\0');  // no Unicode or ScriptCode description
  return tag;
}

// A version 2 display profile of `space` ("RGB " or "GRAY") with these tags.
inline std::string profile(const char* space, const std::vector<std::pair<std::string, std::string>>& tags) {
  std::string table;
  std::string data;
  const size_t data_start = 128 + 4 + 12 * tags.size();
  put32(table, static_cast<uint32_t>(tags.size()));
  for (const auto& [signature, body] : tags) {
    table += signature;
    put32(table, static_cast<uint32_t>(data_start + data.size()));
    put32(table, static_cast<uint32_t>(body.size()));
    data += body;
    data.resize((data.size() + 3) / 4 * 4, '\0');
  }
  std::string header;
  put32(header, static_cast<uint32_t>(data_start + data.size()));
  put32(header, 0);
  put32(header, 0x02100000);
  header += "mntr";
  header += space;
  header += "XYZ ";
  header += std::string("\x07\xEA\x00\x01\x00\x01\x00\x00\x00\x00\x00\x00", 12);  // 2026-01-01
  header += "acsp";
  header += std::string(24, '\0');  // platform, flags, maker, model, attributes
  put32(header, 0);                 // perceptual
  for (const double v : {0.9642, 1.0, 0.8249}) put32(header, s15_16(v));
  header += std::string(128 - header.size(), '\0');
  return header + table + data;
}

inline std::string srgb_profile() {
  const std::string curve = srgb_curve();
  return profile("RGB ", {{"desc", description("sRGB display")},
                          {"wtpt", xyz(0.9642, 1.0, 0.8249)},
                          {"rXYZ", xyz(0.4361, 0.2225, 0.0139)},
                          {"gXYZ", xyz(0.3851, 0.7169, 0.0971)},
                          {"bXYZ", xyz(0.1431, 0.0606, 0.7141)},
                          {"rTRC", curve},
                          {"gTRC", curve},
                          {"bTRC", curve}});
}

inline std::string grey_profile() {
  return profile("GRAY",
                 {{"desc", description("Grey display")}, {"wtpt", xyz(0.9642, 1.0, 0.8249)}, {"kTRC", srgb_curve()}});
}

}  // namespace icc

// `pages` pages of about 45 lines each; page n starts with "Chapter n".
inline std::string colour_manual_pdf(int pages) {
  const std::string rgb = icc::srgb_profile();
  const std::string grey = icc::grey_profile();
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
      fmt::format("<< /N 3 /Alternate /DeviceRGB /Length {} >>\nstream\n{}\nendstream", rgb.size(), rgb),
      fmt::format("<< /N 1 /Alternate /DeviceGray /Length {} >>\nstream\n{}\nendstream", grey.size(), grey),
      "<< /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R >> /ColorSpace << /CS0 [/ICCBased 6 0 R] /CS1 [/ICCBased 7 0 R] "
      ">> >>"};
  static const char* const words[] = {"the",  "device", "manual", "of",     "your",    "settings", "press", "a",
                                      "menu", "button", "to",     "select", "confirm", "with",     "OK",    "and"};
  std::mt19937 rng(5);
  std::string kids;
  for (int page = 0; page < pages; ++page) {
    std::string c =
        fmt::format("/CS0 cs 0.1 0.2 0.6 scn BT /F2 14 Tf 72 740 Td (Chapter {} Setting up) Tj ET\n", page + 1);
    c += "/CS1 cs 0.1 scn BT /F1 10 Tf 12 TL 72 712 Td\n";
    for (int line = 0; line < 45; ++line) {
      std::string text;
      while (text.size() < 85) text += std::string(text.empty() ? "" : " ") + words[rng() % std::size(words)];
      c += "(" + text + ") '\n";
      if (line % 9 == 4) c += "/CS0 cs 0 0.3 0.8 scn (see also the next chapter) ' /CS1 cs 0.1 scn\n";
    }
    c += "ET\n/CS0 CS 0.5 0.5 0.5 SCN 1 w 72 60 m 540 60 l S\n/CS1 cs 0.9 scn 72 80 468 20 re f\n";
    c += "/CS1 cs 0 scn BT /F3 9 Tf 72 86 Td (settings --apply) Tj ET\n";
    const size_t object = objects.size() + 1;
    kids += fmt::format("{} 0 R ", object);
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 8 0 R /Contents {} 0 R >>", object + 1));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", c.size(), c));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  return pdf_file(objects);
}

}  // namespace lumadrift::agent::testing

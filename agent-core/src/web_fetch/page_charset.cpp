#include "agent-core/src/web_fetch/page_charset.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::web {
namespace {

bool is_label_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':';
}

// The label that follows "charset" at `at` ("charset = 'x'"), or nothing.
std::optional<std::string> label_after(std::string_view text, size_t at) {
  size_t i = at + 7;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i >= text.size() || text[i] != '=') return std::nullopt;
  ++i;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
  const size_t begin = i;
  while (i < text.size() && is_label_char(text[i])) ++i;
  if (i == begin) return std::nullopt;
  return ascii_lower(text.substr(begin, i - begin));
}

// The converter name for a label; empty for UTF-8 (or a label read as UTF-8).
std::string converter_name(const std::string& label) {
  if (label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8" || label == "utf-7" || label == "utf7") {
    return {};
  }
  if (label == "iso-8859-1" || label == "iso8859-1" || label == "latin1" || label == "l1" || label == "us-ascii" ||
      label == "ascii" || label == "cp1252" || label == "windows-1252" || label == "x-cp1252" || label == "cp819" ||
      label == "ibm819" || label == "iso_8859-1") {
    return "windows-1252";
  }
  if (label == "gb2312" || label == "gbk" || label == "x-gbk" || label == "gb_2312-80" || label == "csgb2312" ||
      label == "chinese" || label == "iso-ir-58" || label == "gb18030") {
    return "GB18030";
  }
  return label;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::optional<std::string> convert(std::string_view body, const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || !converter) return std::nullopt;
  status = U_ZERO_ERROR;
  // Bytes the encoding cannot read become U+FFFD (the converter's substitution when decoding).
  const icu::UnicodeString text(body.data(), static_cast<int32_t>(body.size()), converter.get(), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
  const std::string lowered = ascii_lower(content_type);
  for (size_t at = lowered.find("charset"); at != std::string::npos; at = lowered.find("charset", at + 7)) {
    if (at > 0 && is_label_char(lowered[at - 1])) continue;
    if (auto label = label_after(lowered, at)) return label;
  }
  return std::nullopt;
}

std::optional<std::string> meta_charset(std::string_view head, bool as_parsed) {
  const std::string lowered = ascii_lower(head);
  const std::string_view text = lowered;
  const auto starts_tag = [&](size_t at, std::string_view name) {
    if (text.compare(at + 1, name.size(), name) != 0) return false;
    const size_t after = at + 1 + name.size();
    return after >= text.size() || std::isspace(static_cast<unsigned char>(text[after])) || text[after] == '/' ||
           text[after] == '>';
  };
  // Elements whose content a parser reads as text, never as tags.
  static constexpr std::string_view kRawText[] = {"script", "style",   "textarea", "title",   "xmp",
                                                  "iframe", "noembed", "noframes", "noscript"};
  size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    if (text.compare(pos, 4, "<!--") == 0) {
      const size_t close = text.find("-->", pos + 4);
      if (close == std::string_view::npos) return std::nullopt;
      pos = close + 3;
      continue;
    }
    if (starts_tag(pos, "meta")) {
      const size_t end = std::min(text.find('>', pos), text.size());
      const std::string_view tag = text.substr(pos, end - pos);
      for (size_t at = tag.find("charset"); at != std::string_view::npos; at = tag.find("charset", at + 7)) {
        if (auto label = label_after(tag, at)) return label;
      }
      pos = end;
      continue;
    }
    if (as_parsed) {
      if (starts_tag(pos, "plaintext")) return std::nullopt;
      bool skipped = false;
      for (const std::string_view name : kRawText) {
        if (!starts_tag(pos, name)) continue;
        const size_t close = text.find("</" + std::string(name), pos + 1 + name.size());
        if (close == std::string_view::npos) return std::nullopt;
        pos = close + 2 + name.size();
        skipped = true;
        break;
      }
      if (skipped) continue;
    }
    ++pos;
  }
  return std::nullopt;
}

std::string decode_page_text(std::string_view body, std::string_view content_type, bool html) {
  using namespace std::string_view_literals;
  std::optional<std::string> label;
  if (body.starts_with("\xEF\xBB\xBF"sv)) {
    return utf8_or_replacement(body.substr(3));
  } else if (body.starts_with("\xFE\xFF"sv)) {
    label = "utf-16be";
    body.remove_prefix(2);
  } else if (body.starts_with("\xFF\xFE"sv)) {
    label = "utf-16le";
    body.remove_prefix(2);
  }
  if (!label) label = content_type_charset(content_type);
  // Bytes that could be read as ASCII to find the label are not UTF-16: that label means UTF-8.
  if (!label && html) {
    label = meta_charset(body.substr(0, 1024));
    // A page that names its encoding only further on is read again in it, as a browser's parser
    // starts over when it meets that meta element; without this it would be read as UTF-8 and
    // become replacement characters.
    // Only a real element counts there: not one inside a comment, a script or other raw text.
    if (!label && body.size() > 1024) label = meta_charset(body, true);
    if (label && label->starts_with("utf-16")) label = "utf-8";
  }
  if (label) {
    const std::string name = converter_name(*label);
    if (!name.empty()) {
      if (auto text = convert(body, name)) return std::move(*text);
    }
  }
  return utf8_or_replacement(body);
}

bool mostly_replacement(std::string_view text) {
  size_t characters = 0, replaced = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = utf8::decode(text, i);
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    ++characters;
    if (c == 0xFFFD) ++replaced;
  }
  return characters > 0 && replaced * 4 > characters;
}

}  // namespace lumadrift::agent::web

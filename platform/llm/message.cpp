/*
 * Helpers for the message model: conversion between media types and MIME names, questions about
 * reasoning blocks, short ways to make text messages, and fresh tool call ids. A new media type
 * needs an entry in its switch, or it falls through to the default after it.
 */
#include "platform/llm/message.h"

#include <random>

#include <fmt/format.h>

namespace lumadrift::llm {

std::string image_mime_type(std::optional<ImageMediaType> type) {
  if (!type) return "image/png";
  switch (*type) {
    case ImageMediaType::Jpeg: return "image/jpeg";
    case ImageMediaType::Png: return "image/png";
    case ImageMediaType::Gif: return "image/gif";
    case ImageMediaType::Webp: return "image/webp";
    case ImageMediaType::Heic: return "image/heic";
    case ImageMediaType::Heif: return "image/heif";
    case ImageMediaType::Svg: return "image/svg+xml";
  }
  return "image/png";
}

// The match is exact, so upper case or a trailing parameter gives nullopt. "image/jpg" is read as
// Jpeg and therefore goes back out as "image/jpeg".
std::optional<ImageMediaType> image_media_type_from_mime(std::string_view mime) {
  if (mime == "image/jpeg" || mime == "image/jpg") return ImageMediaType::Jpeg;
  if (mime == "image/png") return ImageMediaType::Png;
  if (mime == "image/gif") return ImageMediaType::Gif;
  if (mime == "image/webp") return ImageMediaType::Webp;
  if (mime == "image/heic") return ImageMediaType::Heic;
  if (mime == "image/heif") return ImageMediaType::Heif;
  if (mime == "image/svg+xml") return ImageMediaType::Svg;
  return std::nullopt;
}

std::string document_mime_type(DocumentMediaType type) {
  switch (type) {
    case DocumentMediaType::Pdf: return "application/pdf";
    case DocumentMediaType::Txt: return "text/plain";
    case DocumentMediaType::Html: return "text/html";
    case DocumentMediaType::Css: return "text/css";
    case DocumentMediaType::Markdown: return "text/markdown";
    case DocumentMediaType::Csv: return "text/csv";
    case DocumentMediaType::Xml: return "text/xml";
    case DocumentMediaType::Javascript: return "text/javascript";
    case DocumentMediaType::Python: return "text/x-python";
  }
  return "text/plain";
}

// Encrypted and redacted parts are left out because their text is an opaque payload, not something
// to read.
std::string Reasoning::display_text() const {
  std::string out;
  for (const auto& part : content) {
    if (part.kind == ReasoningPart::Kind::Text || part.kind == ReasoningPart::Kind::Summary) out += part.text;
  }
  return out;
}

bool Reasoning::is_signed() const {
  for (const auto& part : content) {
    if (part.kind == ReasoningPart::Kind::Encrypted || part.kind == ReasoningPart::Kind::Redacted) return true;
    // An empty signature counts as none. A block with just a summary part is therefore unsigned,
    // while one redacted part is enough to make the block signed.
    if (part.kind == ReasoningPart::Kind::Text && part.signature && !part.signature->empty()) return true;
  }
  return false;
}

Message user_text(std::string text) { return UserMessage{{Text{std::move(text)}}}; }
Message assistant_text(std::string text) { return AssistantMessage{std::nullopt, {Text{std::move(text)}}}; }

std::string make_tool_call_id() {
  // One generator per thread, so concurrent callers need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<uint64_t> dist;
  // 16 digits from the first draw and 8 from the low 32 bits of the second make the 24; zero
  // padding keeps the length fixed.
  return fmt::format("call_{:016x}{:08x}", dist(rng), static_cast<uint32_t>(dist(rng)));
}

}  // namespace lumadrift::llm

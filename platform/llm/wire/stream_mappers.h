#pragma once
// Each protocol's reading of a streamed answer on its own, without the request around it: the models
// build their streams with these, and the fuzz targets feed them generated events directly.
#include <functional>
#include <memory>

#include "platform/llm/wire/chat_completions.h"
#include "platform/llm/wire/http_stream.h"

namespace lumadrift::llm::wire {

std::unique_ptr<EventMapper> anthropic_stream_mapper();
// `usage_reader` empty: the usage object is read the standard way.
std::unique_ptr<EventMapper> chat_stream_mapper(ChatVendor vendor, std::function<Usage(const Json&)> usage_reader);
std::unique_ptr<EventMapper> cohere_stream_mapper();
std::unique_ptr<EventMapper> gemini_stream_mapper();
std::unique_ptr<EventMapper> ollama_stream_mapper();
std::unique_ptr<EventMapper> responses_stream_mapper();

}  // namespace lumadrift::llm::wire

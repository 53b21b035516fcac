// Server-sent-event parsing throughput on streams shaped like real model output: many small
// events, each a JSON delta of a few words, arriving in network-sized pieces.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/http/sse.h"

namespace {

using lumadrift::http::SseParser;

// Chat-completion style: "data:" lines only, LF endings.
std::string chat_completion_stream(size_t target_bytes) {
  std::string out;
  // The size is checked before each append, so the stream passes the target by less than one
  // event, plus the closing line.
  for (int i = 0; out.size() < target_bytes; ++i) {
    // Doubled braces are fmt's escape for literal ones; only the single pair takes i, which makes
    // each delta's text different. The blank line at the end closes the event.
    out += fmt::format(
        "data: {{\"id\":\"chatcmpl-9f2c1a7e\",\"object\":\"chat.completion.chunk\",\"created\":1765962146,"
        "\"model\":\"model-large-2026-01\",\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\" token{}\"}},"
        "\"logprobs\":null,\"finish_reason\":null}}]}}\n\n",
        i);
  }
  out += "data: [DONE]\n\n";
  return out;
}

// Messages style: named events, CRLF endings, keep-alive comments.
std::string named_event_stream(size_t target_bytes) {
  std::string out;
  for (int i = 0; out.size() < target_bytes; ++i) {
    // Also true for i = 0, so the stream opens with a comment. A line starting with a colon
    // carries no data and adds no event.
    if (i % 50 == 0) out += ": ping\r\n\r\n";
    out += fmt::format(
        "event: content_block_delta\r\ndata: {{\"type\":\"content_block_delta\",\"index\":0,"
        "\"delta\":{{\"type\":\"text_delta\",\"text\":\"Here is part {} of the answer, \"}}}}\r\n\r\n",
        i);
  }
  return out;
}

void parse_in_pieces(benchmark::State& state, const std::string& stream) {
  const size_t piece = static_cast<size_t>(state.range(0));
  size_t events = 0;
  for (auto _ : state) {
    // A new parser for each pass, so nothing left from the end of one stream reaches the next.
    SseParser parser;
    // Pieces are cut at fixed byte offsets, whatever the event boundaries, so a line or a CRLF
    // pair can be split between two feeds. substr shortens the last piece.
    for (size_t at = 0; at < stream.size(); at += piece) {
      auto got = parser.feed(std::string_view(stream).substr(at, piece));
      events += got.size();
      benchmark::DoNotOptimize(got.data());
    }
    events += parser.finish().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  // events adds up over all iterations, and kIsRate divides it by the elapsed time, giving events
  // per second.
  state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void BM_SseChatCompletion(benchmark::State& state) {
  // Static, so the stream is built once for both piece sizes and for repeated calls. Its 4 MiB and
  // a little more make 4,097 feeds at 1 KiB and 257 at 16 KiB.
  static const std::string stream = chat_completion_stream(4 << 20);
  parse_in_pieces(state, stream);
}
BENCHMARK(BM_SseChatCompletion)->Arg(1 << 10)->Arg(16 << 10);

void BM_SseNamedEventsCrlf(benchmark::State& state) {
  static const std::string stream = named_event_stream(4 << 20);
  parse_in_pieces(state, stream);
}
BENCHMARK(BM_SseNamedEventsCrlf)->Arg(1 << 10)->Arg(16 << 10);

}  // namespace

BENCHMARK_MAIN();

#pragma once
// Forward declarations of the logger, for headers that only pass these types around.

#include <cstdint>

namespace lumadrift::log {

enum class Level : uint8_t;
struct Field;
class Filter;
class Span;
class SinkLogger;
class DailyLocalAppender;

}  // namespace lumadrift::log

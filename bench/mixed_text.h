#pragma once
// Mixed Chinese and Latin text, as a user's messages mix them, repeated to at least `bytes`.

#include <cstddef>
#include <string>

namespace bench_text {

inline std::string mixed_text(size_t bytes) {
  static const std::string piece =
      "我们今天下午在会议室讨论这个问题，请大家准时参加。The build failed because the linker could not find "
      "libcld2; 重新安装依赖以后就好了。中华人民共和国的首都是北京。Search results should highlight 清华大学 too.\n";
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

}  // namespace bench_text

#pragma once
// The level filter: comma-separated directives, each a level ("info") or a target with a level
// ("lumadrift::app::db=trace"). The longest matching target wins; targets that no directive names
// get the bare level, or nothing when there is none.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/logger.h"

namespace lumadrift::log {

class Filter {
 public:
  // The plain filter for one level, for every target.
  static Filter plain(Level level);
  // nullopt when any directive is malformed.
  static std::optional<Filter> parse(std::string_view expression);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level that any directive lets through (the cheap pre-check).
  Level threshold() const;
  bool has_target_directives() const noexcept { return !directives_.empty(); }

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  Level default_level_ = Level::Off;
  std::vector<Directive> directives_;  // longest target first
};

}  // namespace lumadrift::log

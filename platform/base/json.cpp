#include "platform/base/json.h"

#include <set>
#include <utility>
#include <vector>

namespace lumadrift {
namespace {

// Wraps nlohmann's DOM builder to refuse a key seen twice in one object.
class DuplicateCheckingSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  DuplicateCheckingSax(Json& root, DuplicateKeys duplicates)
      : Base(root, /*allow_exceptions=*/false), refuse_duplicates_(duplicates == DuplicateKeys::Refuse) {}

  bool start_object(std::size_t n) {
    if (refuse_duplicates_) keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    if (refuse_duplicates_) keys_.pop_back();
    return Base::end_object();
  }
  bool key(string_t& k) {
    if (refuse_duplicates_ && !keys_.back().insert(k).second) {
      duplicate_ = k;
      return false;
    }
    return Base::key(k);
  }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    error_position_ = position;
    error_message_ = ex.what();
    (void)last_token;
    return false;
  }

  bool refuse_duplicates_;
  std::vector<std::set<std::string>> keys_;
  std::string duplicate_;
  std::size_t error_position_ = 0;
  std::string error_message_;
};

// Walks the text without building a tree, keeping the key sets of the objects inside one member.
class RepeatedKeyFinder : public nlohmann::json_sax<Json> {
 public:
  explicit RepeatedKeyFinder(std::string_view member) : member_(member) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    enter();
    if (inside()) keys_.emplace_back();
    return true;
  }
  bool end_object() override {
    if (inside()) keys_.pop_back();
    return leave();
  }
  bool start_array(std::size_t) override {
    enter();
    return true;
  }
  bool end_array() override { return leave(); }
  bool key(string_t& k) override {
    if (inside()) {
      if (!keys_.back().insert(k).second) {
        found_ = k;
        return false;
      }
    } else if (depth_ == 1 && k == member_) {
      member_value_next_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  const std::optional<std::string>& found() const { return found_; }

 private:
  bool inside() const { return member_depth_ != 0; }
  bool value() {
    member_value_next_ = false;
    return true;
  }
  void enter() {
    ++depth_;
    if (member_value_next_) member_depth_ = depth_;
    member_value_next_ = false;
  }
  bool leave() {
    if (depth_ == member_depth_) member_depth_ = 0;
    --depth_;
    return true;
  }

  std::string_view member_;
  int depth_ = 0;
  int member_depth_ = 0;  // the depth at which the member's value opened; 0 outside it
  bool member_value_next_ = false;
  std::vector<std::set<std::string>> keys_;
  std::optional<std::string> found_;
};

std::string strip_nlohmann_prefix(std::string message) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ... ; last read: ..."
  const auto colon = message.find(": ");
  if (colon != std::string::npos && message.rfind("[json.exception", 0) == 0) {
    const auto second = message.find(": ", colon + 2);
    if (second != std::string::npos) return message.substr(second + 2);
  }
  return message;
}

}  // namespace

TextPosition position_of(std::string_view text, size_t byte_offset) {
  TextPosition pos;
  const size_t end = std::min(byte_offset, text.size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 0;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

std::optional<size_t> nesting_deeper_than(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

bool json_deeper_than(const Json& value, size_t limit) {
  // (container, depth of the container) pairs still to look into.
  std::vector<std::pair<const Json*, size_t>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return true;
    for (const auto& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

Json parse_json(std::string_view text, DuplicateKeys duplicates) {
  // Checked before parsing: the tree nlohmann would build is what must not exist.
  if (const auto too_deep = nesting_deeper_than(text)) {
    const auto pos = position_of(text, *too_deep + 1);
    throw Error::format("recursion limit exceeded at line {} column {}", pos.line, pos.column);
  }
  Json root;
  DuplicateCheckingSax sax(root, duplicates);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax);
  if (ok) return root;
  if (!sax.duplicate_.empty()) {
    throw Error::format("duplicate key `{}` in JSON object", sax.duplicate_);
  }
  const auto pos = position_of(text, sax.error_position_ == 0 ? 0 : sax.error_position_ - 1);
  throw Error::format("{} at line {} column {}", strip_nlohmann_prefix(sax.error_message_), pos.line,
                      std::max<size_t>(pos.column, 1));
}

std::optional<Json> try_parse_json(std::string_view text, DuplicateKeys duplicates) {
  try {
    return parse_json(text, duplicates);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<std::string> repeated_key_within(std::string_view text, std::string_view member) {
  RepeatedKeyFinder finder(member);
  Json::sax_parse(text.begin(), text.end(), &finder);
  return finder.found();
}

std::string to_compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace lumadrift

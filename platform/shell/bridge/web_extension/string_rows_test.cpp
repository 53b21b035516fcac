#include "platform/shell/bridge/web_extension/string_rows.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/shell/bridge/web_extension/testing/string_rows_check.h"

namespace lumadrift::shell {
namespace {

using testing::string_rows_disagreement;

// Lists of flat rows of strings are read into the rows their parse gives, whatever their strings
// hold; everything else is refused and left to the parse.
TEST(StringRows, ReadsListsOfRowsOfStringsAsTheParseDoes) {
  const std::string accepted[] = {
      "[]",
      "[{}]",
      "[{},{}]",
      R"([{"id":"a","title":""},{"title":"t","id":"b","extra":"x"},{"id":"c"}])",
      R"([{"a":"q\"b\\s\/\b\f\n\r\t"}])",
      R"([{"a":"\u00e9\u00E9\u2028\ud83d\ude00\u0000 end"}])",
      "[{\"a\":\"é✓😀 中文 \x7f\"}]",
      "[{\"ключ\":\"v\",\"\":\"empty name\",\"1\":\"one\",\"constructor\":\"c\"}]",
      R"([{"a":"first","b":"b","a":"second"}])",
      // Specials at every place of an 8-byte word, and long plain runs.
      R"([{"a":"1234567\"","b":"123456\\n","c":"12345678901234567890\t"}])",
      "[{\"a\":\"" + std::string(1000, 'x') + "é" + std::string(9, 'y') + "\"}]",
  };
  for (const std::string& text : accepted) {
    bool read = false;
    EXPECT_EQ(string_rows_disagreement(text, &read), "") << text;
    EXPECT_TRUE(read) << text;
  }
  std::string many_names = "[{";
  for (int i = 0; i <= STRING_ROWS_MOST_KEYS; ++i) many_names += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  many_names += "}]";
  const std::string refused[] = {"", "[", "]", "{}", R"({"a":"x"})", R"("text")", "[]x", "[] ",
                                 // white space, which the core does not write
                                 R"([ {"a":"x"}])", R"([{"a": "x"}])", "[{\"a\":\"x\"}\n]",
                                 // values that are not strings, or rows that are not objects
                                 R"([{"a":1}])", R"([{"a":null}])", R"([{"a":true}])", R"([{"a":{"b":"c"}}])",
                                 R"([{"a":["b"]}])", R"(["a"])", R"([[]])",
                                 // broken syntax
                                 R"([{"a":"x"},])", R"([{"a":"x",}])", R"([{"a":"x"})", R"([{"a":"x"]])",
                                 R"([{"a""x"}])", R"([{"a":"x})", R"([{a:"x"}])",
                                 // strings the parse refuses, or that the rows could not hold as the parse does
                                 "[{\"a\":\"tab\there\"}]", R"([{"a":"\x"}])", R"([{"a":"\u12"}])",
                                 R"([{"a":"\u12G4"}])", R"([{"a":"\ud800"}])", R"([{"a":"\udc00"}])",
                                 R"([{"a":"\ud800\u0041"}])", R"([{"a":"\ud800x"}])", "[{\"a\":\"\xC0\x80\"}]",
                                 "[{\"a\":\"\xE0\x80\x80\"}]", "[{\"a\":\"\xED\xA0\x80\"}]",
                                 "[{\"a\":\"\xF4\x90\x80\x80\"}]", "[{\"a\":\"\xF5\x80\x80\x80\"}]",
                                 "[{\"a\":\"\x80\"}]", "[{\"a\":\"\xE2\x82\"}]", "[{\"a\":\"\xE2\x82",
                                 // names the page could not assign as the parse makes them, or too many of them
                                 R"([{"a\"b":"x"}])", R"([{"__proto__":"x"}])", many_names};
  for (const std::string& text : refused) {
    bool read = true;
    EXPECT_EQ(string_rows_disagreement(text, &read), "") << text;
    EXPECT_FALSE(read) << text;
  }
}

// The listing's own shape: a value's length counts UTF-16 code units, two for a character beyond
// the basic plane, and the values follow each other in the order written.
TEST(StringRows, TheTableCountsCodeUnitsInTheOrderWritten) {
  const std::string text = R"([{"b":"😀é","a":"x\n"},{"a":""}])";
  StringRows rows;
  ASSERT_TRUE(string_rows_read(text.data(), text.size(), &rows));
  EXPECT_EQ(std::string(rows.values, rows.values_size), "😀éx\n");
  EXPECT_EQ(std::vector<int32_t>(rows.table, rows.table + rows.table_size),
            (std::vector<int32_t>{2, 2, 0, 3, 1, 2, 1, 1, 0}));
  ASSERT_EQ(rows.key_count, 2u);
  EXPECT_EQ(std::string(rows.keys[0], rows.key_sizes[0]), "b");
  EXPECT_EQ(std::string(rows.keys[1], rows.key_sizes[1]), "a");
  string_rows_free(&rows);
}

// Generated lists, written as the core writes JSON, are read as the parse reads them, and the same
// lists with a byte changed are either refused or read as the parse reads them.
TEST(StringRows, GeneratedAndDamagedListsAgreeWithTheParse) {
  std::mt19937 rng(20261230);
  const std::vector<std::string> pieces = {
      "a",    "Z", " ", "\"", "\\",     "/",  "\n",       "\t",  std::string(1, '\0'),
      "\x1f", "é", "✓", "😀",  "\u2028", "中", "12345678", "\x7f"};
  const auto random_text = [&](size_t most) {
    std::string s;
    for (size_t n = rng() % (most + 1); n > 0; --n) s += pieces[rng() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t rows = rng() % 6; rows > 0; --rows) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (size_t members = rng() % 5; members > 0; --members) row[random_text(3)] = random_text(20);
      list.push_back(std::move(row));
    }
    const std::string text = list.dump();
    bool read = false;
    ASSERT_EQ(string_rows_disagreement(text, &read), "") << text;
    // Names that needed an escape ("\"", a control character) make the list refused, the rest read.
    for (int damage = 0; damage < 20 && !text.empty(); ++damage) {
      std::string damaged = text;
      damaged[rng() % damaged.size()] = static_cast<char>(rng() % 256);
      ASSERT_EQ(string_rows_disagreement(damaged), "") << damaged;
    }
  }
}

}  // namespace
}  // namespace lumadrift::shell

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/blake3.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/json_equal.h"
#include "platform/base/text_parts.h"
#include "platform/base/time.h"
#include "platform/base/utf8.h"
#include "platform/base/uuid.h"

namespace lumadrift {
namespace {

// Rows written by several threads into buffers of their own read as one text in the order named;
// parts of different buffers never merge, even where their offsets meet.
TEST(TextPartsTest, PartsOfAdoptedBuffersReadInTheOrderNamed) {
  TextParts text;
  text.append("[");
  const size_t a = text.adopt("a1,a2,");
  const size_t b = text.adopt("b1,");
  text.add(b, 0, 3);
  text.add(a, 3, 3);
  text.add(a, 0, 2);
  text.add(b, 3, 0);
  text.append("]");
  EXPECT_EQ(text.joined(), "[b1,a2,a1]");
  EXPECT_EQ(text.size(), 10u);
  EXPECT_EQ(text.count(), 5u);
  EXPECT_EQ(text.part(1), "b1,");
}

// Borrowed text is read where it lies: a later change of its owner shows, and runs of a borrowed
// buffer merge as those of an adopted one do, never across buffers.
TEST(TextPartsTest, BorrowedBuffersReadWhereTheyLie) {
  std::string rows = "r1,r2,r3,";
  const std::string other = "o1,";
  TextParts text;
  text.append("[");
  const size_t r = text.borrow(rows);
  const size_t o = text.borrow(other);
  const size_t a = text.adopt("a1,");
  text.add(r, 0, 3);
  text.add(r, 3, 3);
  text.add(o, 0, 3);
  text.add(a, 0, 2);
  text.append("]");
  EXPECT_EQ(text.count(), 5u);
  EXPECT_EQ(text.part(1), "r1,r2,");
  EXPECT_EQ(text.joined(), "[r1,r2,o1,a1]");
  rows[0] = 'R';
  EXPECT_EQ(text.joined(), "[R1,r2,o1,a1]");
  EXPECT_EQ(text.size(), 13u);
}

TEST(ErrorTest, ContextChainRenderings) {
  Error e = Error("disk full").context("writing snapshot").context("sync pass failed");
  EXPECT_EQ(e.message(), "sync pass failed");
  EXPECT_STREQ(e.what(), "sync pass failed");
  EXPECT_EQ(e.root_cause(), "disk full");
  EXPECT_EQ(e.chain(), "sync pass failed: writing snapshot: disk full");
  EXPECT_EQ(e.report(), "sync pass failed\n\nCaused by:\n    0: writing snapshot\n    1: disk full");
  EXPECT_EQ(Error("alone").report(), "alone");
}

TEST(ErrorTest, WithContextWrapsStandardExceptions) {
  try {
    with_context("loading", [] { throw std::runtime_error("boom"); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain(), "loading: boom");
  }
}

TEST(UuidTest, V7IsTimeOrderedAndVersioned) {
  const std::string a = uuid_v7();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '7');
  EXPECT_TRUE(a[19] == '8' || a[19] == '9' || a[19] == 'a' || a[19] == 'b');
  EXPECT_TRUE(is_canonical_uuid(a));
}

// Many ids fall in one millisecond; each must still sort after the one made before it, on every
// thread, and no two may be equal.
TEST(UuidTest, V7IdsSortInTheOrderTheyWereMade) {
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(uuid_v7());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& ids : made) {
    for (size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]) << "at " << i;
    for (const auto& id : ids) {
      ASSERT_EQ(id[14], '7');
      ASSERT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
    }
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(UuidTest, V5MatchesKnownVectors) {
  // RFC 9562 DNS namespace vector for "www.example.com".
  const auto dns = *parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(uuid_v5(dns, "www.example.com"), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
}

TEST(UuidTest, CanonicalFormOnly) {
  for (const char* bad : {"", "not-a-uuid", "6ba7b8109dad11d180b400c04fd430c8", "6ba7b810-9dad-11d1-80b4-00c04fd430c",
                          "../../../etc/passwd-0000-0000-000000000", "6ba7b810-9dad-11d1-80b4-00c04fd430cg"}) {
    EXPECT_FALSE(is_canonical_uuid(bad)) << bad;
  }
  EXPECT_TRUE(is_canonical_uuid("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
}

TEST(TimeTest, FormatsWithMinimalFractionAndZeroOffset) {
  using std::chrono::nanoseconds;
  const int64_t base = 1'766'000'000LL * 1'000'000'000LL;  // 2025-12-17T19:33:20
  struct Case {
    int64_t extra_ns;
    const char* text;
  } cases[] = {
      {0, "2025-12-17T19:33:20+00:00"},
      {123'000'000, "2025-12-17T19:33:20.123+00:00"},
      {123'400'000, "2025-12-17T19:33:20.123400+00:00"},
      {1, "2025-12-17T19:33:20.000000001+00:00"},
  };
  for (const auto& c : cases) {
    const SystemTime t{nanoseconds(base + c.extra_ns)};
    EXPECT_EQ(format_rfc3339(t), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), t);
  }
  EXPECT_EQ(parse_rfc3339("2025-12-17T20:33:20+01:00"), SystemTime{nanoseconds(base)});
  EXPECT_EQ(parse_rfc3339("2025-12-17T19:33:20Z"), SystemTime{nanoseconds(base)});
  EXPECT_FALSE(parse_rfc3339("2025-12-17 19:33"));
  EXPECT_FALSE(parse_rfc3339("2025-13-17T19:33:20Z"));
  const std::string now = now_rfc3339();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
}

TEST(EncodingTest, Base64RoundTripAndStrictness) {
  for (const std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    const auto decoded = base64_decode(base64_encode(s));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), s);
  }
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
  for (const char* bad : {"Zm8", "Zm8=\n", "Zm9=", "Z===", "Zm=8", "Zm8=Zm8=", "Zm-_", " Zm8="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
    EXPECT_FALSE(base64_decode_error(bad).empty()) << bad;
  }
}

TEST(EncodingTest, Base64ErrorsNameTheFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm8", "Invalid padding"},
      {"Zm8=\n", "Invalid byte 10, offset 4."},
      {"data:x", "Invalid byte 58, offset 4."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Z===", "Encoded text cannot have a 6-bit remainder."},
      {"Zm8=Zm8=", "Invalid byte 61, offset 3."},
      {"Zm8==", "Invalid padding"},
      {"Zm8A", ""},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(base64_decode_error(text), want) << text;
}

TEST(EncodingTest, Hex) {
  EXPECT_EQ(hex_encode(std::string_view("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(*hex_decode("00FF10"), (std::vector<uint8_t>{0, 255, 16}));
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
}

TEST(JsonTest, ParseReportsPositionAndDuplicates) {
  EXPECT_EQ(parse_json(R"({"b":1,"a":[true,null]})").dump(), R"({"a":[true,null],"b":1})");
  try {
    parse_json("{\n  \"a\": tru\n}");
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find(" at line 2 column"), std::string::npos) << e.message();
  }
  EXPECT_THROW(parse_json(R"({"a":1,"a":2})"), Error);
  EXPECT_NO_THROW(parse_json(R"({"a":{"a":1},"b":{"a":2}})"));
  EXPECT_EQ(to_compact_json(Json::parse(R"({"x": 5.0, "y": [1, "two"]})")), R"({"x":5.0,"y":[1,"two"]})");
}

// Text from outside may nest only so deep: a tree tens of thousands deep overflows the stack of
// whatever walks or prints it later.
TEST(JsonTest, NestingBeyondTheLimitIsRefusedWithItsPosition) {
  const auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_NO_THROW(parse_json(nested(kMaxJsonDepth, '[', ']')));
  try {
    parse_json(nested(kMaxJsonDepth + 1, '[', ']'));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "recursion limit exceeded at line 1 column 129");
  }
  std::string objects;
  for (int i = 0; i < 30000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(30000, '}');
  EXPECT_THROW(parse_json(objects, DuplicateKeys::KeepLast), Error);
  EXPECT_THROW(parse_json(nested(25000, '[', ']')), Error);
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_string = "[\"\\\"" + std::string(500, '[') + "\"]";
  EXPECT_EQ(parse_json(in_string).at(0).get<std::string>().size(), 501u);

  Json deep = Json::array();
  for (size_t i = 0; i < kMaxJsonDepth; ++i) deep = Json::array({std::move(deep)});
  EXPECT_TRUE(json_deeper_than(deep));
  EXPECT_FALSE(json_deeper_than(deep.at(0)));
  EXPECT_FALSE(json_deeper_than(Json("[[[[")));
}

TEST(JsonTest, DuplicateKeysCanKeepTheLastValue) {
  EXPECT_EQ(parse_json(R"({"a":1,"b":{"a":2,"a":3},"a":4})", DuplicateKeys::KeepLast),
            Json::parse(R"({"a":4,"b":{"a":3}})"));
}

TEST(JsonTest, RepeatedKeyWithinOneMember) {
  struct Case {
    const char* text;
    std::optional<std::string> repeated;
  };
  const Case cases[] = {
      {R"({"usage":{"a":1,"b":2,"a":3}})", "a"},
      {R"({"usage":{"d":{"c":1,"c":2}}})", "c"},         // nested object
      {R"({"usage":[{"c":1},{"c":2}]})", std::nullopt},  // two objects, one key each
      {R"({"usage":[{"c":1,"c":2}]})", "c"},
      {R"({"x":{"a":1,"a":2},"usage":{"a":1}})", std::nullopt},  // repeats elsewhere are not asked about
      {R"({"x":{"usage":{"a":1,"a":2}}})", std::nullopt},        // only the top-level member counts
      {R"({"usage":{"a":1},"usage":{"b":1}})", std::nullopt},    // the member itself twice is the caller's
      {R"({"usage":5})", std::nullopt},
      {R"({"usage":{"a":1,"b")", std::nullopt},  // broken off
  };
  for (const Case& c : cases) EXPECT_EQ(repeated_key_within(c.text, "usage"), c.repeated) << c.text;
}

// Official BLAKE3 test vectors: input byte i is i % 251.
std::string vector_input(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST(JsonTest, IntegersFromOutsideReadOnlyWhenTheyFit) {
  struct Case {
    const char* text;
    std::optional<int> as_int;
    std::optional<uint64_t> as_u64;
  };
  const Case cases[] = {
      {"7", 7, 7},
      {"-3", -3, std::nullopt},
      {"12.0", 12, 12},
      {"12.9", 12, 12},
      {"-0.5", 0, 0},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", std::nullopt, 2147483648u},
      {"2147483648.0", std::nullopt, 2147483648u},
      {"-2147483649", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, 18446744073709551615u},
      {"1.6e103", std::nullopt, std::nullopt},
      {"-1e300", std::nullopt, std::nullopt},
      {"18446744073709551616.0", std::nullopt, std::nullopt},
      {"\"7\"", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json value = parse_json(c.text);
    EXPECT_EQ(json_integer<int>(value), c.as_int) << c.text;
    EXPECT_EQ(json_integer<uint64_t>(value), c.as_u64) << c.text;
  }
  const Json object = parse_json(R"({"index": 1.6e103, "count": 4})");
  EXPECT_EQ(integer_member<int>(object, "index", -1), -1);
  EXPECT_EQ(integer_member<int>(object, "count", -1), 4);
  EXPECT_EQ(integer_member<int>(object, "missing", -1), -1);
  EXPECT_EQ(integer_member<int>(parse_json("[1]"), "index", -1), -1);
}

TEST(JsonTest, StrictEqualityKeepsIntegersAndFloatsApart) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.5", "1.5", true},
      {"18446744073709551615", "18446744073709551615", true},
      {"-1", "18446744073709551615", false},
      {"[1, {\"k\": 2.0}]", "[1, {\"k\": 2.0}]", true},
      {"[1, {\"k\": 2}]", "[1, {\"k\": 2.0}]", false},
      {"{\"a\": 1}", "{\"a\": 1, \"b\": 2}", false},
      {"\"1\"", "1", false},
      {"null", "null", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_equal_strict(Json::parse(c.a), Json::parse(c.b)), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(Blake3Test, OfficialVectors) {
  struct Case {
    size_t len;
    const char* hash;
  } cases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
  };
  for (const auto& c : cases) EXPECT_EQ(blake3_hex(vector_input(c.len)), c.hash) << c.len;
}

TEST(Blake3Test, AgreesWithB3sumAndIncrementalForm) {
  const std::string data = vector_input(3 * 1024 * 1024 + 17);
  Blake3Hasher h;
  for (size_t off = 0; off < data.size(); off += 65536) h.update(std::string_view(data).substr(off, 65536));
  EXPECT_EQ(h.finalize_hex(), blake3_hex(data));

  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum is not installed";
  char path[] = "/tmp/lumadrift-b3-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("b3sum --no-names " + std::string(path)).c_str(), "r"), pclose);
  char buf[128] = {};
  ASSERT_TRUE(fgets(buf, sizeof buf, pipe.get()));
  std::remove(path);
  EXPECT_EQ(std::string(buf, 64), blake3_hex(data));
}

}  // namespace
}  // namespace lumadrift

TEST(Utf8Test, EncodesEveryLengthAndReplacesBrokenBytes) {
  std::string out;
  for (char32_t cp : {U'a', U'\u00e9', U'\u4e00', U'\U0001F600'}) lumadrift::append_utf8(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80");
  EXPECT_EQ(lumadrift::utf8_or_replacement(out), out);
  // A lone continuation byte, a cut sequence at the end, and a lead byte followed by ASCII.
  EXPECT_EQ(lumadrift::utf8_or_replacement("a\x80"
                                           "b\xE4\xB8"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lumadrift::utf8_or_replacement("\xC3"
                                           "A"),
            "\xEF\xBF\xBD"
            "A");
}

// Sequences that look like UTF-8 but are not well-formed: each byte becomes one U+FFFD, so the text
// that comes out is valid UTF-8 whatever came in.
TEST(Utf8Test, ReplacesOverlongSurrogateAndOutOfRangeSequences) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"\xC0\x80", r + r},                       // overlong NUL
      {"\xC1\xBF", r + r},                       // overlong two-byte form
      {"\xE0\x80\xAF", r + r + r},               // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},               // a surrogate
      {"\xF0\x8F\xBF\xBF", r + r + r + r},       // overlong four-byte form
      {"\xF4\x90\x80\x80", r + r + r + r},       // past U+10FFFF
      {"\xF6\x8B\x9A\x87", r + r + r + r},       // a lead byte no sequence has
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, just below the surrogates
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lumadrift::utf8_or_replacement(in), out) << in;
    // Validation agrees with the replacement: the first byte it replaces is the first invalid one.
    EXPECT_EQ(lumadrift::utf8::first_invalid("ok" + in), in == out ? std::string::npos : 2) << in;
  }
}

// Every code point's one well-formed encoding is white space exactly when the code point is.
TEST(Utf8Test, WhiteSpaceIsTheWellFormedEncodingOfTheWhiteSpaceCodePoints) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text;
    lumadrift::append_utf8(text, cp);
    ASSERT_EQ(lumadrift::utf8::white_space_at(text), lumadrift::utf8::is_white_space(cp) ? text.size() : 0)
        << static_cast<uint32_t>(cp);
  }
}

// Trimming takes only well-formed white space: a broken or overlong sequence that a lenient decoder
// reads as a space stays, and so does everything after it.
TEST(Utf8Test, TrimsWellFormedWhiteSpaceAtTheEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t a b \r\n", "a b"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85", "x"},  // U+00A0, U+3000 / U+2028, U+0085
      {"\xE2\x80\x8B x", "\xE2\x80\x8B x"},                // U+200B is no White_Space
      {"\xC2 x", "\xC2 x"},                                // a lead byte and a space: no U+00A0
      {"\xC0\xA0x", "\xC0\xA0x"},                          // an overlong space
      {"x\xE2\x80", "x\xE2\x80"},                          // a sequence cut short
      {"\x80 ", "\x80"},
      {"", ""},
      {" \xE3\x80\x80 ", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lumadrift::utf8::trim_white_space(in), out) << in;
  }
  EXPECT_EQ(lumadrift::utf8::trim_white_space_start(" \xC2\xA0x "), "x ");
  EXPECT_EQ(lumadrift::utf8::trim_white_space_end(" x\xC2\xA0 "), " x");
}

#include "platform/shell/bridge/web_extension/string_rows.h"

#include <stdlib.h>
#include <string.h>

// The page's strings are at most this many code units long; a list of more is the parse's to refuse.
#define MOST_UNITS INT32_MAX

typedef struct {
  const unsigned char* at;
  const unsigned char* end;
  char* out;       // where the next value's text goes in `rows->values`
  uint64_t units;  // code units of all values so far
  StringRows* rows;
  size_t table_capacity;
} Reader;

static bool push(Reader* r, int64_t entry) {
  StringRows* rows = r->rows;
  if (entry < 0 || entry > INT32_MAX) return false;
  if (rows->table_size == r->table_capacity) {
    const size_t capacity = r->table_capacity ? r->table_capacity * 2 : 4096;
    int32_t* table = realloc(rows->table, capacity * sizeof *table);
    if (!table) return false;
    rows->table = table;
    r->table_capacity = capacity;
  }
  rows->table[rows->table_size++] = (int32_t)entry;
  return true;
}

static bool take(Reader* r, unsigned char c) {
  if (r->at == r->end || *r->at != c) return false;
  ++r->at;
  return true;
}

#define ONES 0x0101010101010101ULL
#define HIGHS 0x8080808080808080ULL

// The high bit of each byte of `x` that a string's plain run stops at: a quote, a backslash, a
// control character or a byte of a multi-byte character. Only the first flagged byte is exact (a
// borrow runs on from it), and only the first is read.
static inline uint64_t stops(uint64_t x) {
  const uint64_t quote = x ^ (ONES * '"'), backslash = x ^ (ONES * '\\');
  return (((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash) | ((x - ONES * 0x20) & ~x) | x) & HIGHS;
}

static inline bool stops_at(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// Moves `p` to the first byte of [p, end) that stops a plain run, or to `end`.
static const unsigned char* plain_run(const unsigned char* p, const unsigned char* end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; end - p >= 8; p += 8) {
    uint64_t x;
    memcpy(&x, p, 8);
    const uint64_t flagged = stops(x);
    if (flagged) return p + __builtin_ctzll(flagged) / 8;
  }
#endif
  while (p < end && !stops_at(*p)) ++p;
  return p;
}

// The length of the well-formed UTF-8 character at [p, end) (2 to 4 bytes; 0 when it is not one:
// overlong, a surrogate, beyond U+10FFFF or cut short).
static size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const size_t left = (size_t)(end - p);
  const unsigned char c = p[0];
#define CONT(i) (left > (i) && (p[i] & 0xC0) == 0x80)
  if (c >= 0xC2 && c <= 0xDF) return CONT(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!CONT(1) || !CONT(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // a surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!CONT(1) || !CONT(2) || !CONT(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
#undef CONT
  return 0;
}

static int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a \u escape whose backslash is at `p`.
static bool hex_escape(const unsigned char* p, const unsigned char* end, uint32_t* unit) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
  uint32_t value = 0;
  for (int i = 2; i < 6; ++i) {
    const int digit = hex_digit(p[i]);
    if (digit < 0) return false;
    value = value << 4 | (uint32_t)digit;
  }
  *unit = value;
  return true;
}

static char* put_utf8(char* out, uint32_t c) {
  if (c < 0x80) {
    *out++ = (char)c;
  } else if (c < 0x800) {
    *out++ = (char)(0xC0 | c >> 6);
    *out++ = (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = (char)(0xE0 | c >> 12);
    *out++ = (char)(0x80 | (c >> 6 & 0x3F));
    *out++ = (char)(0x80 | (c & 0x3F));
  } else {
    *out++ = (char)(0xF0 | c >> 18);
    *out++ = (char)(0x80 | (c >> 12 & 0x3F));
    *out++ = (char)(0x80 | (c >> 6 & 0x3F));
    *out++ = (char)(0x80 | (c & 0x3F));
  }
  return out;
}

// The escape whose backslash is at r->at, written unescaped; its code units added to `units`.
static bool escape(Reader* r, uint64_t* units) {
  const unsigned char* p = r->at;
  if (r->end - p < 2) return false;
  char plain = 0;
  switch (p[1]) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      uint32_t c = 0;
      if (!hex_escape(p, r->end, &c)) return false;
      p += 6;
      if (c >= 0xDC00 && c <= 0xDFFF) return false;  // a low surrogate alone
      if (c >= 0xD800 && c <= 0xDBFF) {
        uint32_t low = 0;
        if (!hex_escape(p, r->end, &low) || low < 0xDC00 || low > 0xDFFF) return false;
        p += 6;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      }
      // Never longer than the escape it replaces: the values fit in a buffer the size of the text.
      r->out = put_utf8(r->out, c);
      *units += c >= 0x10000 ? 2 : 1;
      r->at = p;
      return true;
    }
    default: return false;
  }
  *r->out++ = plain;
  *units += 1;
  r->at = p + 2;
  return true;
}

// A string from just after its opening quote to just after its closing one, written unescaped to
// r->out; `units` gets its length in UTF-16 code units.
static bool value(Reader* r, uint64_t* units) {
  *units = 0;
  for (;;) {
    const unsigned char* run = r->at;
    r->at = plain_run(run, r->end);
    const size_t plain = (size_t)(r->at - run);
    memcpy(r->out, run, plain);
    r->out += plain;
    *units += plain;
    if (r->at == r->end) return false;
    const unsigned char c = *r->at;
    if (c == '"') {
      ++r->at;
      return true;
    }
    if (c == '\\') {
      if (!escape(r, units)) return false;
    } else if (c < 0x20) {
      return false;
    } else {
      const size_t length = utf8_length(r->at, r->end);
      if (length == 0) return false;
      memcpy(r->out, r->at, length);
      r->out += length;
      r->at += length;
      *units += length == 4 ? 2 : 1;
    }
  }
}

// A member name from just after its opening quote to just after its closing one: its number in
// the keys, the one at the same place in the row before tried first.
static bool key(Reader* r, int64_t expected, int64_t* number) {
  const unsigned char* begin = r->at;
  for (;;) {
    r->at = plain_run(r->at, r->end);
    if (r->at == r->end) return false;
    const unsigned char c = *r->at;
    if (c == '"') break;
    if (c == '\\' || c < 0x20) return false;  // names are written plain
    const size_t length = utf8_length(r->at, r->end);
    if (length == 0) return false;
    r->at += length;
  }
  const size_t size = (size_t)(r->at - begin);
  ++r->at;
  StringRows* rows = r->rows;
  const char* name = (const char*)begin;
  if (expected >= 0 && rows->key_sizes[expected] == size && memcmp(rows->keys[expected], name, size) == 0) {
    *number = expected;
    return true;
  }
  for (size_t i = 0; i < rows->key_count; ++i) {
    if (rows->key_sizes[i] == size && memcmp(rows->keys[i], name, size) == 0) {
      *number = (int64_t)i;
      return true;
    }
  }
  // An assignment to "__proto__" would set the row's prototype, where the parse makes a member.
  if (rows->key_count == STRING_ROWS_MOST_KEYS || (size == 9 && memcmp(name, "__proto__", 9) == 0)) return false;
  rows->keys[rows->key_count] = name;
  rows->key_sizes[rows->key_count] = size;
  *number = (int64_t)rows->key_count++;
  return true;
}

static bool read_rows(Reader* r) {
  if (!take(r, '[') || !push(r, 0)) return false;
  int32_t count = 0;
  // The names of the row before, by place: rows of a list mostly have the same ones.
  int64_t before[STRING_ROWS_MOST_KEYS];
  size_t before_count = 0;
  if (!take(r, ']')) {
    do {
      if (count == INT32_MAX || !take(r, '{')) return false;
      const size_t members_at = r->rows->table_size;
      if (!push(r, 0)) return false;
      size_t members = 0;
      if (!take(r, '}')) {
        do {
          int64_t number = 0;
          uint64_t units = 0;
          if (!take(r, '"') || !key(r, members < before_count ? before[members] : -1, &number)) return false;
          if (!take(r, ':') || !take(r, '"') || !value(r, &units)) return false;
          r->units += units;
          if (r->units > MOST_UNITS || !push(r, number) || !push(r, (int64_t)units)) return false;
          if (members < STRING_ROWS_MOST_KEYS) before[members] = number;
          ++members;
        } while (take(r, ','));
        if (!take(r, '}')) return false;
      }
      if (members > INT32_MAX) return false;
      r->rows->table[members_at] = (int32_t)members;
      before_count = members < STRING_ROWS_MOST_KEYS ? members : STRING_ROWS_MOST_KEYS;
      ++count;
    } while (take(r, ','));
    if (!take(r, ']')) return false;
  }
  r->rows->table[0] = count;
  return r->at == r->end;
}

bool string_rows_read(const char* text, size_t size, StringRows* rows) {
  memset(rows, 0, sizeof *rows);
  // Unescaping never lengthens a value, so the values fit in the text's size.
  rows->values = malloc(size ? size : 1);
  if (!rows->values) return false;
  Reader r = {(const unsigned char*)text, (const unsigned char*)text + size, rows->values, 0, rows, 0};
  if (!read_rows(&r)) {
    string_rows_free(rows);
    return false;
  }
  rows->values_size = (size_t)(r.out - rows->values);
  return true;
}

void string_rows_free(StringRows* rows) {
  free(rows->values);
  free(rows->table);
  memset(rows, 0, sizeof *rows);
}

#pragma once
// The answer receiver's reader of long lists of flat rows: the JSON text of an array of objects whose
// members are all strings, as a listing of conversations is. The page then builds each row from parts
// of one text instead of the engine's parse making every value a string of its own: every value,
// unescaped, one after another in one text, and a table of which member takes how much of it. The
// engine keeps a part of a string as a view of it, so the page copies none of the values, and the
// rows of 50,000 conversations are made several times faster than by the parse (whose fresh strings
// are most of its cost). Any other text is left to the parse.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Distinct member names a list may have; a list with more is parsed whole.
#define STRING_ROWS_MOST_KEYS 64

typedef struct {
  // The values' text: every member's value, unescaped, in the order written (UTF-8).
  char* values;
  size_t values_size;
  // The row count, then for each row its member count and, for each member, the number of its name
  // in `keys` and the length of its value in UTF-16 code units (the page's string measure).
  int32_t* table;
  size_t table_size;
  // Each distinct member name as written, in the order first met: parts of the text read.
  const char* keys[STRING_ROWS_MOST_KEYS];
  size_t key_sizes[STRING_ROWS_MOST_KEYS];
  size_t key_count;
} StringRows;

// Reads the `size` bytes of `text`: true when they are exactly such an array (compact JSON: no white
// space outside strings, as the core writes it), with `rows` filled, to be freed with
// string_rows_free; false for any other text, leaving nothing to free. A text is refused too where
// building the rows by assignment would not give what the parse gives: a member named "__proto__",
// or a lone surrogate escape, which UTF-8 cannot hold.
bool string_rows_read(const char* text, size_t size, StringRows* rows);
void string_rows_free(StringRows* rows);

#ifdef __cplusplus
}
#endif

#pragma once
// The page tree of a loaded PDF, walked once without recursion before anything else walks it.
// The PDF libraries walk the tree recursively (a tree thousands of levels deep overflows the stack
// of the thread reading it) and build a page object for every reference, so a small file that
// lists one page a million times, or whose tree leads back into itself, costs gigabytes. Such a
// tree is refused here, from its references alone, before any page is built.

#include <cstdint>

class QPDF;

namespace lumadrift::agent::pdf {

// Far deeper than any writer makes (a balanced tree of ten thousand pages is a handful of levels).
inline constexpr uint64_t kMaxPageTreeDepth = 256;

// The number of pages of `pdf`'s page tree; throws Error with the reason when the tree is nested
// deeper than kMaxPageTreeDepth, names a node twice (a repeat or a loop) or has more than kMaxPages
// pages. Entries that are not dictionaries are skipped, as the libraries skip them.
uint64_t checked_page_count(QPDF& pdf);

}  // namespace lumadrift::agent::pdf

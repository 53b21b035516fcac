#include "agent-core/src/documents/pdf_page_tree.h"

// qpdf's handles are std::shared_ptr throughout; its old PointerHolder type is not used.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/documents/pdf_text.h"
#include "platform/base/error.h"

namespace lumadrift::agent::pdf {

uint64_t checked_page_count(QPDF& pdf) {
  uint64_t pages = 0;
  try {
    std::set<QPDFObjGen> seen;
    // Nodes still to visit with their depth (the root is 1); kids are pushed last first, so the
    // walk meets pages in document order.
    std::vector<std::pair<QPDFObjectHandle, uint64_t>> pending;
    pending.emplace_back(pdf.getRoot().getKey("/Pages"), 1);
    while (!pending.empty()) {
      auto [node, depth] = std::move(pending.back());
      pending.pop_back();
      if (!node.isDictionary()) continue;
      if (node.isIndirect() && !seen.insert(node.getObjGen()).second) {
        throw Error(fmt::format("PDF page tree lists object {} {} R more than once (a repeated page or a loop)",
                                node.getObjectID(), node.getGeneration()));
      }
      QPDFObjectHandle kids = node.getKey("/Kids");
      if (!kids.isArray()) {
        if (++pages > kMaxPages) throw Error(fmt::format("PDF has more than {} pages", kMaxPages));
        continue;
      }
      if (depth >= kMaxPageTreeDepth) {
        throw Error(fmt::format("PDF page tree is nested more than {} levels deep", kMaxPageTreeDepth));
      }
      for (int i = kids.getArrayNItems(); i-- > 0;) pending.emplace_back(kids.getArrayItem(i), depth + 1);
    }
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  return pages;
}

}  // namespace lumadrift::agent::pdf

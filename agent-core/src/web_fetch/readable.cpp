#include "agent-core/src/web_fetch/readable.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent-core/src/web_fetch/html_to_markdown.h"
#include "platform/base/ascii.h"

namespace lumadrift::agent::web {
namespace {

// Text long enough to count as content rather than a label.
constexpr size_t kMinParagraph = 25;
// A marked or scored element with less text than this loses to the whole body.
constexpr size_t kMinMainText = 140;

bool mentions_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// Class and id hints: +25 for words of content, -25 for words of page furniture.
double class_weight(const HtmlNode* n) {
  std::string names;
  if (auto c = attribute(n, "class")) names += ascii_lower(*c) + " ";
  if (auto id = attribute(n, "id")) names += ascii_lower(*id);
  if (names.empty()) return 0;
  double weight = 0;
  if (mentions_any(names, {"comment", "footer", "sidebar", "menu", "nav", "share", "social", "related", "banner",
                           "cookie", "breadcrumb", "advert", "promo", "popup", "widget"}))
    weight -= 25;
  if (mentions_any(names, {"article", "content", "entry", "main", "post", "text", "story", "body", "blog"}))
    weight += 25;
  return weight;
}

struct Stats {
  size_t text = 0;   // characters of text, runs of blanks counted once
  size_t links = 0;  // of which inside links
  size_t commas = 0;
};

// The statistics of the elements measure() keeps, looked up by node in an open-addressed table: a
// large page has a hundred thousand elements, and a node-based map of all of them spent more time
// allocating than the walk spent measuring.
class StatsMap {
 public:
  void add(const HtmlNode* node, const Stats& stats) { entries_.emplace_back(node, stats); }

  // Builds the look-up table once every element is added.
  void index() {
    size_t size = 16;
    shift_ = 60;
    while (size < entries_.size() * 2) {
      size *= 2;
      --shift_;
    }
    mask_ = size - 1;
    slots_.assign(size, kEmpty);
    for (size_t i = 0; i < entries_.size(); ++i) {
      size_t at = slot_of(entries_[i].first);
      while (slots_[at] != kEmpty) at = (at + 1) & mask_;
      slots_[at] = i;
    }
  }

  // Zero for elements the walk did not keep (nor measured: too deep, or inside scripts and styles).
  Stats operator[](const HtmlNode* node) const {
    if (slots_.empty()) return {};
    for (size_t at = slot_of(node); slots_[at] != kEmpty; at = (at + 1) & mask_) {
      if (entries_[slots_[at]].first == node) return entries_[slots_[at]].second;
    }
    return {};
  }

 private:
  static constexpr size_t kEmpty = static_cast<size_t>(-1);

  size_t slot_of(const HtmlNode* node) const {
    return static_cast<size_t>(
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node)) * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  std::vector<std::pair<const HtmlNode*, Stats>> entries_;
  std::vector<size_t> slots_;
  size_t mask_ = 0;
  int shift_ = 60;
};

bool is_paragraph_like(const HtmlNode* n) {
  switch (n->tag) {
    case HtmlTag::P:
    case HtmlTag::Pre:
    case HtmlTag::Blockquote:
    case HtmlTag::Td: return true;
    default: return false;
  }
}

// What measure() tells the element above about the one it measured.
enum Marks : unsigned { kParagraph = 1, kHoldsParagraph = 2 };

// Text statistics of the elements the scoring looks up, gathered in one walk (script and style
// excluded): paragraph-like elements, their parents and grandparents, and elements that mark the
// main content.
Stats measure(const HtmlNode* n, int depth, bool in_link, StatsMap& map, unsigned& marks) {
  marks = 0;
  Stats s;
  if (depth > kMaxHtmlDepth) return s;
  if (is_text(n)) {
    bool blank = true;
    for (char c : node_text(n)) {
      const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
      if (!space || !blank) ++s.text;
      if (c == ',') ++s.commas;
      blank = space;
    }
    if (in_link) s.links = s.text;
    return s;
  }
  if (!is_element(n)) return s;
  const HtmlTag tag = n->tag;
  if (tag == HtmlTag::Script || tag == HtmlTag::Style || tag == HtmlTag::Noscript || tag == HtmlTag::Template) return s;
  const bool link = in_link || tag == HtmlTag::A;
  unsigned below = 0;
  for (const HtmlNode* c : children(n)) {
    unsigned child_marks = 0;
    const Stats k = measure(c, depth + 1, link, map, child_marks);
    below |= child_marks;
    s.text += k.text;
    s.links += k.links;
    s.commas += k.commas;
  }
  if (is_paragraph_like(n)) marks |= kParagraph;
  if (below & kParagraph) marks |= kHoldsParagraph;
  if (marks != 0 || below != 0 || tag == HtmlTag::Article || tag == HtmlTag::Main || attribute(n, "role"))
    map.add(n, s);
  return s;
}

const HtmlNode* marked_main(const HtmlDocument& doc, const StatsMap& stats) {
  const auto text_of = [&](const HtmlNode* n) { return stats[n].text; };
  for (const auto& pred :
       {std::function<bool(const HtmlNode*)>([](const HtmlNode* e) { return e->tag == HtmlTag::Article; }),
        std::function<bool(const HtmlNode*)>([](const HtmlNode* e) {
          return e->tag == HtmlTag::Main || ascii_lower(attribute(e, "role").value_or("")) == "main";
        })}) {
    const auto found = find_all(doc.body(), pred, false);
    // Several articles are a list of teasers, not one article.
    if (found.size() == 1 && text_of(found.front()) >= kMinMainText) return found.front();
  }
  return nullptr;
}

}  // namespace

const HtmlNode* main_content(const HtmlDocument& doc) {
  StatsMap stats;
  unsigned marks = 0;
  const Stats whole = measure(doc.body(), 0, false, stats, marks);
  stats.index();
  if (const HtmlNode* marked = marked_main(doc, stats)) return marked;

  std::unordered_map<const HtmlNode*, double> scores;
  for (const HtmlNode* p : find_all(doc.body(), is_paragraph_like, false)) {
    const Stats s = stats[p];
    if (s.text < kMinParagraph) continue;
    const double score = 1.0 + static_cast<double>(s.commas) + std::min(static_cast<double>(s.text) / 100.0, 3.0);
    const HtmlNode* parent = p->parent;
    if (!is_element(parent)) continue;
    scores[parent] += score;
    if (is_element(parent->parent)) scores[parent->parent] += score / 2;
  }
  const HtmlNode* best = nullptr;
  double best_score = 0;
  for (const auto& [node, raw] : scores) {
    const Stats s = stats[node];
    if (s.text == 0) continue;
    const double link_density = static_cast<double>(s.links) / static_cast<double>(s.text);
    const double score = (raw + class_weight(node)) * (1.0 - std::min(link_density, 1.0));
    if (best == nullptr || score > best_score) {
      best = node;
      best_score = score;
    }
  }
  if (best == nullptr || best_score <= 0 || stats[best].text < kMinMainText) return doc.body();
  // A page whose text stands in many blocks of their own (a glossary of <dl> lists, a page of
  // sections) has no one block that holds most of it: the best of them would keep a fraction of the
  // page, so the whole body is read. Link text is left out of both sides, as menus are mostly links.
  const auto plain = [](const Stats& s) { return s.text - std::min(s.links, s.text); };
  if (2 * plain(stats[best]) < plain(whole)) return doc.body();
  return best;
}

ReadablePage readable_page(std::string_view html, std::string_view url) {
  HtmlDocument doc(html);
  ReadablePage page;
  page.title = doc.title();
  if (page.title.empty()) page.title = doc.meta("og:title").value_or("");
  page.description = doc.meta("description");
  if (!page.description) page.description = doc.meta("og:description");
  page.markdown = node_to_markdown(main_content(doc), MarkdownOptions{.base_url = std::string(url)});
  return page;
}

}  // namespace lumadrift::agent::web

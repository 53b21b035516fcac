#include "agent-core/src/web_fetch/readable.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include <gumbo.h>

#include "agent-core/src/web_fetch/html_to_markdown.h"

namespace lumadrift::agent::web {
namespace {

// Text long enough to count as content rather than a label.
constexpr size_t kMinParagraph = 25;
// A marked or scored element with less text than this loses to the whole body.
constexpr size_t kMinMainText = 140;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool mentions_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// Class and id hints: +25 for words of content, -25 for words of page furniture.
double class_weight(const HtmlNode* n) {
  std::string names;
  if (auto c = attribute(n, "class")) names += lower(*c) + " ";
  if (auto id = attribute(n, "id")) names += lower(*id);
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
using StatsMap = std::unordered_map<const HtmlNode*, Stats>;

// Text statistics of every element, gathered in one walk (script and style excluded).
Stats measure(const HtmlNode* n, int depth, bool in_link, StatsMap& map) {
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
  const GumboTag tag = n->v.element.tag;
  if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT || tag == GUMBO_TAG_TEMPLATE)
    return s;
  const bool link = in_link || tag == GUMBO_TAG_A;
  for (const HtmlNode* c : children(n)) {
    const Stats k = measure(c, depth + 1, link, map);
    s.text += k.text;
    s.links += k.links;
    s.commas += k.commas;
  }
  map[n] = s;
  return s;
}

bool is_paragraph_like(const HtmlNode* n) {
  switch (n->v.element.tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_TD: return true;
    default: return false;
  }
}

const HtmlNode* marked_main(const HtmlDocument& doc, const StatsMap& stats) {
  const auto text_of = [&](const HtmlNode* n) {
    auto it = stats.find(n);
    return it == stats.end() ? size_t{0} : it->second.text;
  };
  for (auto pred :
       {std::function<bool(const HtmlNode*)>([](const HtmlNode* e) { return e->v.element.tag == GUMBO_TAG_ARTICLE; }),
        std::function<bool(const HtmlNode*)>([](const HtmlNode* e) {
          return e->v.element.tag == GUMBO_TAG_MAIN || lower(attribute(e, "role").value_or("")) == "main";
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
  measure(doc.body(), 0, false, stats);
  if (const HtmlNode* marked = marked_main(doc, stats)) return marked;

  std::unordered_map<const HtmlNode*, double> scores;
  for (const HtmlNode* p : find_all(doc.body(), is_paragraph_like, false)) {
    const Stats& s = stats[p];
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
    const Stats& s = stats[node];
    if (s.text == 0) continue;
    const double link_density = static_cast<double>(s.links) / static_cast<double>(s.text);
    const double score = (raw + class_weight(node)) * (1.0 - std::min(link_density, 1.0));
    if (best == nullptr || score > best_score) {
      best = node;
      best_score = score;
    }
  }
  if (best == nullptr || best_score <= 0 || stats[best].text < kMinMainText) return doc.body();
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

#include <random>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "agent-core/src/web_fetch/html_document.h"
#include "agent-core/src/web_fetch/html_to_markdown.h"
#include "agent-core/src/web_fetch/readable.h"

namespace lumadrift::agent::web {
namespace {

// A blog post the way sites serve them: a site header with navigation, a sidebar, a cookie banner,
// a footer, and the article in a div whose only mark is its class.
constexpr const char* kBlogPage = R"(<!doctype html>
<html><head><title>Parsing  logs
 quickly</title><meta name="description" content="How we parse logs.">
<script>window.tracking = "<p>not text</p>";</script><style>p{color:red}</style></head>
<body>
<header class="site-header"><a href="/">Home</a> <nav><ul><li><a href="/blog">Blog</a></li><li><a href="/about">About</a></li></ul></nav></header>
<div class="cookie-banner" role="banner">We use cookies. <button>OK</button></div>
<div class="layout">
 <div class="sidebar"><h3>Popular</h3><ul><li><a href="/a">Post A</a></li><li><a href="/b">Post B</a></li></ul></div>
 <div class="post-content">
  <h1>Parsing logs quickly</h1>
  <p>Logs arrive in bursts, and a parser that allocates per line falls behind. This post shows the
     <strong>three changes</strong> that made ours <em>ten times</em> faster, with <a href="../bench/run.html">the benchmark</a>.</p>
  <h2>The loop</h2>
  <pre><code class="language-cpp">for (auto&amp; line : lines) {
  parse(line);
}</code></pre>
  <p>Inline <code>parse()</code> keeps the hot path short, which matters more than anything else here.</p>
  <ol>
   <li>Reuse buffers
     <ul><li>one per thread</li><li>cleared, never freed</li></ul>
   </li>
   <li><p>Skip the regex</p></li>
  </ol>
  <table>
   <thead><tr><th>Version</th><th>Lines/s</th></tr></thead>
   <tbody><tr><td>old</td><td>1,000</td></tr><tr><td>new | fast</td><td>10,000</td></tr></tbody>
  </table>
  <blockquote><p>Measure first.</p><p>Then measure again.</p></blockquote>
  <p style="display:none">hidden text</p>
  <img src="/img/chart.png" alt="chart"><img src="data:image/png;base64,AAAA" alt="inline">
 </div>
</div>
<footer><p>Copyright 2026, all rights reserved, no exceptions, truly none at all.</p></footer>
</body></html>)";

TEST(ReadablePageTest, KeepsTheArticleAndDropsThePageFurniture) {
  const ReadablePage page = readable_page(kBlogPage, "https://example.com/posts/logs.html");
  EXPECT_EQ(page.title, "Parsing logs quickly");
  EXPECT_EQ(page.description, "How we parse logs.");
  const std::string& md = page.markdown;
  for (const char* absent : {"Blog", "About", "cookies", "Popular", "Post A", "Copyright", "tracking", "color:red",
                             "hidden text", "base64"}) {
    EXPECT_EQ(md.find(absent), std::string::npos) << absent << "\n" << md;
  }
  const std::string expected = R"(# Parsing logs quickly

Logs arrive in bursts, and a parser that allocates per line falls behind. This post shows the **three changes** that made ours *ten times* faster, with [the benchmark](https://example.com/bench/run.html).

## The loop

```cpp
for (auto& line : lines) {
  parse(line);
}
```

Inline `parse()` keeps the hot path short, which matters more than anything else here.

1. Reuse buffers
   - one per thread
   - cleared, never freed
2. Skip the regex

| Version | Lines/s |
| --- | --- |
| old | 1,000 |
| new \| fast | 10,000 |

> Measure first.
>
> Then measure again.

![chart](https://example.com/img/chart.png))";
  EXPECT_EQ(md, expected);
}

TEST(ReadablePageTest, PrefersASingleMarkedArticleAndFallsBackToTheBody) {
  const std::string words(200, 'w');
  // One <article>: it is the content even though the page holds other text.
  const ReadablePage marked =
      readable_page("<body><div>menu text that is long enough to be a paragraph, really</div><article><p>" + words +
                        "</p></article></body>",
                    "");
  EXPECT_EQ(marked.markdown, words);
  // A short page with nothing marked: the whole body.
  const ReadablePage small = readable_page("<body><p>Hello</p><div>world</div></body>", "");
  EXPECT_EQ(small.markdown, "Hello\n\nworld");
}

// A glossary of <dl> lists beside a short introduction: no single block holds most of the page's
// text, so the whole of it is read rather than the introduction alone.
TEST(ReadablePageTest, APageOfManyBlocksIsReadWhole) {
  std::string html = "<body><div class='intro'><p>" + std::string(160, 'i') + ", an introduction.</p><p>" +
                     std::string(160, 'j') + ", more of it.</p></div>";
  for (int list = 0; list < 6; ++list) {
    html += "<dl>";
    for (int term = 0; term < 4; ++term) {
      html += "<dt>term" + std::to_string(list) + "x" + std::to_string(term) + "</dt><dd>definition " +
              std::to_string(list) + "x" + std::to_string(term) + " " + std::string(120, 'd') + "</dd>";
    }
    html += "</dl>";
  }
  const std::string md = readable_page(html + "</body>", "").markdown;
  EXPECT_NE(md.find("an introduction"), std::string::npos) << md;
  EXPECT_NE(md.find("definition 0x0"), std::string::npos) << md;
  EXPECT_NE(md.find("definition 5x3"), std::string::npos) << md;
}

TEST(HtmlToMarkdownTest, InlineAndBlockCases) {
  struct Case {
    const char* html;
    const char* markdown;
  };
  for (const Case& c : {
           Case{"<p>a<br>b</p>", "a\nb"},
           Case{"<p>x <b> bold </b> y</p>", "x **bold** y"},
           Case{"<p><a href='javascript:alert(1)'>click</a> <a href='#top'>top</a> <a href='/x'></a></p>", "click top"},
           Case{"<p>use <code>a`b</code></p>", "use `` a`b ``"},
           Case{"<ul><li>a<ul><li>b<ol><li>c</li></ol></li></ul></li><li>d</li></ul>", "- a\n  - b\n    1. c\n- d"},
           Case{"<ol start='3'><li>three</li><li>four</li></ol>", "3. three\n4. four"},
           Case{"<table><tr><td><table><tr><td>x</td><td>y</td></tr></table></td></tr></table>",
                "| x | y |\n| --- | --- |"},
           Case{"<table><tr><td>only</td></tr><tr><td>column</td></tr></table>", "only\n\ncolumn"},
           Case{"<pre>a ``` b</pre>", "~~~~\na ``` b\n~~~~"},
           Case{"<h2>  Title <small>v2</small> </h2><p>t</p>", "## Title v2\n\nt"},
           Case{"<blockquote><ul><li>q</li></ul></blockquote>", "> - q"},
           Case{"<div hidden>h</div><div aria-hidden='true'>h</div><p>s</p>", "s"},
           Case{"<p>tab\tand\n newline</p>", "tab and newline"},
       }) {
    EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.html;
  }
}

TEST(HtmlToMarkdownTest, NestedTablesAreDrawnOnceWithinTheTimeLimit) {
  // Forty tables inside one another, each with a second cell: drawing every level twice would be
  // 2^40 cell renders and run into the limit (a minute here, only as a safety net).
  std::string html;
  for (int i = 0; i < 40; ++i) html += "<table><tr><td>a" + std::to_string(i) + "</td><td>";
  html += "<table><tr><td>x</td><td>y</td></tr></table>";
  for (int i = 0; i < 40; ++i) html += "</td></tr></table>";
  const MarkdownOptions generous{.time_limit = std::chrono::minutes(1)};
  const std::string markdown = html_to_markdown(html, generous);
  EXPECT_EQ(markdown.find("[conversion stopped"), std::string::npos);
  EXPECT_EQ(markdown.rfind("a0\n\na1\n\n", 0), 0u) << markdown.substr(0, 200);
  EXPECT_NE(markdown.find("a39\n\n| x | y |\n| --- | --- |"), std::string::npos) << markdown;

  // Once the time is spent nothing more is read, and the reader is told.
  const std::string stopped = html_to_markdown("<p>one</p><p>two</p>", MarkdownOptions{.time_limit = {}});
  EXPECT_EQ(stopped, "[conversion stopped: the page took too long to convert]");
}

TEST(HtmlToMarkdownTest, ASparseTableIsNotPaddedIntoAGridOfItsWholeArea) {
  // One row of 100,000 cells and 100,000 rows of one: as a grid that is ten billion cells of
  // padding, for a page of a few megabytes.
  std::string html = "<table><tr>";
  for (int i = 0; i < 100'000; ++i) html += "<td>w</td>";
  html += "</tr>";
  for (int i = 0; i < 100'000; ++i) html += "<tr><td>r</td></tr>";
  html += "</table>";
  const std::string markdown = html_to_markdown(html, MarkdownOptions{.time_limit = std::chrono::minutes(1)});
  EXPECT_EQ(markdown.find("[conversion stopped"), std::string::npos);
  EXPECT_LT(markdown.size(), 2 * html.size());
  // Read as blocks, as a layout table is.
  EXPECT_EQ(markdown.rfind("w\n\nw\n\n", 0), 0u) << markdown.substr(0, 100);
  EXPECT_EQ(markdown.substr(markdown.size() - 4), "r\n\nr");

  // Rows shorter than the widest are still padded where the grid stays near the cells it holds.
  EXPECT_EQ(html_to_markdown("<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td></tr></table>"),
            "| a | b | c |\n| --- | --- | --- |\n| d |  |  |");
}

TEST(HtmlToMarkdownTest, ResolvesLinksAgainstThePage) {
  EXPECT_EQ(html_to_markdown("<a href='b/c?d=1'>x</a> <a href='//cdn.example.org/i'>y</a>",
                             MarkdownOptions{.base_url = "https://example.com/a/index.html"}),
            "[x](https://example.com/a/b/c?d=1) [y](https://cdn.example.org/i)");
  EXPECT_EQ(resolve_url("not a url", "rel"), "rel");
}

// The address library's own answer for a link, as every link was resolved before plain paths took
// the quick way.
std::string resolved_by_library(const std::string& base, const std::string& href) {
  std::string out = href;
  CURLU* url = curl_url();
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, href.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) out = full;
    curl_free(full);
  }
  curl_url_cleanup(url);
  return out;
}

// Links made of the characters of plain paths and a few that are not, with dot segments and
// doubled slashes among them, resolve as the library resolves them against bases of every kind.
TEST(HtmlToMarkdownTest, LinksResolveAsTheAddressLibraryResolvesThem) {
  const std::string bases[] = {
      "https://example.com/docs/",
      "https://example.com/docs/index.html?q=1#top",
      "https://EXAMPLE.com:443/a/./b/../c/page",
      "http://user@example.com:8080",
      "https://example.com",
      "https://example.com/~user/x.y/",
      "https://example.com/a%20b/c",
  };
  const std::string alphabet = "aZ0-._~////..?#%: ";
  std::mt19937 pick(7);
  for (const std::string& base : bases) {
    std::vector<std::string> hrefs = {"/", "a", "/a", "a/", "./a", "../a", "a/..", "//x/y", "/a//b", "...", "/~u"};
    for (int i = 0; i < 3000; ++i) {
      std::string href(1 + pick() % 8, ' ');
      for (char& c : href) c = alphabet[pick() % alphabet.size()];
      hrefs.push_back(href);
    }
    for (const std::string& href : hrefs) {
      EXPECT_EQ(resolve_url(base, href), resolved_by_library(base, href)) << base << " + " << href;
    }
  }
}

TEST(HtmlDocumentTest, FindsAttributesWhateverTheCaseOfTheQuery) {
  HtmlDocument doc("<div Data-X=1 CLASS='a  b' data-x=2 hidden>x</div><meta NAME=Description content=' d  e '>");
  const HtmlNode* div = find_first(doc.root(), selector("div"));
  ASSERT_NE(div, nullptr);
  EXPECT_EQ(attribute(div, "data-x"), "1");  // the first of a name counts
  EXPECT_EQ(attribute(div, "DATA-X"), "1");
  EXPECT_EQ(attribute(div, "Class"), "a  b");
  EXPECT_EQ(attribute(div, "hidden"), "");
  EXPECT_EQ(attribute(div, "data-"), std::nullopt);
  EXPECT_EQ(attribute(div, "data-xy"), std::nullopt);
  EXPECT_EQ(attribute(div->first_child, "data-x"), std::nullopt);  // a text node
  EXPECT_TRUE(has_class(div, "b"));
  EXPECT_FALSE(has_class(div, "a  b"));
  EXPECT_EQ(doc.meta("DESCRIPTION"), "d e");
}

TEST(HtmlDocumentTest, SurvivesDeepNestingAndBrokenMarkup) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<div>";
  deep += "bottom";
  for (int i = 0; i < 200000; ++i) deep += "</div>";
  deep += "<p>and the paragraph after it</p>";
  // Nested far past the parser's bound: the structure is flattened and no text is lost.
  EXPECT_EQ(html_to_markdown(deep), "bottom\n\nand the paragraph after it");
  EXPECT_NE(readable_page(deep, "").markdown.find("and the paragraph after it"), std::string::npos);
  EXPECT_EQ(nesting_cut(deep, kMaxParseNesting), 5 * kMaxParseNesting);
  // Elements that close their siblings, void elements and script text do not count as nesting.
  std::string flat = "<script>" + std::string(5000, '<') + "div></script>";
  for (int i = 0; i < 5000; ++i) flat += "<p><li><br><img src=x/><td>";
  EXPECT_EQ(nesting_cut(flat, kMaxParseNesting), flat.size());
  EXPECT_EQ(html_to_markdown("<p>unclosed <b>bold<p>next"), "unclosed **bold**\n\n**next**");
  EXPECT_EQ(html_to_markdown(""), "");
}

}  // namespace
}  // namespace lumadrift::agent::web

/*
 * Checks fit_composer_image from the outside, with images built in memory and passed in as base64.
 * One test covers raster input that is scaled, kept or refused; the other covers SVG input that is
 * cleaned, refused for its size or recognised despite a wrong media type. Failures are compared by
 * the start of their message, so the underlying reason may change freely.
 */
#include "app/src/commands/resources/composer_image.h"

#include <gtest/gtest.h>

#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/testing/image_fixture.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/base/testing/errors.h"

namespace lumadrift::app::resources {
namespace {

using agent::testing::huge_png;
using test_support::error_of;

TEST(ComposerImage, RasterImagesAreFittedOrRefusedBeforeThePageSeesThem) {
  const std::string wide = agent::image_fit::encode_png_samples(std::string(3000 * 1000, '\x40'), 3000, 1000, 1);
  const ComposerImage fitted = fit_composer_image(base64_encode(wide), "image/png");
  // The longer side drops from 3000 to 2000, a factor of 2/3, so the height of 1000 becomes 666.67
  // and is rounded to 667.
  EXPECT_EQ(fitted.width, 2000u);
  EXPECT_EQ(fitted.height, 667u);
  EXPECT_NE(fitted.base64, base64_encode(wide));

  const std::string small = agent::image_fit::encode_png_samples(std::string(64 * 64, '\x40'), 64, 64, 1);
  const ComposerImage same = fit_composer_image(base64_encode(small), "image/png");
  // An image already within the limits must come back with identical base64, neither scaled nor
  // altered.
  EXPECT_EQ(same.base64, base64_encode(small));
  EXPECT_EQ(same.mime_type, "image/png");

  // The second sample starts with the BMP signature but carries only filler after it, and both are
  // declared as PNG. They must end in the same wrapped refusal.
  for (const std::string& bytes : {huge_png(), std::string("BM") + std::string(60, '\x7f')}) {
    EXPECT_TRUE(error_of([&] {
                  fit_composer_image(base64_encode(bytes), "image/png");
                }).starts_with("This image cannot be attached: it could not be fitted within the providers' limits"))
        << bytes.substr(0, 8);
  }
  EXPECT_TRUE(error_of([&] { fit_composer_image("%%%", "image/png"); }).starts_with("Failed to decode image data"));
}

// The page draws an SVG only once the figure pipeline has made it inert and bounded: entities are
// never expanded, and nested uses that stand for a billion shapes are refused.
TEST(ComposerImage, SvgsAreSanitisedAndBoundedAsFigures) {
  const ComposerImage plain = fit_composer_image(
      base64_encode("<svg xmlns='http://www.w3.org/2000/svg' width='120' height='60'><rect width='10' height='10'/>"
                    "<script>alert(1)</script></svg>"),
      "image/svg+xml");
  EXPECT_EQ(plain.mime_type, "image/svg+xml");
  EXPECT_EQ(plain.width, 120u);
  EXPECT_EQ(plain.height, 60u);
  const auto text = base64_decode(plain.base64);
  ASSERT_TRUE(text);
  const std::string svg(text->begin(), text->end());
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\"")) << svg;
  EXPECT_EQ(svg.find("script"), std::string::npos) << svg;

  // l0 holds one rectangle and each further level uses the one below ten times, so l9 stands for
  // 10^9 rectangles in a text of a few kilobytes. The refusal must therefore come from counting
  // what the uses stand for, not from the length of the input.
  std::string nested = "<svg viewBox='0 0 10 10'><defs><g id='l0'><rect width='1' height='1'/></g>";
  for (int level = 1; level < 10; ++level) {
    nested += "<g id='l" + std::to_string(level) + "'>";
    for (int i = 0; i < 10; ++i) nested += "<use href='#l" + std::to_string(level - 1) + "'/>";
    nested += "</g>";
  }
  nested += "</defs><use href='#l9'/></svg>";
  EXPECT_TRUE(error_of([&] {
                fit_composer_image(base64_encode(nested), "image/svg+xml");
              }).starts_with("This SVG cannot be attached: "));

  // Entity a is ten letters and each of b to j repeats the one before ten times, so expanding j
  // would give 10^10 letters.
  std::string entities = "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a 'aaaaaaaaaa'>";
  for (int i = 1; i < 10; ++i) {
    entities += "<!ENTITY " + std::string(1, static_cast<char>('a' + i)) + " '";
    for (int k = 0; k < 10; ++k) entities += "&" + std::string(1, static_cast<char>('a' + i - 1)) + ";";
    entities += "'>";
  }
  entities += "]><svg viewBox='0 0 10 10'><text>&j;</text></svg>";
  // Told by its content even when the page names another type; the document type goes, and the
  // reference stays the text it was written as.
  const auto inert = base64_decode(fit_composer_image(base64_encode(entities), "image/png").base64);
  ASSERT_TRUE(inert);
  const std::string drawn(inert->begin(), inert->end());
  EXPECT_EQ(drawn.find("DOCTYPE"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("aaaaaaaaaa"), std::string::npos) << drawn;
  // The ampersand comes out escaped, which shows that the reference was kept as plain characters
  // and can't be resolved by whoever parses the result next.
  EXPECT_NE(drawn.find("&amp;j;"), std::string::npos) << drawn;
}

}  // namespace
}  // namespace lumadrift::app::resources

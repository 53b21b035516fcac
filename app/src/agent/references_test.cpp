/*
 * Resolves references against files in a test directory and rows in a test database. The fixture
 * links three attachments to one conversation but writes a file for just one of them, so a found
 * file, a missing file and an escaping path all come from the same setup. The test then varies the
 * resolver's constructor arguments over that data.
 */
#include "app/src/agent/references.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/src/db/attachments.h"
#include "app/src/db/testing/store_fixture.h"

namespace lumadrift::app {
namespace {

class ReferencesTest : public testing::StoreTest {
 protected:
  ReferencesTest() {
    std::filesystem::create_directories(attachments / "files");
    std::filesystem::create_directories(outputs);
    conv = conversation();
    const auto msg = message(conv, "see file");
    for (const auto& [name, path] : {std::pair{"a.png", "files/abc.png"}, std::pair{"gone.txt", "files/gone.txt"},
                                     std::pair{"x", "../../etc/passwd"}}) {
      // The last argument repeats the name's first letter 64 times, so the three rows get
      // different values.
      const auto row = db::create_file_attachment(db, models::CreateFileAttachmentRequest{name, 1, "text/plain", path,
                                                                                          std::string(64, name[0])});
      db::link_message_attachment(db, msg.id, row.id, std::nullopt);
    }
    std::ofstream(attachments / "files" / "abc.png") << "x";
    std::ofstream(outputs / "out-1.txt") << "long output";
  }
  // Folds both outcomes into one string, so a check that expects a path shows the refusal text
  // when it fails.
  std::string text(const agent::tools::ResolvedReference& o) { return o.path.value_or(o.failure); }

  // These initializers use the base class's `dir`, and run before the constructor body that
  // creates the folders.
  std::filesystem::path attachments = dir.path() / "attachments";
  std::filesystem::path outputs = dir.path() / "tool-outputs" / "conv";
  std::string conv;
};

TEST_F(ReferencesTest, ReferencesBecomeFilesOrMessagesForTheModel) {
  // The empty deleter is needed because the fixture owns `db`; the shared_ptr must not destroy it.
  auto handle = std::shared_ptr<const Database>(&db, [](const Database*) {});
  const ConversationReferences refs(conv, attachments, outputs, handle);
  // Blanks around the name are ignored, and the match is on the stored "abc.png", not the
  // attachment's name "a.png".
  EXPECT_EQ(text(refs.resolve("attachment:// abc.png ")), (attachments / "files/abc.png").string());
  EXPECT_EQ(text(refs.resolve("tool-output://out-1.txt")), (outputs / "out-1.txt").string());
  EXPECT_TRUE(text(refs.resolve("attachment://gone.txt"))
                  .ends_with("has not been downloaded to this device yet (it was "
                             "attached on another device and sync has not fetched "
                             "it). Ask the user to reopen the conversation once "
                             "sync finishes."));
  // A stored path outside the attachments folder is never handed out.
  EXPECT_TRUE(text(refs.resolve("attachment://passwd")).starts_with("attachment://passwd is not an attachment"));
  EXPECT_EQ(text(refs.resolve("attachment://../x")), "Malformed attachment reference: attachment://../x");
  // Schemes are case-sensitive.
  EXPECT_TRUE(text(refs.resolve("Attachment://abc.png")).starts_with("Unknown reference: Attachment://abc.png."));
  EXPECT_TRUE(text(refs.resolve("attachment://")).starts_with("Unknown reference: "));
  EXPECT_TRUE(text(refs.resolve("tool-output://old.txt")).starts_with("tool-output://old.txt no longer exists"));

  const ConversationReferences no_outputs(conv, attachments, std::nullopt, handle);
  EXPECT_EQ(text(no_outputs.resolve("tool-output://..")),
            "tool-output://..: saved tool output is not available in this conversation.");
  const ConversationReferences other("other-conversation", attachments, outputs, handle);
  // Same database and folder, but the rows are linked to `conv`, so another conversation id finds
  // nothing.
  EXPECT_TRUE(text(other.resolve("attachment://abc.png")).starts_with("attachment://abc.png is not an attachment"));
}

}  // namespace
}  // namespace lumadrift::app

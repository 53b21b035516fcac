// The blob store of the cloud folder: uploads, the stale-temporary sweep, the orphan clean-up and the
// fetch of a conversation's files, on real files and a real database.

#include <gtest/gtest.h>

#include "agent-core/src/sync_crypto/blob.h"
#include "agent-core/src/sync_crypto/error.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/storage/storage.h"
#include "app/src/sync/blob_sync/blob_fetch.h"
#include "app/src/sync/blob_sync/blob_gc.h"
#include "app/src/sync/blob_sync/blob_upload.h"
#include "app/src/sync/testing/sync_files.h"
#include "platform/log/logger.h"

namespace lumadrift::app::blob_sync {
namespace {

namespace fs = std::filesystem;
namespace sc = agent::sync_crypto;
using testing::digest;
using testing::read_file;
using testing::set_age;
using testing::write_file;

// Fills the whole key with one byte, so key_of(1) and key_of(9) are different keys; the tests use
// that wherever a blob must not open.
sc::Key key_of(uint8_t fill) {
  sc::Key k;
  k.fill(fill);
  return k;
}

// Every test starts with an empty database and no cloud folder at all: nothing here creates
// "cloud/blobs". The sweep and the orphan clean-up tests depend on that for their first call.
class BlobStoreTest : public ::testing::Test {
 protected:
  BlobStoreTest() : db(Database::open(dir.main_path())) {}
  fs::path cloud() const { return dir.path() / "cloud"; }
  fs::path blobs() const { return cloud() / "blobs"; }
  fs::path attachments() const { return dir.path() / "attachments"; }
  void exec(const std::string& sql) { db.main().exec(sql); }

  // A message of conversation `conv` with one attached file row (no local file is written).
  void attach(const std::string& conv, const std::string& id, const std::string& hash, const std::string& storage,
              const std::string& mime = "text/plain", int64_t size = 1, const std::string& at = "2026-01-01") {
    // OR IGNORE lets several calls share one conversation. The message, file and attachment rows
    // are plain inserts keyed by `id`, so an `id` must not be used twice in a test, not even for
    // two conversations.
    exec("INSERT OR IGNORE INTO conversations (id, title, created_at, updated_at) VALUES ('" + conv +
         "', 't', 'x', 'x')");
    // `at` becomes the message's creation time, which is what the fetch tests use to set the order
    // of the expected statuses, newest first.
    exec("INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) VALUES ('m-" + id +
         "', '" + conv + "', 'user', 'x', '" + at + "', 'x')");
    // `size` goes into the row only and need not match any real file; a test can claim a huge file
    // without writing one.
    exec(
        "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, updated_at) "
        "VALUES ('" +
        id + "', 'n', " + std::to_string(size) + ", '" + mime + "', '" + storage + "', '" + hash + "', 'x', 'old')");
    exec("INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) VALUES ('a-" +
         id + "', 'm-" + id + "', 'file', '" + id + "', 'x')");
  }
  // Seals `plain` into the blob store under its digest; returns the digest.
  std::string put_blob(const std::string& plain, const sc::Key& key) {
    // The digest serves twice: it is sealed in as the blob's id and it names the file. Opening the
    // blob under any other name must therefore fail.
    const std::string id = digest(plain);
    const auto sealed =
        sc::encrypt_blob(key, id,
                         std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
    write_file(blobs() / id, std::string(sealed.begin(), sealed.end()));
    return id;
  }

  // Declared before `db` on purpose: members are built in this order and destroyed in reverse, so
  // the directory exists before the database opens in it and outlives the open database.
  testing::TempDbDir dir;
  Database db;
};

TEST_F(BlobStoreTest, UploadWritesEachMissingBlobOnceAndSkipsWhatDoesNotMatch) {
  write_file(attachments() / "files/a.txt", "alpha");
  write_file(dir.path() / "outside.bin", "absolute");
  write_file(attachments() / "files/changed.txt", "changed since");
  const std::string a = digest("alpha");
  // Five rows, five situations: 1 and 2 share one file and digest, 3 has an absolute path outside
  // the attachments folder, 4 names a file whose bytes have changed, 5 names no file. The
  // collector reads only the path and the hash, so the size of 5 given for every row does not
  // matter.
  exec(
      "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at) VALUES "
      "('1', 'n', 5, 'text/plain', 'files/a.txt', '" +
      a +
      "', 'x'), "
      "('2', 'n', 5, 'text/plain', 'files/a.txt', '" +
      a +
      "', 'x'), "
      "('3', 'n', 5, 'text/plain', '" +
      (dir.path() / "outside.bin").string() + "', '" + digest("absolute") +
      "', 'x'), "
      "('4', 'n', 5, 'text/plain', 'files/changed.txt', '" +
      digest("original") +
      "', 'x'), "
      "('5', 'n', 5, 'text/plain', 'files/missing.txt', '" +
      digest("gone") + "', 'x')");
  log::LogCapture logs;
  // Two writes from five rows: row 1 writes the blob of "alpha", row 2 finds it present, row 3
  // writes "absolute", and rows 4 and 5 are skipped with a warning.
  EXPECT_EQ(ensure_referenced_blobs_uploaded(db, attachments(), cloud(), key_of(1)), 2u);
  EXPECT_TRUE(logs.contains("Uploaded 2 new blob(s) to the container"));
  EXPECT_TRUE(logs.contains("Blob source files/changed.txt does not match its content hash; skipped"));
  EXPECT_TRUE(logs.contains("Blob source files/missing.txt unreadable, skipped: "));
  const std::string sealed = read_file(blobs() / a);
  EXPECT_EQ(sc::decrypt_blob(key_of(1), a,
                             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size())),
            sc::Bytes({'a', 'l', 'p', 'h', 'a'}));
  // A mismatch must leave no blob under either name, neither the digest of the bytes now in the
  // file nor the one the row claims.
  EXPECT_FALSE(fs::exists(blobs() / digest("changed since")));
  EXPECT_FALSE(fs::exists(blobs() / digest("original")));

  // The second pass finds both blobs present and whole. The summary line is logged only from one
  // upload upwards, so it must be absent here.
  log::LogCapture again;
  EXPECT_EQ(ensure_referenced_blobs_uploaded(db, attachments(), cloud(), key_of(1)), 0u);
  EXPECT_FALSE(again.contains("Uploaded"));
  // Nothing but whole blobs is left in the folder.
  for (const auto& e : fs::directory_iterator(blobs())) EXPECT_TRUE(is_blob_id(e.path().filename().string()));
}

// The file layer with faults: write number n (from 0) fails with faults[n] when that is set, and
// otherwise writes for real.
struct FaultyWriter {
  // Indexed by write, not by source: a source skipped before the write uses up no entry. A
  // value-initialised errc stands for a real write, as does any write past the end of the list.
  std::vector<std::errc> faults;
  // Shared because the writer is copied into the std::function that upload_blobs takes. With a
  // plain counter the copy would count and the test's own object would stay at 0.
  std::shared_ptr<size_t> writes = std::make_shared<size_t>(0);
  std::error_code operator()(const fs::path& target, const sc::Bytes& sealed) const {
    const size_t n = (*writes)++;
    if (n < faults.size() && faults[n] != std::errc{}) return std::make_error_code(faults[n]);
    return write_blob_file(target, sealed);
  }
};

TEST_F(BlobStoreTest, UploadDefersTheRestAfterFiveFailedWritesInARowOrAtOnceOnACongestedContainer) {
  const auto denied = std::errc::permission_denied;
  const auto ok = std::errc{};
  const auto congested = std::errc::resource_deadlock_would_occur;
  struct Case {
    std::string name;
    std::vector<std::errc> faults;
    size_t uploaded;
    // Failed writes only, counted from the "not uploaded" log lines; successful writes are in
    // `uploaded`.
    size_t attempts;
    // Empty when the pass is expected to run through all sources without stopping early.
    std::string deferral;
  };
  // Each case has 12 sources. In the second, 4 failures, a success and 5 more failures give 9
  // failed and 1 uploaded, and the last two sources are never tried. In the third, 4 failures
  // leave 8 uploads. In the fourth, the deferred count is 12 sources less 2 uploaded, so 10
  // includes the one that just failed.
  const Case cases[] = {
      {"every write fails", std::vector<std::errc>(12, denied), 0, 5,
       "5 consecutive blob write failures; deferring the rest to a later pass"},
      {"a success restarts the count",
       {denied, denied, denied, denied, ok, denied, denied, denied, denied, denied},
       1,
       9,
       "5 consecutive blob write failures; deferring the rest to a later pass"},
      {"four failures are not enough", {denied, denied, denied, denied}, 8, 4, ""},
      {"a congested container stops at once",
       {ok, ok, congested},
       2,
       1,
       "Container congested (EDEADLK); deferring 10 blob upload(s) to a later pass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cloud());
    std::vector<BlobSource> sources;
    for (int i = 0; i < 12; ++i) {
      // The text differs for each source, so each has its own digest. Two equal ones would share a
      // blob, the second would be skipped without a write, and the fault numbers would shift.
      const std::string bytes = c.name + " source " + std::to_string(i);
      write_file(dir.path() / "src" / std::to_string(i), bytes);
      sources.push_back({std::to_string(i), dir.path() / "src" / std::to_string(i), digest(bytes)});
    }
    FaultyWriter writer{c.faults};
    log::LogCapture logs;
    EXPECT_EQ(upload_blobs(cloud(), sources, key_of(1), writer), c.uploaded);
    size_t attempts = 0;
    // The comparison adds 1 for a matching line and 0 otherwise. Neither deferral message contains
    // this text, so stopping early does not raise the count.
    for (const auto& line : logs.lines()) attempts += line.message.find("not uploaded") != std::string::npos;
    EXPECT_EQ(attempts, c.attempts);
    if (c.deferral.empty()) {
      EXPECT_FALSE(logs.contains("deferring"));
      EXPECT_EQ(*writer.writes, 12u);
    } else {
      EXPECT_TRUE(logs.contains(c.deferral));
    }
  }
}

// A blob already in the folder is trusted only once it opens to its digest: one cut short, emptied
// or overwritten by a crash is written again; a whole one, even from another device, is left alone.
TEST_F(BlobStoreTest, APresentBlobThatDoesNotOpenToItsDigestIsWrittenAgain) {
  std::vector<BlobSource> sources;
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    // Sizes are 5, 70005, 140005 and 210005 bytes, each of a different letter, so the four digests
    // differ and small and large blobs are both covered.
    const std::string bytes = std::string(70'000 * i + 5, static_cast<char>('a' + i));
    write_file(dir.path() / "src" / std::to_string(i), bytes);
    sources.push_back({std::to_string(i), dir.path() / "src" / std::to_string(i), digest(bytes)});
    ids.push_back(digest(bytes));
  }
  // A written blob is not recorded as verified; only a later check of a present blob does that.
  // The damage below is therefore seen on the next pass, even where it leaves the file size
  // unchanged.
  ASSERT_EQ(upload_blobs(cloud(), sources, key_of(1)), 4u);
  const std::string whole = read_file(blobs() / ids[0]);
  write_file(blobs() / ids[1], read_file(blobs() / ids[1]).substr(0, 100));
  write_file(blobs() / ids[2], "");
  // Same length as before but all zero bytes, so only opening the blob, not its size, can show the
  // damage.
  write_file(blobs() / ids[3], std::string(read_file(blobs() / ids[3]).size(), '\0'));
  log::LogCapture logs;
  EXPECT_EQ(upload_blobs(cloud(), sources, key_of(1)), 3u);
  // The sound blob is skipped before its source is even read, so its bytes must be exactly those
  // of the first pass.
  EXPECT_EQ(read_file(blobs() / ids[0]), whole);
  for (int i = 1; i < 4; ++i) {
    const std::string sealed = read_file(blobs() / ids[i]);
    EXPECT_NO_THROW(sc::decrypt_blob(
        key_of(1), ids[i], std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size())))
        << i;
    // This warning comes only from a decryption error that is not an I/O error. An I/O error would
    // count the blob as present and leave it as it is, so each kind of damage must be reported as
    // something else.
    EXPECT_TRUE(logs.contains("Blob " + ids[i] + " in the container is damaged")) << i;
  }
  // The rewritten blobs now open to their digests, so a further pass has nothing to write.
  EXPECT_EQ(upload_blobs(cloud(), sources, key_of(1)), 0u);
}

TEST_F(BlobStoreTest, TheSweepRemovesOnlyOldTemporaryFiles) {
  EXPECT_EQ(sweep_stale_blob_temps(cloud()), 0u);  // no folder yet
  const std::string id(64, 'b');
  write_file(blobs() / (id + ".tmp-old"), "x");
  write_file(blobs() / (id + ".tmp-fresh"), "x");
  write_file(blobs() / id, "x");
  // A directory whose name carries the temporary marker; the sweep must pass over it however old
  // it is.
  fs::create_directories(blobs() / "dir.tmp-x");
  // The sweep removes what was modified strictly before now minus 3600 seconds. The ages of 3605
  // and 3540 lie on either side of that, with a minute's slack for the fresh one while the test
  // runs.
  set_age(blobs() / (id + ".tmp-old"), kStaleTempSeconds + 5);
  set_age(blobs() / id, kStaleTempSeconds + 5);
  set_age(blobs() / "dir.tmp-x", kStaleTempSeconds + 5);
  set_age(blobs() / (id + ".tmp-fresh"), kStaleTempSeconds - 60);
  // One of four old or marked entries goes: the whole blob lacks the marker, the directory is not
  // a file to sweep, and the fresh temporary may belong to an upload still running.
  EXPECT_EQ(sweep_stale_blob_temps(cloud()), 1u);
  EXPECT_FALSE(fs::exists(blobs() / (id + ".tmp-old")));
  EXPECT_TRUE(fs::exists(blobs() / (id + ".tmp-fresh")));
  EXPECT_TRUE(fs::exists(blobs() / id));
  EXPECT_TRUE(fs::exists(blobs() / "dir.tmp-x"));
}

TEST_F(BlobStoreTest, EntryKeysOfTheOrphanCleanUp) {
  const std::string d(64, 'c');
  const std::string upper(64, 'C');
  // The suffix drops off after 64 hexadecimal digits of either case, and the key keeps the case it
  // had. After other text only ".tmp-uploading" drops off, and a name with a second marker stays
  // whole, so it matches no digest.
  const std::pair<std::string, std::string> cases[] = {
      {d, d},
      {d + ".tmp-0190", d},
      {upper + ".tmp-1", upper},
      {"abc.tmp-uploading", "abc"},
      {"abc.tmp-x", "abc.tmp-x"},
      {d + ".tmp-a.tmp-b", d + ".tmp-a.tmp-b"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(blob_entry_key(name), key) << name;
}

TEST_F(BlobStoreTest, OrphanCleanUpKeepsLiveYoungAndFutureBlobs) {
  EXPECT_THROW(gc_orphan_blobs(db, cloud(), 100), Error);  // no blob folder: an error, not zero
  const std::string live(64, 'd');
  const std::string orphan(64, 'e');
  const std::string young(64, 'f');
  exec(
      "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at) VALUES "
      "('1', 'n', 1, 'text/plain', 'files/x', '" +
      live + "', 'x')");
  // All six start at the age of 1000 seconds. The last is the live digest's letter in upper case:
  // keys are compared with their case, so the live row does not protect it.
  for (const auto& name : {live, live + ".tmp-1", orphan, orphan + ".tmp-2", young, std::string(64, 'D')}) {
    write_file(blobs() / name, "x");
    set_age(blobs() / name, 1000);
  }
  set_age(blobs() / young, 999);
  write_file(blobs() / "future", "x");
  // A negative age puts the modification time an hour ahead. No row names this file, so only its
  // age can keep it.
  set_age(blobs() / "future", -3600);
  fs::create_directories(blobs() / "sub");
  set_age(blobs() / "sub", 5000);
  log::LogCapture logs;
  // The age limit is inclusive: at a minimum of 1000, entries aged 1000 go and the one set to 999
  // stays.
  EXPECT_EQ(gc_orphan_blobs(db, cloud(), 1000), 3u);  // the orphan, its temporary, the upper-case name
  EXPECT_TRUE(logs.contains("Blob GC removed 3 orphan(s)"));
  for (const auto& kept : {live, live + ".tmp-1", young, std::string("future"), std::string("sub")}) {
    EXPECT_TRUE(fs::exists(blobs() / kept)) << kept;
  }
  EXPECT_EQ(gc_orphan_blobs(db, cloud(), 1000), 0u);
}

TEST_F(BlobStoreTest, FetchMaterializesRepointsAndReportsEachHash) {
  const sc::Key key = key_of(7);
  const std::string png = put_blob("png bytes", key);
  const std::string jpg = put_blob("jpg bytes", key);
  const std::string odd = put_blob("odd bytes", key);
  const std::string here = digest("already here");
  // The five rows cover how the local name gets its extension: "PNG" is kept from the stored path
  // as written, a path without one takes "jpg" from the MIME type, and an unknown type falls back
  // to "bin".
  attach("c", "1", png, "files/a.PNG", "image/png", 9, "2026-01-05");
  attach("c", "2", jpg, "files/noext", "image/jpeg", 9, "2026-01-04");
  attach("c", "3", odd, "files/noext2", "x/unknown", 9, "2026-01-03");
  attach("c", "4", here, "files/missing", "text/plain", 1, "2026-01-02");
  // Shares its hash with row 4, and only this row's file exists. One local copy is enough for the
  // hash to be "cached", and the hash is reported once: five rows, four statuses.
  attach("c", "5", here, "files/here.txt", "text/plain", 1, "2026-01-01");
  write_file(attachments() / "files/here.txt", "already here");
  attach("other", "6", put_blob("elsewhere", key), "files/o.txt");

  const auto result = fetch_conversation_blobs(db, "c", cloud(), attachments(), key);
  EXPECT_FALSE(result.undecodable);
  EXPECT_EQ(result.statuses,
            (std::vector<BlobFetchStatus>{{png, "fetched"}, {jpg, "fetched"}, {odd, "fetched"}, {here, "cached"}}));
  EXPECT_EQ(read_file(attachments() / ("files/" + png + ".PNG")), "png bytes");
  EXPECT_EQ(read_file(attachments() / ("files/" + jpg + ".jpg")), "jpg bytes");
  EXPECT_EQ(read_file(attachments() / ("files/" + odd + ".bin")), "odd bytes");
  EXPECT_EQ(db.main().query_value<std::string>("SELECT storage_path FROM files WHERE id = '2'"),
            "files/" + jpg + ".jpg");
  // The blob of the other conversation is in the folder too, but a fetch for "c" must leave that
  // conversation's row alone.
  EXPECT_EQ(db.main().query_value<std::string>("SELECT storage_path FROM files WHERE id = '6'"), "files/o.txt");

  // Fetched again, every hash is cached and no row is touched.
  const auto stamp = db.main().query_value<std::string>("SELECT updated_at FROM files WHERE id = '1'");
  const auto cached = fetch_conversation_blobs(db, "c", cloud(), attachments(), key);
  for (const auto& s : cached.statuses) EXPECT_EQ(s.status, "cached");
  EXPECT_EQ(db.main().query_value<std::string>("SELECT updated_at FROM files WHERE id = '1'"), stamp);
}

TEST_F(BlobStoreTest, FetchBudgetsAndUnreadableBlobs) {
  const sc::Key key = key_of(9);
  // Dates run down from 02-28 to 02-08, so blob 0 is the newest and the statuses come back in loop
  // order. Twenty are fetched in one call; the 21st, at index 20, is skipped although its blob is
  // there.
  for (int i = 0; i < 21; ++i) {
    const std::string plain = "blob " + std::to_string(i);
    attach("c", "f" + std::to_string(i), put_blob(plain, key), "files/x" + std::to_string(i) + ".txt", "text/plain", 1,
           fmt::format("2026-02-{:02}", 28 - i));
  }
  const auto many = fetch_conversation_blobs(db, "c", cloud(), attachments(), key);
  ASSERT_EQ(many.statuses.size(), 21u);
  EXPECT_EQ(many.statuses[19].status, "fetched");
  EXPECT_EQ(many.statuses[20].status, "skipped");

  // A blob of another key version is undecodable; one under another key or with a wrong name only fails.
  const std::string foreign = put_blob("foreign key", key_of(1));
  const std::string renamed = digest("renamed");
  // A blob sealed properly with the right key, but for another digest, copied under this name: the
  // key fits and the id does not.
  fs::copy_file(blobs() / put_blob("real content", key), blobs() / renamed);
  // The header below is built with an explicit length because it contains zero bytes; without it
  // the string would end after its first byte.
  const std::string legacy = digest("legacy");
  // Format 1, single piece, key version 2.
  write_file(blobs() / legacy,
             std::string("LDBLOBEC") + std::string("\x01\x00\x01\x02\x00\x00\x00", 7) + std::string(64, 'z'));
  const std::string missing_small = digest("missing small");
  const std::string missing_large = digest("missing large");
  attach("d", "g1", foreign, "files/g1.txt");
  attach("d", "g2", renamed, "files/g2.txt");
  // The row claims 60 MiB (62914560 bytes) and no blob exists. Its size alone makes it "skipped",
  // where the small missing one is "gone".
  attach("d", "g3", missing_large, "files/g3.txt", "text/plain", int64_t{60} << 20);
  attach("d", "g4", missing_small, "files/g4.txt");
  log::LogCapture logs;
  auto plain = fetch_conversation_blobs(db, "d", cloud(), attachments(), key);
  EXPECT_FALSE(plain.undecodable);
  EXPECT_EQ(plain.statuses,
            (std::vector<BlobFetchStatus>{
                {foreign, "gone"}, {renamed, "gone"}, {missing_large, "skipped"}, {missing_small, "gone"}}));
  EXPECT_TRUE(logs.contains("Blob " + foreign + " failed to decrypt; not materializing: "));

  // Kept in a conversation of its own, since `undecodable` is one flag for the whole result and
  // would hide that the failures in "d" do not set it.
  attach("e", "h1", legacy, "files/h1.txt");
  const auto locked = fetch_conversation_blobs(db, "e", cloud(), attachments(), key);
  EXPECT_TRUE(locked.undecodable);
  // The status is the same "gone" as for a missing blob; only the flag and the log line tell a
  // caller that the key is the reason.
  EXPECT_EQ(locked.statuses, (std::vector<BlobFetchStatus>{{legacy, "gone"}}));
  EXPECT_TRUE(logs.contains("Blob " + legacy + " is undecodable under the current key"));
}

}  // namespace
}  // namespace lumadrift::app::blob_sync

/*
 * Tests Store against a SQLite file in a temporary directory, covering per-project configurations,
 * function archives uploaded in chunks and then committed, time-filtered log lines, one-time
 * authorization codes, rotating refresh grants and users. Each test opens a fresh store through
 * the fixture. The reopening and upgrade tests close one handle before another is opened on the
 * same path. The last two tests write the file themselves, once with the first schema marked by
 * user_version 1 and once with plain text, to check what Open does with files it did not create.
 */
#include "sandbox/store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace tavrik::sandbox::store {
namespace {

class StoreTest : public ::testing::Test {
protected:
    // Opens the database at a fixed name in the fixture's directory. On failure it records a test
    // failure with the store's message and returns null.
    std::unique_ptr<Store> open() {
        auto s = Store::Open(dir.path() + "/state.db");
        // The streamed message is evaluated only when the check fails, so error() is read only
        // from a failed result.
        EXPECT_TRUE(s) << s.error().message();
        return s ? std::move(*s) : nullptr;
    }
    tavrik::testing::TempDir dir;
};

TEST_F(StoreTest, ConfigurationsAreKeptPerProjectAndSurviveReopening) {
    {
        auto s = open();
        // PutConfig yields true when the name is new for the project and false when it replaces a
        // document. The same name under p2 counts as new.
        EXPECT_TRUE(*s->PutConfig("p1", "cfg", R"({"v":1})", 1000));
        EXPECT_FALSE(*s->PutConfig("p1", "cfg", R"({"v":2})", 2000));  // replaced, not new
        EXPECT_TRUE(*s->PutConfig("p2", "cfg", R"({"other":true})", 3000));
    }
    // A second handle on the same file must see what the first handle wrote before it was
    // destroyed at the end of the block.
    auto s = open();
    EXPECT_EQ(**s->GetConfig("p1", "cfg"), R"({"v":2})");
    auto list = s->ListConfigs("p1");
    ASSERT_EQ(list->size(), 1u);
    // The listing carries the time of the last write, 2000, not the first.
    EXPECT_EQ((*list)[0].updatedMillis, 2000);
    EXPECT_TRUE(*s->DeleteConfig("p1", "cfg"));
    // Deleting reports whether a row went away, so a second delete of the same name yields false.
    EXPECT_FALSE(*s->DeleteConfig("p1", "cfg"));
    EXPECT_FALSE(s->GetConfig("p1", "cfg")->has_value());
    EXPECT_TRUE(s->GetConfig("p2", "cfg")->has_value());
}

TEST_F(StoreTest, ArchiveBecomesVisibleOnlyWhenCommittedAndReplacementDropsTheOldOne) {
    auto s = open();
    // The size 6 matches the bytes appended below: 2 plus 4.
    FunctionRecord r{"p1", "fn", "Impl", "application/zip", "fn.zip", 6, "hash", 5};
    auto first = *s->BeginUpload();
    // AppendChunk returns an Error that is empty on success, hence ASSERT_FALSE.
    ASSERT_FALSE(s->AppendChunk(first, 0, "PK"));
    ASSERT_FALSE(s->AppendChunk(first, 1, "\x03\x04zz"));
    // Appended chunks alone do not make the function visible; only the commit does.
    EXPECT_FALSE(s->GetFunction("p1", "fn")->has_value());
    EXPECT_TRUE(*s->CommitFunction(r, first));
    EXPECT_EQ(**s->FunctionArchive("p1", "fn"), "PK\x03\x04zz");

    // An upload cut off half-way changes nothing and is swept.
    auto cut = *s->BeginUpload();
    ASSERT_FALSE(s->AppendChunk(cut, 0, "partial"));
    // The uncommitted upload is swept, and the committed archive stays as it was.
    ASSERT_FALSE(s->SweepAbandonedUploads());
    EXPECT_EQ(**s->FunctionArchive("p1", "fn"), "PK\x03\x04zz");

    auto second = *s->BeginUpload();
    ASSERT_FALSE(s->AppendChunk(second, 0, "PK\x03\x04new"));
    // The new archive is 7 bytes. Committing over an existing name yields false, as a replacement
    // rather than a creation.
    r.size = 7;
    EXPECT_FALSE(*s->CommitFunction(r, second));
    EXPECT_EQ(**s->FunctionArchive("p1", "fn"), "PK\x03\x04new");
    EXPECT_EQ(s->ListFunctions("p1")->size(), 1u);

    EXPECT_TRUE(*s->DeleteFunction("p1", "fn"));
    EXPECT_FALSE(s->FunctionArchive("p1", "fn")->has_value());
    EXPECT_FALSE(*s->DeleteFunction("p1", "fn"));
}

TEST_F(StoreTest, LogLinesAreFilteredByTimeAndKeepTheirOrder) {
    auto s = open();
    ASSERT_FALSE(s->AddLogLines("p1", "fn", "i-1", {"old"}, 1000));
    ASSERT_FALSE(s->AddLogLines("p1", "fn", "i-2", {"a", "b"}, 5000));
    ASSERT_FALSE(s->AddLogLines("p1", "other", "i-1", {"elsewhere"}, 5000));
    // With no lower bound, all three p1/fn lines come back, and the line under another function is
    // left out.
    auto all = *s->LogLines("p1", "fn", std::nullopt);
    ASSERT_EQ(all.size(), 3u);
    // A bound of 5000 keeps lines stamped exactly 5000 and drops the one at 1000. The two lines
    // added together return in the order given.
    auto recent = *s->LogLines("p1", "fn", 5000);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].text, "a");
    EXPECT_EQ(recent[1].text, "b");
    // Log lines alone make p1/fn known here, since no function is committed in this test.
    EXPECT_TRUE(*s->FunctionKnown("p1", "fn"));
    EXPECT_FALSE(*s->FunctionKnown("p2", "fn"));
}

TEST_F(StoreTest, GrantsWorkOnceAndUsersAreNotReplaced) {
    auto s = open();
    ASSERT_FALSE(s->SaveCode("h1", AuthCode{"u", "c", "ch", "http://localhost/", 4102444800000}));
    auto taken = *s->TakeCode("h1");
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->challenge, "ch");
    // A code can be taken only once; the second take finds nothing.
    EXPECT_FALSE(s->TakeCode("h1")->has_value());

    const std::int64_t now = 4102444000000;
    ASSERT_FALSE(s->SaveRefresh("r1", RefreshGrant{"u", "c", now + 1000, ""}));
    // r2 names r1 as the grant it came from.
    ASSERT_FALSE(s->SaveRefresh("r2", RefreshGrant{"u", "c", now + 1000, "r1"}));
    ASSERT_FALSE(s->SaveRefresh("other", RefreshGrant{"u", "c", now + 1000, ""}));
    // This grant expires exactly at now, which the check below expects to count as expired.
    ASSERT_FALSE(s->SaveRefresh("old", RefreshGrant{"u", "c", now, ""}));
    auto use = [&](const std::string& hash, const std::string& client) {
        auto r = s->UseRefresh(hash, client, now);
        EXPECT_TRUE(r) << r.error().message();
        return r ? r->use : RefreshUse::kUnknown;
    };
    // A wrong client is refused without consuming r1, since the next call with client c is still
    // granted.
    EXPECT_EQ(use("r1", "d"), RefreshUse::kOtherClient);
    EXPECT_EQ(use("r1", "c"), RefreshUse::kGranted);
    // Presenting r1 again counts as reuse, and its descendant r2 is expected to be revoked with
    // it.
    EXPECT_EQ(s->UseRefresh("r1", "", now)->use, RefreshUse::kReused);  // r2 goes with it
    EXPECT_EQ(use("r2", "c"), RefreshUse::kUnknown);
    // An empty client id is not treated as another client here.
    EXPECT_EQ(use("other", ""), RefreshUse::kGranted);
    EXPECT_EQ(use("old", "c"), RefreshUse::kExpired);
    EXPECT_EQ(use("nobody", "c"), RefreshUse::kUnknown);

    ASSERT_FALSE(s->AddUser(User{"alice", "a@x", "hash", 1}));
    // A second user with the same name fails with a message naming the user and leaves the first
    // record as it was.
    Error again = s->AddUser(User{"alice", "evil@x", "other", 2});
    EXPECT_EQ(again.message(), "user alice already exists");
    EXPECT_EQ((*s->FindUser("alice"))->passwordHash, "hash");
}

// A database of the first schema keeps its data, and its refresh tokens work.
TEST_F(StoreTest, FirstSchemaIsUpgraded) {
    const std::string path = dir.path() + "/state.db";
    sqlite3* db = nullptr;
    // Builds by hand a database with the first schema, holding one config and one refresh token
    // and marked by user_version 1.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE configs (project TEXT NOT NULL, name TEXT NOT NULL, "
                           "document TEXT NOT NULL, updated_ms INTEGER NOT NULL, "
                           "PRIMARY KEY (project, name));"
                           "CREATE TABLE refresh_tokens (token_hash TEXT PRIMARY KEY, user TEXT "
                           "NOT NULL, client_id TEXT NOT NULL, expires_ms INTEGER NOT NULL);"
                           "INSERT INTO configs VALUES ('p', 'c', '{}', 1);"
                           "INSERT INTO refresh_tokens VALUES ('h', 'u', 'c', 4102444800000);"
                           "PRAGMA user_version = 1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before Open so that the store sees the finished file.
    sqlite3_close(db);
    auto s = open();
    ASSERT_TRUE(s);
    EXPECT_EQ(**s->GetConfig("p", "c"), "{}");
    // Upgraded refresh tokens stay single use: the first use grants and the second is reuse.
    EXPECT_EQ(s->UseRefresh("h", "c", 0)->use, RefreshUse::kGranted);
    EXPECT_EQ(s->UseRefresh("h", "c", 0)->use, RefreshUse::kReused);
}

TEST_F(StoreTest, UnusableFilesAreRefusedAndLeftAsTheyAre) {
    const std::string path = dir.path() + "/state.db";
    std::ofstream(path) << "this is not a database, but it is someone's file\n";
    auto s = Store::Open(path);
    ASSERT_FALSE(s);
    // Open passes on SQLite's own message for a file that is not a database.
    EXPECT_NE(s.error().message().find("file is not a database"), std::string::npos)
        << s.error().message();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The failed Open left the file's bytes unchanged.
    EXPECT_EQ(text.str(), "this is not a database, but it is someone's file\n");
}

}  // namespace
}  // namespace tavrik::sandbox::store

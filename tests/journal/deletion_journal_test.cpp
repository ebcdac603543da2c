/*
 * Exercises CDeletionJournal against a real SQLite file in a fresh temporary directory for each
 * test. It checks byte-exact round trips, all-or-nothing batches, query filters, parsing of since
 * times, purging by retention, file permissions, setting damaged files aside, refusing newer
 * schemas, migrating a version 1 file and the pending-entry lifecycle. The fixture's OpenAt
 * installs a fixed clock before Open, so timestamps, purges at opening and the names of kept-aside
 * files follow kNow. RawSql opens its own connection while no journal holds the file, to inject
 * triggers, settings or old schemas between opens.
 */
#include "journal/deletion_journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "support/layers.h"

namespace {

// Seconds in a day, used to place entries at whole-day distances before kNow.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1714564800;  // 2024-05-01T12:00:00Z

// Fills every text field so round trips compare real content. The tests rely on a deletedAt of 0
// being stamped with the journal's clock, while a nonzero value is kept as given.
SJournalEntry Entry(const std::string& account, const std::string& uid, std::int64_t at = 0) {
    SJournalEntry e;
    e.deletedAt = at;
    e.account = account;
    e.uid = uid;
    e.from = "Sender <sender@example.org>";
    e.subject = "Subject of " + uid;
    e.date = "Wed, 1 May 2024 10:00:00 +0000";
    e.status = "SPAM";
    e.reasoning = "keyword \"prize\" in Subject";
    e.storedText = "Subject: Subject of " + uid + "\r\n\r\nbody\r\n";
    return e;
}

// Keeps the order Query returned, newest first, so expectations check order as well as membership.
std::vector<std::string> Uids(const std::vector<SJournalEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.uid);
    return out;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Truncates so the written bytes replace the whole previous file, not just its start.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class DeletionJournalTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in tmpl in place; the ASSERT stops the test if no directory
    // could be made.
    void SetUp() override {
        char tmpl[] = "/tmp/qm-journal-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/" + CDeletionJournal::kFileName;
    }
    void TearDown() override {
        // Removes every non-dot file, including damaged copies kept aside, so that rmdir can
        // succeed.
        for (const std::string& name : Files()) ::unlink((dir_ + "/" + name).c_str());
        ::rmdir(dir_.c_str());
    }
    // Skips names starting with '.', which covers "." and ".."; the order is whatever readdir
    // gives.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    // The clock must be set before Open, because opening purges by age and names set-aside files
    // by the clock. An empty notice means the file opened normally and was not set aside.
    void OpenAt(CDeletionJournal& journal, std::int64_t now = kNow) {
        journal.SetClock([now] { return now; });
        std::string error;
        ASSERT_TRUE(journal.Open(dir_, &error)) << error;
        EXPECT_EQ(journal.Notice(), "");
    }
    // Runs SQL on the journal file behind the journal's back.
    void RawSql(const std::string& sql) {
        // A separate connection; the tests call this only after the journal object holding the
        // file has gone or before it exists.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    std::string dir_;
    std::string path_;
};

TEST_F(DeletionJournalTest, EntriesComeBackByteForByteNewestFirst) {
    CDeletionJournal journal;
    OpenAt(journal);
    SJournalEntry odd = Entry("Home", "uid-2");
    // A subject that is not valid UTF-8 has to come back unchanged, so the journal must not
    // re-encode text.
    odd.subject = std::string("Caf\xE9 \xFF raw 8-bit");   // not UTF-8, as servers send
    // The explicit length 16 is needed; without it the embedded NUL would end the string early.
    odd.storedText = std::string("line\r\nwith\0NUL\r\n", 16);
    odd.reasoning = "keyword \"caf\xC3\xA9\" (score 7)\nsecond line";
    odd.status = "SPAM*";
    std::string error;
    // uid-1 keeps its given time; odd, with deletedAt 0, is stamped kNow and so is returned first.
    ASSERT_TRUE(journal.RecordConfirmedDeletion({Entry("Home", "uid-1", kNow - 60), odd}, &error)) << error;

    std::vector<SJournalEntry> got;
    // A default query has no filters and includes stored texts, which the field-by-field checks
    // below depend on.
    ASSERT_TRUE(journal.Query({}, got, &error)) << error;
    ASSERT_EQ(got.size(), 2u);
    const SJournalEntry& e = got[0];   // stamped with the clock: the newest
    EXPECT_EQ(e.deletedAt, kNow);
    EXPECT_EQ(e.account, odd.account);
    EXPECT_EQ(e.uid, odd.uid);
    EXPECT_EQ(e.from, odd.from);
    EXPECT_EQ(e.subject, odd.subject);
    EXPECT_EQ(e.date, odd.date);
    EXPECT_EQ(e.status, odd.status);
    EXPECT_EQ(e.reasoning, odd.reasoning);
    EXPECT_EQ(e.storedText, odd.storedText);
    EXPECT_EQ(got[1].uid, "uid-1");
    EXPECT_EQ(got[1].deletedAt, kNow - 60);

    // A list without texts, then one text on demand; and all of it again
    // after reopening.
    journal.Close();
    // The same object can be opened again after Close, and the entries persist in the file.
    OpenAt(journal);
    SJournalQuery list;
    list.withStoredText = false;
    ASSERT_TRUE(journal.Query(list, got, &error)) << error;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].storedText, "");
    std::string text;
    ASSERT_TRUE(journal.StoredText(got[0].id, text, &error)) << error;
    EXPECT_EQ(text, odd.storedText);
    // The sum plus 100 is larger than either existing id, so no entry can have it.
    EXPECT_FALSE(journal.StoredText(got[0].id + got[1].id + 100, text, &error));
    EXPECT_NE(error.find("no entry"), std::string::npos) << error;
}

TEST_F(DeletionJournalTest, AFailureInTheMiddleRecordsNoneOfTheQuit) {
    {
        CDeletionJournal journal;
        OpenAt(journal);
    }
    // The third insert fails as a full disk or a broken file would make it.
    RawSql("CREATE TRIGGER refuse BEFORE INSERT ON deletion WHEN NEW.uid = 'third'"
           " BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
    CDeletionJournal journal;
    OpenAt(journal);
    std::string error;
    EXPECT_FALSE(journal.RecordConfirmedDeletion(
        {Entry("Home", "first"), Entry("Home", "second"), Entry("Work", "third"), Entry("Work", "fourth")},
        &error));
    EXPECT_NE(error.find("injected failure"), std::string::npos) << error;
    // The error counts messages from 1 and names the account and uid of the one that failed.
    EXPECT_NE(error.find("message 3 of 4, account Work, id third"), std::string::npos) << error;
    std::vector<SJournalEntry> got;
    ASSERT_TRUE(journal.Query({}, got, &error)) << error;
    // Nothing of the failed batch remains, not even the first two entries.
    EXPECT_TRUE(got.empty());

    // The journal is still usable for the next QUIT.
    ASSERT_TRUE(journal.RecordConfirmedDeletion({Entry("Home", "fifth")}, &error)) << error;
    ASSERT_TRUE(journal.Query({}, got, &error)) << error;
    EXPECT_EQ(Uids(got), std::vector<std::string>{"fifth"});
}

// "Home Office" sits beside "Home" so that an exact account match can be told apart from a prefix
// match.
TEST_F(DeletionJournalTest, QueriesFilterBySinceAccountAndText) {
    CDeletionJournal journal;
    OpenAt(journal);
    std::vector<SJournalEntry> all = {Entry("Home", "h-old", kNow - 3 * kDay),
                                      Entry("Work", "w-mid", kNow - 2 * kDay),
                                      Entry("Home", "h-new", kNow - kDay),
                                      Entry("Home Office", "ho", kNow - kDay + 1)};
    all[1].from = "\xC3\x89T\xC3\x89 Offers <promo@example.com>";   // "ÉTÉ"
    all[2].subject = "Your PRIZE awaits";
    // The match on "prize" must work even when it is surrounded by bytes that are not UTF-8.
    all[3].subject = std::string("\xFFprize\xFF");
    std::string error;
    ASSERT_TRUE(journal.RecordConfirmedDeletion(all, &error)) << error;

    std::int64_t sinceMid = 0;
    // This parses to exactly w-mid's deletedAt, kNow - 2 * kDay, so w-mid's inclusion shows that
    // since is compared with >=.
    ASSERT_TRUE(CDeletionJournal::ParseSince("2024-04-29T12:00:00Z", sinceMid, &error)) << error;
    struct SCase {
        const char* name;
        SJournalQuery query;
        std::vector<std::string> uids;
    };
    // A limit of 0 means no limit, as the "everything" case shows by returning all four entries.
    auto q = [](std::optional<std::int64_t> since, std::string account, std::string text,
                std::size_t limit = 0) {
        SJournalQuery query;
        query.since = since;
        query.account = std::move(account);
        query.text = std::move(text);
        query.limit = limit;
        return query;
    };
    // ho is one second newer than h-new, so it leads. "unknown account" shows the account match is
    // case-sensitive, while the text match ignores case, even for the two-byte UTF-8 letters in
    // w-mid's From. The only stored "%" would have to be literal, and no field has one.
    const SCase cases[] = {
        {"everything", q({}, "", ""), {"ho", "h-new", "w-mid", "h-old"}},
        {"since is inclusive", q(sinceMid, "", ""), {"ho", "h-new", "w-mid"}},
        {"since after all", q(kNow, "", ""), {}},
        {"account is exact", q({}, "Home", ""), {"h-new", "h-old"}},
        {"account and since", q(kNow - kDay, "Home", ""), {"h-new"}},
        {"unknown account", q({}, "home", ""), {}},
        {"text ignores ASCII case", q({}, "", "prize"), {"ho", "h-new"}},
        {"text ignores case beyond ASCII", q({}, "", "\xC3\xA9t\xC3\xA9"), {"w-mid"}},
        {"text in From", q({}, "", "PROMO@"), {"w-mid"}},
        {"text with LIKE wildcards is literal", q({}, "", "%"), {}},
        {"text and account", q({}, "Home", "PRIZE"), {"h-new"}},
        {"limit keeps the newest", q({}, "", "", 2), {"ho", "h-new"}},
    };
    for (const SCase& c : cases) {
        std::vector<SJournalEntry> got;
        // Each case's name is streamed into the failure message, so a failing row identifies
        // itself.
        ASSERT_TRUE(journal.Query(c.query, got, &error)) << c.name << ": " << error;
        EXPECT_EQ(Uids(got), c.uids) << c.name;
    }
}

TEST_F(DeletionJournalTest, SinceAcceptsDatesAndIsoTimes) {
    struct SCase {
        const char* text;
        std::int64_t expected;   // -1: refused
    };
    // A bare date means midnight UTC, 12 hours before kNow. Offsets are subtracted: 14:00 at
    // +02:00 and 07:30 at -0430 both give 12:00Z, with or without a colon. Seconds, fractions and
    // Z are optional, and a space may stand for T. Refused inputs are a non-leap February 29,
    // impossible months or days, single-digit fields, hour 24, an hour without minutes, a
    // one-digit offset, trailing text and empty input.
    const SCase cases[] = {
        {"2024-05-01", kNow - 12 * 3600},
        {"2024-05-01T12:00", kNow},
        {"2024-05-01T12:00:00Z", kNow},
        {"2024-05-01 12:00:00", kNow},
        {"2024-05-01T12:00:00.75Z", kNow},
        {"2024-05-01T14:00:00+02:00", kNow},
        {"2024-05-01T07:30:00-0430", kNow},
        {"2024-02-29", 1709164800},
        {"1970-01-01", 0},
        {"2023-02-29", -1},
        {"2024-13-01", -1},
        {"2024-04-31", -1},
        {"2024-5-1", -1},
        {"2024-05-01T24:00", -1},
        {"2024-05-01T12", -1},
        {"2024-05-01T12:00:00+2", -1},
        {"2024-05-01T12:00:00Zjunk", -1},
        {"2024-05-01x", -1},
        {"yesterday", -1},
        {"", -1},
    };
    for (const SCase& c : cases) {
        std::int64_t got = -1;
        std::string error;
        const bool ok = CDeletionJournal::ParseSince(c.text, got, &error);
        if (c.expected < 0) {
            EXPECT_FALSE(ok) << c.text;
            // Every refusal names the expected format, whichever part of the input was wrong.
            EXPECT_NE(error.find("YYYY-MM-DD"), std::string::npos) << c.text;
        } else {
            EXPECT_TRUE(ok) << c.text << ": " << error;
            EXPECT_EQ(got, c.expected) << c.text;
        }
    }
    // TimeText writes the Z form that ParseSince reads back to the same number.
    EXPECT_EQ(CDeletionJournal::TimeText(kNow), "2024-05-01T12:00:00Z");
}

TEST_F(DeletionJournalTest, OldEntriesArePurgedByTheStoredRetention) {
    {
        CDeletionJournal journal;
        OpenAt(journal);
        EXPECT_EQ(journal.RetentionDays(), CDeletionJournal::kDefaultRetentionDays);
        std::string error;
        // Recording purges too: the 31-day entry is past the default 30 days and goes at once,
        // while the 29-day entry stays.
        ASSERT_TRUE(journal.RecordConfirmedDeletion(
            {Entry("Home", "31 days", kNow - 31 * kDay), Entry("Home", "29 days", kNow - 29 * kDay),
             Entry("Home", "9 days", kNow - 9 * kDay)},
            &error))
            << error;
        // Recording purged what was past the default 30 days.
        std::vector<SJournalEntry> got;
        ASSERT_TRUE(journal.Query({}, got, &error));
        EXPECT_EQ(Uids(got), (std::vector<std::string>{"9 days", "29 days"}));

        // Values outside 0 to kMaxRetentionDays are refused; 10 is stored in the file.
        EXPECT_FALSE(journal.SetRetentionDays(-1, &error));
        EXPECT_FALSE(journal.SetRetentionDays(CDeletionJournal::kMaxRetentionDays + 1, &error));
        ASSERT_TRUE(journal.SetRetentionDays(10, &error)) << error;
    }
    // The setting is kept in the journal and applied when it is opened.
    CDeletionJournal journal;
    OpenAt(journal);
    // The stored 10 days is read back at opening, and the purge at opening removes the 29-day
    // entry.
    EXPECT_EQ(journal.RetentionDays(), 10);
    std::vector<SJournalEntry> got;
    std::string error;
    ASSERT_TRUE(journal.Query({}, got, &error));
    EXPECT_EQ(Uids(got), std::vector<std::string>{"9 days"});

    // Starting at -1 makes it visible that Purge writes the count. A value of 0 keeps everything,
    // as the migrated version 1 file with retention 0 also shows.
    int removed = -1;
    ASSERT_TRUE(journal.Purge(0, &error, &removed));
    EXPECT_EQ(removed, 0);
    ASSERT_TRUE(journal.Purge(9, &error, &removed));
    // The cutoff is strict: an entry exactly nine days old survives Purge(9), and Purge(8) removes
    // it.
    EXPECT_EQ(removed, 0);   // exactly nine days old is not older than nine days
    ASSERT_TRUE(journal.Purge(8, &error, &removed));
    EXPECT_EQ(removed, 1);
}

TEST_F(DeletionJournalTest, TheFileIsOwnerOnly) {
    {
        CDeletionJournal journal;
        OpenAt(journal);
        ASSERT_TRUE(journal.RecordConfirmedDeletion({Entry("Home", "a")}));
    }
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // A new file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // After the mode is loosened to 0644, Open sets it back to 0600.
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    CDeletionJournal journal;
    OpenAt(journal);
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DeletionJournalTest, ADamagedFileIsKeptAsideAndANewJournalStarted) {
    // A journal with enough in it to fill several pages.
    std::string sound;
    {
        CDeletionJournal journal;
        OpenAt(journal);
        std::vector<SJournalEntry> entries;
        // Eight copies of 3000 bytes make the file larger than 8192 bytes, so the 4096-byte
        // overwrite at offset 4096 lies inside it.
        for (int i = 0; i < 8; ++i) {
            entries.push_back(Entry("Home", "uid-" + std::to_string(i)));
            entries.back().storedText.assign(3000, 'x');
        }
        ASSERT_TRUE(journal.RecordConfirmedDeletion(entries));
    }
    sound = ReadBytes(path_);
    ASSERT_GT(sound.size(), 8192u);

    struct SCase {
        const char* name;
        std::string bytes;
    };
    std::string badHeader = sound;
    // Replaces the 16-byte header string that every SQLite file starts with.
    badHeader.replace(0, 16, "Not SQLite at al");
    std::string badPage = sound;
    badPage.replace(4096, 4096, std::string(4096, '\xA5'));
    const SCase cases[] = {
        {"text file", "These are my notes, not a database.\n"},
        {"header overwritten", badHeader},
        {"page overwritten", badPage},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the directory for each case, so an aside file left by an earlier case cannot
        // force a numbered name.
        for (const std::string& name : Files()) ::unlink((dir_ + "/" + name).c_str());
        WriteBytes(path_, c.bytes);

        CDeletionJournal journal;
        journal.SetClock([] { return kNow; });
        std::string error;
        ASSERT_TRUE(journal.Open(dir_, &error)) << error;
        // The aside name is the journal path plus ".damaged-" and the clock time in compact form.
        const std::string aside = path_ + ".damaged-20240501T120000Z";
        EXPECT_EQ(journal.Notice(), "The deletion journal " + path_ + " was damaged; it was kept as " +
                                        aside + " and a new journal was started.");
        // Compared with == so that a failure does not print binary bytes.
        EXPECT_TRUE(ReadBytes(aside) == c.bytes) << "the damaged file was not kept as it was";

        std::vector<SJournalEntry> got;
        ASSERT_TRUE(journal.Query({}, got, &error)) << error;
        EXPECT_TRUE(got.empty());
        // The fresh journal accepts entries, which leaves a valid file behind after the loop.
        ASSERT_TRUE(journal.RecordConfirmedDeletion({Entry("Home", "after")}, &error)) << error;
    }

    // A second damage the same second does not overwrite the first one kept.
    WriteBytes(path_, "again damaged, again kept");
    CDeletionJournal journal;
    journal.SetClock([] { return kNow; });
    ASSERT_TRUE(journal.Open(dir_));
    EXPECT_TRUE(ReadBytes(path_ + ".damaged-20240501T120000Z") == cases[2].bytes);
    EXPECT_EQ(ReadBytes(path_ + ".damaged-20240501T120000Z-2"), "again damaged, again kept");
}

TEST_F(DeletionJournalTest, RefusalsLeaveTheFileAsItIs) {
    {
        CDeletionJournal journal;
        OpenAt(journal);
    }
    // One version above the newest the code knows, which Open must refuse rather than migrate or
    // set aside.
    RawSql("PRAGMA user_version = " + std::to_string(CDeletionJournal::kSchemaVersion + 1));
    const std::string before = ReadBytes(path_);
    CDeletionJournal journal;
    std::string error;
    EXPECT_FALSE(journal.Open(dir_, &error));
    EXPECT_NE(error.find("newer version"), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(path_), before);
    // The only file is the journal itself, so a refusal creates no aside copy.
    EXPECT_EQ(Files(), std::vector<std::string>{CDeletionJournal::kFileName});

    // Without an open journal every operation says so instead of failing
    // silently.
    EXPECT_FALSE(journal.RecordConfirmedDeletion({Entry("Home", "x")}, &error));
    // Operations on a journal that never opened fail with this exact message.
    EXPECT_EQ(error, "The deletion journal is not open.");
    std::vector<SJournalEntry> got;
    EXPECT_FALSE(journal.Query({}, got, &error));
    // A missing directory is not created; the error names the full path that could not be opened.
    EXPECT_FALSE(journal.Open(dir_ + "/absent", &error));
    EXPECT_NE(error.find("absent/Quillmere_Journal.sqlite"), std::string::npos) << error;
}

}  // namespace

namespace {

// Version 1 of the journal, as that program created it: every entry in it
// was confirmed.
const char* const kVersion1Schema =
    "CREATE TABLE deletion("
    " id INTEGER PRIMARY KEY, deleted_at INTEGER NOT NULL, deleted_at_text TEXT NOT NULL,"
    " account TEXT NOT NULL, uid TEXT NOT NULL, sender TEXT NOT NULL, subject TEXT NOT NULL,"
    " message_date TEXT NOT NULL, status TEXT NOT NULL, reasoning TEXT NOT NULL,"
    " stored_text BLOB NOT NULL);"
    "CREATE INDEX deletion_by_time ON deletion(deleted_at);"
    "CREATE INDEX deletion_by_account ON deletion(account, deleted_at);"
    "CREATE TABLE setting(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "INSERT INTO setting VALUES('retention_days', '0');"
    "INSERT INTO deletion VALUES(1, 1000, '1970-01-01T00:16:40Z', 'Work', 'w1', 'A <a@x.org>',"
    " 'first', 'Mon, 6 Jan 2003', 'SPAM', ' (9.000) offer', x'2b6f6b0d0a');"
    "INSERT INTO deletion VALUES(2, 2000, '1970-01-01T00:33:20Z', 'Home', 'h1', 'B <b@x.org>',"
    " 'second', 'Tue, 7 Jan 2003', 'Direct', 'Direct deletion', x'00ff');"
    "PRAGMA user_version=1;";

}  // namespace

// A journal of the previous version is brought up to date in place: every
// entry stays, as deleted, with every field and the retention it had; new
// pending entries then work beside them.
TEST_F(DeletionJournalTest, AVersionOneJournalIsMigratedInPlaceAndKeepsEveryEntry) {
    // The version 1 file is written before any journal opens it. Its stored retention of 0 means
    // the entries at 1000 and 2000 seconds survive the purge at opening.
    RawSql(kVersion1Schema);
    CDeletionJournal journal;
    OpenAt(journal);
    EXPECT_EQ(journal.RetentionDays(), 0);
    std::vector<SJournalEntry> got;
    ASSERT_TRUE(journal.Query({}, got));
    // h1, deleted at 2000, is newer than w1 at 1000, so it comes first.
    ASSERT_EQ(Uids(got), (std::vector<std::string>{"h1", "w1"}));
    EXPECT_FALSE(got[0].pending);
    EXPECT_FALSE(got[1].pending);
    EXPECT_EQ(got[1].deletedAt, 1000);
    EXPECT_EQ(got[1].from, "A <a@x.org>");
    EXPECT_EQ(got[1].subject, "first");
    EXPECT_EQ(got[1].reasoning, " (9.000) offer");
    EXPECT_EQ(got[1].storedText, "+ok\r\n");
    EXPECT_EQ(got[0].storedText, std::string("\x00\xff", 2));
    EXPECT_EQ(got[0].status, "Direct");
    // Migrated entries have no IMAP folder and a UIDVALIDITY of 0, the same values a POP3 entry
    // has.
    for (const SJournalEntry& e : got) {
        EXPECT_EQ(e.folder, "");
        EXPECT_EQ(e.uidValidity, 0u);
    }
    journal.Close();

    // Migrated once: the file says so, and opening again changes nothing.
    CDeletionJournal again;
    OpenAt(again);
    std::vector<std::int64_t> ids;
    // w2 is pending and stamped kNow, so it leads the migrated entries.
    ASSERT_TRUE(again.RecordPending({Entry("Work", "w2")}, ids));
    ASSERT_TRUE(again.Query({}, got));
    ASSERT_EQ(Uids(got), (std::vector<std::string>{"w2", "h1", "w1"}));
    EXPECT_TRUE(got[0].pending);
    // The file's own user_version is read directly, so the migration is recorded in the file
    // itself.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), CDeletionJournal::kSchemaVersion);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// Pending entries: confirmed, dropped, or settled by a listing (listed:
// still there, the entry goes; not listed: deleted; no id: stays pending);
// a pending entry is never purged, however old.
TEST_F(DeletionJournalTest, PendingEntriesAreConfirmedDroppedOrSettled) {
    CDeletionJournal journal;
    OpenAt(journal);
    // A one-day retention, so that the five-day-old pending entry "a" would be purged if pending
    // entries were purgeable.
    ASSERT_TRUE(journal.SetRetentionDays(1));
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(journal.RecordPending({Entry("Work", "a", kNow - 5 * kDay), Entry("Work", "b"),
                                       Entry("Work", "c"), Entry("Work", "0"), Entry("Home", "a"),
                                       Entry("Work", "d")},
                                      ids));
    // The ids come back one per entry, in input order; the indexes below rely on that order.
    ASSERT_EQ(ids.size(), 6u);
    ASSERT_TRUE(journal.Purge(1));
    // Work:d becomes deleted, and settling later leaves it alone.
    ASSERT_TRUE(journal.ConfirmDeleted({ids[5]}));
    // Work:c is removed entirely, not marked deleted.
    ASSERT_TRUE(journal.DropPending({ids[2]}));

    SJournalSettled settled;
    ASSERT_TRUE(journal.SettlePending(
        "Work", [](const std::string& uid) { return uid == "b"; }, &settled));
    EXPECT_EQ(settled.deleted, 1);
    EXPECT_EQ(settled.dropped, 1);
    EXPECT_EQ(settled.deletedUids, std::vector<std::string>{"a"});

    std::vector<SJournalEntry> got;
    ASSERT_TRUE(journal.Query({}, got));
    std::vector<std::string> pending, deleted;
    for (const auto& e : got) (e.pending ? pending : deleted).push_back(e.account + ":" + e.uid);
    std::sort(pending.begin(), pending.end());
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(pending, (std::vector<std::string>{"Home:a", "Work:0"}));
    EXPECT_EQ(deleted, (std::vector<std::string>{"Work:a", "Work:d"}));
    // Confirmed entries carry the time the deletion became known.
    for (const auto& e : got)
        if (!e.pending) {
            // Even "a", recorded five days back, carries kNow once confirmed, so confirming
            // restamps the time.
            EXPECT_EQ(e.deletedAt, kNow);
        }
}

// Where an IMAP message was goes with its entry whichever way it was
// written (pending then confirmed, or confirmed at once), byte for byte and
// up to the largest UIDVALIDITY; a POP3 entry has none.
TEST_F(DeletionJournalTest, AnEntryKeepsTheFolderAndUidValidityItWasDeletedFrom) {
    struct SPlaceCase {
        const char* uid;
        std::string folder;
        std::uint32_t uidValidity;
    };
    // A UIDVALIDITY of 0xFFFFFFFF checks the full unsigned 32-bit range. The explicit length keeps
    // every byte of the quoted folder name with its trailing tab.
    const SPlaceCase cases[] = {
        {"imap", "INBOX", 1714564800u},
        {"nested", std::string("Lists/\xc3\x84rger \"quoted\"\t", 22), 0xFFFFFFFFu},
        {"pop3", "", 0u},
    };
    CDeletionJournal journal;
    OpenAt(journal);
    std::vector<SJournalEntry> pending, confirmed;
    // Each case goes in twice: with the prefix "p-" through pending then confirmation, and with
    // "c-" as confirmed at once.
    for (const SPlaceCase& c : cases) {
        SJournalEntry e = Entry("Work", std::string("p-") + c.uid);
        e.folder = c.folder;
        e.uidValidity = c.uidValidity;
        pending.push_back(e);
        e.uid = std::string("c-") + c.uid;
        confirmed.push_back(e);
    }
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(journal.RecordPending(pending, ids));
    ASSERT_TRUE(journal.ConfirmDeleted(ids));
    ASSERT_TRUE(journal.RecordConfirmedDeletion(confirmed));
    std::vector<SJournalEntry> got;
    ASSERT_TRUE(journal.Query({}, got));
    ASSERT_EQ(got.size(), 2 * std::size(cases));
    for (const SJournalEntry& e : got) {
        SCOPED_TRACE(e.uid);
        const auto c = std::find_if(std::begin(cases), std::end(cases), [&](const SPlaceCase& x) {
            // Strips the two-character "p-" or "c-" prefix to find the case an entry came from.
            return e.uid.substr(2) == x.uid;
        });
        ASSERT_NE(c, std::end(cases));
        EXPECT_EQ(e.folder, c->folder);
        EXPECT_EQ(e.uidValidity, c->uidValidity);
        SJournalEntry one;
        // Fetching one entry by id must return the same place fields as the list did.
        ASSERT_TRUE(journal.Entry(e.id, one));
        EXPECT_EQ(one.folder, c->folder);
        EXPECT_EQ(one.uidValidity, c->uidValidity);
    }
}

// Putting deleted messages back on an IMAP account's server, against a
// scripted server: the whole copy is APPENDed to the folder it was deleted
// from (the account's folder for entries that name none),
// its bytes as kept, dated by its Date header (else the deletion's time);
// entries that cannot go back are named with why and nothing is sent for
// them. And the date-time read from a Date header.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "journal/deletion_journal.h"
#include "app/journal_actions.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

namespace {

using PutBackSrv = CFakePopServer;

// The double space and the trailing "(CET)" comment must still give the APPEND date "07-Dec-2026
// 10:00:00 +0100".
const std::string kPutBackDated =
    "From: a@example.org\r\nDate: Mon,  7 Dec 2026 10:00:00 +0100 (CET)\r\nSubject: dated\r\n\r\nbody\r\n";
// Has no Date header, so its APPEND is dated by the deletion time.
const std::string kPutBackUndated = "From: b@example.org\r\nSubject: undated\r\n\r\nbody\r\n.\r\n";

// Journals `text` (or, empty, no copy) for `account`, deleted at `at`.
std::int64_t PutBackEntry(CDeletionJournal& journal, const std::string& account, const std::string& uid,
                          const std::string& text, std::int64_t at, bool moved = false,
                          const std::string& folder = "") {
    SJournalEntry e;
    e.account = account;
    e.folder = folder;
    e.uid = uid;
    e.status = "SPAM";
    // A fixed view text; only a non-empty `text` gives the entry a whole copy.
    e.storedText = "+OK 1 octets\r\nSubject: x\r\n\r\n";
    std::int64_t id = 0;
    // Set before the batch so that the entry's deletion time is `at`.
    journal.SetClock([at] { return at; });
    auto batch = journal.BeginPending();
    EXPECT_TRUE(batch && batch->Add(e, id));
    if (!text.empty()) {
        EXPECT_TRUE(batch->StartCopy(id));
        EXPECT_TRUE(batch->AppendCopy(text));
        EXPECT_TRUE(batch->FinishCopy());
    }
    EXPECT_TRUE(batch->Commit());
    // Moved entries are confirmed as moved, all others as deleted; the put-back treats the two
    // differently.
    EXPECT_TRUE(moved ? journal.ConfirmMoved({id}) : journal.ConfirmDeleted({id}));
    return id;
}

}  // namespace

TEST(JournalPutBack, EachWholeCopyIsAppendedToItsFolderWithItsDate) {
    // The byte counts sent in the IMAP literals {n}.
    const std::string dated = std::to_string(kPutBackDated.size());
    const std::string undated = std::to_string(kPutBackUndated.size());
    // Only two entries reach the server. The first goes back to "Lists", the folder the account's
    // row names. The second goes to "Old", its own folder, where the server answers NO, and the
    // session still ends with LOGOUT.
    auto server = CScriptedServer::Make({
        PutBackSrv::Send("* OK ready\r\n"),
        PutBackSrv::Expect("a1 CAPABILITY\r\n"),
        PutBackSrv::Send("* CAPABILITY IMAP4rev1\r\na1 OK done\r\n"),
        PutBackSrv::Expect("a2 LOGIN \"me\" \"pw\"\r\n"),
        PutBackSrv::Send("a2 OK [CAPABILITY IMAP4rev1 UIDPLUS] in\r\n"),
        PutBackSrv::Expect("a3 EXAMINE \"Lists\"\r\n"),
        PutBackSrv::Send("* 0 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\na3 OK [READ-ONLY] done\r\n"),
        PutBackSrv::Expect("a4 APPEND \"Lists\" \"07-Dec-2026 10:00:00 +0100\" {" + dated + "}\r\n"),
        PutBackSrv::Send("+ go\r\n"),
        PutBackSrv::Expect(kPutBackDated + "\r\n"),
        PutBackSrv::Send("a4 OK [APPENDUID 7 1] done\r\n"),
        PutBackSrv::Expect("a5 APPEND \"Old\" \"02-Jan-2027 03:04:05 +0000\" {" + undated + "}\r\n"),
        PutBackSrv::Send("a5 NO [OVERQUOTA] mailbox full\r\n"),
        PutBackSrv::Expect("a6 LOGOUT\r\n"),
        PutBackSrv::Send("* BYE bye\r\na6 OK\r\n"),
    });
    CMailApp m;
    m.Use(server);
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "pw");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Folder, "Lists");
    // A POP3 account that is never contacted; its entry is refused before any connection.
    m.SetAccount(2, "Pop", "pop.example.org:995", "a", "pw1");
    CDeletionJournal* journal = m.app.Journal();
    ASSERT_NE(journal, nullptr);
    const std::int64_t at = 1798859045;   // 2027-01-02 03:04:05 UTC
    const std::int64_t first = PutBackEntry(*journal, "Work", "4", kPutBackDated, at);
    // Deleted from another folder of the account: it goes back there.
    const std::int64_t second = PutBackEntry(*journal, "Work", "5", kPutBackUndated, at, false, "Old");
    const std::int64_t viewOnly = PutBackEntry(*journal, "Work", "6", "", at);
    const std::int64_t moved = PutBackEntry(*journal, "Work", "7", "", at, true);
    const std::int64_t pop = PutBackEntry(*journal, "Pop", "8", kPutBackUndated, at);

    // The expected list below has the entries refused without the server, in the order asked, and
    // the server's refusal last.
    const SPutBackResult r = PutBackJournalEntries(m.app, {first, viewOnly, moved, pop, second, 999});
    EXPECT_EQ(r.putBack, 1);
    // The refused APPEND is reported for its entry, not as an error of the whole call.
    EXPECT_TRUE(r.error.empty()) << r.error;
    const struct {
        std::int64_t id;
        const char* why;
    } expected[] = {{viewOnly, "no whole copy"},
                    {moved, "moved to the junk folder of Work"},
                    {pop, "is not an IMAP account"},
                    {999, "no entry 999"},
                    {second, "mailbox full"}};
    ASSERT_EQ(r.notPutBack.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(r.notPutBack[i].id, expected[i].id);
        EXPECT_NE(r.notPutBack[i].why.find(expected[i].why), std::string::npos) << r.notPutBack[i].why;
    }
    // Finish checks that every scripted line was sent and received.
    server->Finish();
    EXPECT_TRUE(server->Errors().empty()) << testing::PrintToString(server->Errors());
}

TEST(JournalPutBack, TheDateTimeComesFromTheDateHeader) {
    const struct {
        const char* header;
        const char* dateTime;
    } cases[] = {
        {"Date: Mon, 7 Dec 2026 10:00:00 +0100\r\n", "07-Dec-2026 10:00:00 +0100"},
        {"date: 17 dec 2026 23:59 -0530\r\n", "17-Dec-2026 23:59:00 -0530"},
        {"Date: Mon,\r\n 7 Dec 2026\r\n\t10:00:00 +0000 (UTC)\r\n", "07-Dec-2026 10:00:00 +0000"},
        {"Date: Mon, 7 Dec 2026 10:00:00 GMT\r\n", ""},
        {"Date: 32 Dec 2026 10:00:00 +0000\r\n", ""},
        {"Date: yesterday\r\n", ""},
        {"Subject: no date\r\n", ""},
        {"X-Date: Mon, 7 Dec 2026 10:00:00 +0100\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // Each text also has a second Date after the blank line. It is body, not header, and must
        // never be read. Lowercase names, minutes without seconds and folded lines are accepted. A
        // zone name such as GMT, day 32, free text or an X-Date header give an empty result.
        EXPECT_EQ(AppendDateOfMessage(std::string("From: a@b\r\n") + c.header + "\r\nDate: 1 Jan 2000 00:00 +0000\r\n"),
                  c.dateTime);
    }
}

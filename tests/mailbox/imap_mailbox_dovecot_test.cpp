// IMAP accounts on the private Dovecot: the check gives the same rows as
// over POP3, and "Delete!" moves (or deletes) exactly the marked messages.
// What the server holds afterwards is read without the program's IMAP code:
// the inbox through the fixture's own POP3 client, the Junk folder from its
// Maildir.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "base/file_io.h"
#include "journal/deletion_journal.h"
#include "mailbox/imap_mailbox.h"
#include "app/journal_actions.h"
#include "operations/mail_commands.h"
#include "presenters/window_words.h"
#include "messages/message_row.h"
#include "messages/message.h"
#include "support/dovecot.h"
#include "support/event_log.h"
#include "support/mail_app.h"
#include "support/layers.h"

namespace {

using Subjects = std::multiset<std::string>;

// The Subject of a header or whole message, "" when it has none.
std::string ImapTestSubjectOf(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        if (line.rfind("Subject: ", 0) == 0) return line.substr(9);
    }
    return std::string();
}

std::string ImapTestMessage(const std::string& subject) {
    return "From: Sender <sender@example.org>\nTo: you@example.org\nSubject: " + subject +
           "\nDate: Mon, 7 Dec 2026 10:00:00 +0000\n\nbody of " + subject + "\n";
}

}  // namespace

class ImapMailboxDovecotTest : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        if (ImapPort() == 0 || ImapsPort() == 0)
            GTEST_SKIP() << "the private Dovecot was started without IMAP";
        m.Mail().SetReplyTimeout(std::chrono::seconds(10));
    }

    // Row `row` is an IMAP account of the leased user on the plain port.
    void ImapAccount(int row, const std::string& name, ESecurity security = ESecurity::None,
                     int port = 0) {
        m.SetAccount(row, name, Host() + ":" + std::to_string(port ? port : ImapPort()),
                     user_.name, user_.password, "check", security);
        m.app.Accounts().sheet.SetCellText(row, AccountCol::Protocol, "IMAP");
    }
    int RowOf(const std::string& subject) const {
        for (int r = 1; r <= m.Rows(); ++r)
            if (m.Row(r, MessageCol::Subject) == subject) return r;
        ADD_FAILURE() << "no row " << subject;
        return 0;
    }
    SMessagePlace PlaceOf(const std::string& subject) const {
        return m.app.Headers().messages.Place(m.app.Headers().MessageNumberOfRow(RowOf(subject)));
    }
    void SetPlaceOf(const std::string& subject, const SMessagePlace& place) {
        m.app.Headers().messages.SetPlace(m.app.Headers().MessageNumberOfRow(RowOf(subject)), place);
    }
    void Mark(const std::string& subject) { m.app.Headers().SetStatusWord(RowOf(subject), "SPAM"); }
    // The subjects in the inbox, through POP3.
    Subjects Inbox() {
        Subjects out;
        for (const std::string& h : ServerHeaders(user_.name, user_.password))
            out.insert(ImapTestSubjectOf(h));
        return out;
    }
    // The subjects in the Junk folder, from its Maildir.
    Subjects Junk() {
        Subjects out;
        const std::string junk = Maildir(user_.name) + "/.Junk";
        for (const char* sub : {"/cur", "/new"}) {
            std::error_code ec;
            for (const auto& f : std::filesystem::directory_iterator(junk + sub, ec)) {
                std::string bytes;
                if (ReadWholeFile(f.path().string(), bytes)) out.insert(ImapTestSubjectOf(bytes));
            }
        }
        return out;
    }
    // Delivers messages "m1" .. "mN", checks row 1 and marks `marked`.
    void CheckAndMark(int n, const std::vector<std::string>& marked) {
        for (int i = 1; i <= n; ++i) Deliver(user_.name, ImapTestMessage("m" + std::to_string(i)));
        ASSERT_TRUE(m.Mail().CheckMarkedAccounts()) << m.Info(1) << " / " << m.Status();
        ASSERT_EQ(m.Rows(), n) << m.Info(1);
        for (const std::string& s : marked) Mark(s);
    }

    // Delivers m1, m2 and a large m3, checks, deletes m2 and m3 with the
    // Junk Action `action`, and compares the journal with the server's files.
    void JournalOfADeletion(const char* action, bool moved) {
        ImapAccount(1, "Work");
        m.app.Accounts().sheet.SetCellText(1, AccountCol::JunkAction, action);
        std::string big = "From: Big <big@example.org>\nSubject: m3\nDate: Mon, 7 Dec 2026 10:00:00 +0000\n\n";
        while (big.size() < CImapMailbox::kWholeRange + 5000) big += "a line of the large message, long enough\n";
        Deliver(user_.name, ImapTestMessage("m1"));
        Deliver(user_.name, ImapTestMessage("m2") + ".\n..dots\nFrom here\n");
        Deliver(user_.name, big);
        // The server's own files, by subject, before anything goes.
        std::map<std::string, std::string> held;
        for (const char* sub : {"/cur", "/new"}) {
            std::error_code ec;
            for (const auto& f : std::filesystem::directory_iterator(Maildir(user_.name) + sub, ec)) {
                std::string bytes;
                if (ReadWholeFile(f.path().string(), bytes)) held[ImapTestSubjectOf(bytes)] = bytes;
            }
        }
        ASSERT_EQ(held.size(), 3u);
        ASSERT_TRUE(m.Mail().CheckMarkedAccounts()) << m.Info(1);
        Mark("m2");
        Mark("m3");
        const SMarkedDeletionResult done = m.Mail().DeleteMarkedMessages();
        ASSERT_EQ(done.deleted, 2) << CWindowWords::MarkedDeletionStatusText(done);
        EXPECT_EQ(Inbox(), (Subjects{"m1"}));

        CDeletionJournal* journal = m.app.Journal();
        ASSERT_NE(journal, nullptr);
        SJournalQuery query;
        query.account = "Work";
        std::vector<SJournalEntry> entries;
        ASSERT_TRUE(journal->Query(query, entries));
        ASSERT_EQ(entries.size(), 2u);
        for (const SJournalEntry& e : entries) {
            const std::string subject = ImapTestSubjectOf(ViewMessageOf(e.storedText));
            SCOPED_TRACE(subject);
            EXPECT_FALSE(e.pending);
            EXPECT_EQ(e.moved, moved);
            if (moved) {
                EXPECT_EQ(e.copy, EJournalCopy::None);
                continue;
            }
            ASSERT_EQ(e.copy, EJournalCopy::Whole);
            std::string copy;
            ASSERT_TRUE(journal->ReadCopy(e.id, [&](std::string_view piece) {
                copy.append(piece);
                return true;
            }));
            std::string lf;
            for (std::size_t i = 0; i < copy.size(); ++i)
                if (!(copy[i] == '\r' && i + 1 < copy.size() && copy[i + 1] == '\n')) lf.push_back(copy[i]);
            EXPECT_TRUE(lf == held[subject]) << copy.size() << " vs " << held[subject].size();
        }
        if (moved) EXPECT_EQ(Junk(), (Subjects{"m2", "m3"}));
        // The next check settles nothing differently.
        ASSERT_TRUE(m.Mail().CheckMarkedAccounts()) << m.Info(1);
        ASSERT_TRUE(journal->Query(query, entries));
        ASSERT_EQ(entries.size(), 2u);
        for (const SJournalEntry& e : entries) EXPECT_EQ(e.moved, moved);
    }

    CMailApp m;
};

// The same messages checked over POP3 and over IMAP (plain, STARTTLS and
// IMAPS) give the same rows: From, Subject, Date, Size and the stored text,
// also where the body is longer than the lines asked for, has lines
// beginning with a dot, lines longer than a kilobyte, or no final line
// break.
TEST_F(ImapMailboxDovecotTest, TheSameMessagesGiveTheSameRowsOverPop3AndImap) {
    if (TlsPort() == 0 || CaFile().empty()) GTEST_SKIP() << "no test authority";
    setenv("SSL_CERT_FILE", CaFile().c_str(), 1);
    std::string longBody;
    for (int i = 0; i < 30; ++i) longBody += "line " + std::to_string(i) + "\n";
    const std::vector<std::string> messages = {
        ImapTestMessage("plain"),
        "From: =?UTF-8?B?w4RubmE=?= <anna@example.org>\nSubject: many lines\nDate: Tue, 8 Dec "
        "2026 11:00:00 +0100\n\n" + longBody,
        "From: dots@example.org\nSubject: dots\n\n.\n..leading\n.end\n",
        "From: long@example.org\nSubject: long line\n\n" + std::string(3000, 'x') + "\nnext\n",
        "From: cut@example.org\nSubject: no final break\n\nlast line without one",
        "From: mime@example.org\nSubject: mime\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
        "boundary=b\n\n--b\nContent-Type: text/plain\n\nhello\n--b--\n",
    };
    for (const std::string& msg : messages) Deliver(user_.name, msg);
    m.SetAccount(1, "Pop", HostPort(), user_.name, user_.password);
    ImapAccount(2, "Imap");
    ImapAccount(3, "ImapStartTls", ESecurity::StartTls);
    ImapAccount(4, "Imaps", ESecurity::Tls, ImapsPort());
    ASSERT_TRUE(m.Mail().CheckMarkedAccounts()) << m.Info(2) << " / " << m.Info(3) << " / " << m.Info(4);
    const int n = static_cast<int>(messages.size());
    ASSERT_EQ(m.Rows(), 4 * n) << m.Info(2);
    // Rows of one account lie together, in server order.
    for (int account = 1; account < 4; ++account) {
        for (int i = 1; i <= n; ++i) {
            const int pop = i, imap = account * n + i;
            for (int col : {MessageCol::From, MessageCol::Subject, MessageCol::Date, MessageCol::Size})
                EXPECT_EQ(m.Row(imap, col), m.Row(pop, col)) << "account " << account << " message " << i;
            EXPECT_EQ(m.Stored(imap), m.Stored(pop)) << "account " << account << " message " << i;
        }
    }
    // The POP3 rows are what the server's own TOP gives.
    const std::vector<std::string> tops = ServerTopTexts(user_.name, user_.password, 10);
    ASSERT_EQ(tops.size(), messages.size());
    for (int i = 1; i <= n; ++i) EXPECT_EQ(m.Stored(i), tops[i - 1]) << i;
    // A check reads only: nothing became \Seen, nothing moved.
    EXPECT_EQ(Inbox().size(), messages.size());
    EXPECT_TRUE(Junk().empty());
}

// One account checked over POP3, then (its protocol changed, nothing else)
// over IMAP, saves offline files that are the same byte for byte but for
// what names a message on its server: its UID, and for IMAP the folder and
// its UIDVALIDITY. The stored texts, the "+OK n octets" line each begins
// with included, are the server's bytes whichever protocol brought them.
TEST_F(ImapMailboxDovecotTest, OneMailboxOverPop3AndImapSavesTheSameOfflineFile) {
    std::string longBody;
    for (int i = 0; i < 30; ++i) longBody += "line " + std::to_string(i) + "\n";
    const std::vector<std::string> messages = {
        ImapTestMessage("plain"),
        "From: =?UTF-8?B?w4RubmE=?= <anna@example.org>\nSubject: many lines\n\n" + longBody,
        "From: dots@example.org\nSubject: dots\n\n.\n..leading\n.end\n",
        "From: long@example.org\nSubject: long line\n\n" + std::string(3000, 'x') + "\nnext\n",
        "From: cut@example.org\nSubject: no final break\n\nlast line without one",
        "From: eight@example.org\nSubject: caf\xC3\xA9\n\nna\xC3\xAFve \xFF bytes\n",
    };
    for (const std::string& msg : messages) Deliver(user_.name, msg);
    const int n = static_cast<int>(messages.size());
    const auto checkAndSave = [&](const std::string& name) {
        EXPECT_TRUE(m.Mail().CheckMarkedAccounts()) << m.Info(1);
        EXPECT_EQ(m.Rows(), n);
        std::string error;
        const std::string path = m.dir + "/" + name;
        EXPECT_TRUE(m.app.Headers().SaveOfflineFileTo(path, error)) << error;
        return path;
    };
    m.SetAccount(1, "Mail", HostPort(), user_.name, user_.password);
    const std::string pop = checkAndSave("pop.msg");
    std::vector<std::string> popTexts;
    for (int r = 1; r <= m.Rows(); ++r) popTexts.push_back(m.Stored(r));
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Host, Host() + ":" + std::to_string(ImapPort()));
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
    const std::string imap = checkAndSave("imap.msg");
    ASSERT_EQ(popTexts.size(), static_cast<std::size_t>(n));
    for (int r = 1; r <= n; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(m.Stored(r), popTexts[static_cast<std::size_t>(r - 1)]);
        EXPECT_EQ(m.Stored(r).rfind("+OK ", 0), 0u);
        EXPECT_NE(m.Stored(r).find(" octets\r\n"), std::string::npos) << m.Stored(r).substr(0, 40);
    }
    // Each file read back with its places set aside, and written again.
    const auto withoutPlaces = [&](const std::string& path) {
        std::string error;
        EXPECT_TRUE(m.app.Headers().LoadOfflineFileFrom(path, error)) << error;
        for (int r = 1; r <= m.Rows(); ++r) {
            SMessage record = m.app.Headers().MessageAt(r);
            record.ref.uid.clear();
            record.folder.clear();
            record.uidValidity = 0;
            m.app.Headers().SetMessage(r, record);
        }
        const std::string bare = path + ".bare";
        EXPECT_TRUE(m.app.Headers().SaveOfflineFileTo(bare, error)) << error;
        std::ifstream in(bare, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string popBytes = withoutPlaces(pop);
    EXPECT_FALSE(popBytes.empty());
    EXPECT_TRUE(popBytes == withoutPlaces(imap)) << "the offline files differ beyond the messages' places";
}

// "Delete!" on an IMAP account moves exactly the marked messages to Junk; a
// dry run before it moves nothing.
TEST_F(ImapMailboxDovecotTest, DeleteMovesExactlyTheMarkedToJunkAndADryRunNothing) {
    ImapAccount(1, "Work");
    CheckAndMark(6, {"m2", "m5", "m6"});
    const CEventLog& told = LogEvents(m.Mail());

    const SMarkedDeletionResult dry = m.Mail().DeleteMarkedMessages(true);
    EXPECT_TRUE(dry.simulated);
    EXPECT_EQ(Inbox().size(), 6u);
    EXPECT_TRUE(Junk().empty());

    const SMarkedDeletionResult done = m.Mail().DeleteMarkedMessages();
    EXPECT_EQ(done.deleted, 3) << CWindowWords::MarkedDeletionStatusText(done);
    EXPECT_EQ(Inbox(), (Subjects{"m1", "m3", "m4"}));
    EXPECT_EQ(Junk(), (Subjects{"m2", "m5", "m6"}));
    // Every one moved, none deleted: the run's end says so, and the row's.
    EXPECT_EQ(done.end.deleted, 3);
    EXPECT_EQ(done.end.moved, 3);
    EXPECT_EQ(done.end.accountsUsed, 1);
    ASSERT_EQ(told.accountsDone.size(), 1u);
    EXPECT_EQ(told.accountsDone[0].row, 1);
    EXPECT_EQ(told.accountsDone[0].total, 3);
    EXPECT_TRUE(told.accountsDone[0].movedToJunk);
    for (const char* s : {"m2", "m5", "m6"}) EXPECT_EQ(m.Row(RowOf(s), MessageCol::Status), "Deleted");
    for (const char* s : {"m1", "m3", "m4"}) EXPECT_EQ(m.Row(RowOf(s), MessageCol::Status), "");
}

// With the Junk Action "Delete" the marked messages are expunged by UID:
// gone from the inbox, and not in Junk.
TEST_F(ImapMailboxDovecotTest, TheDeleteActionDeletesExactlyTheMarked) {
    ImapAccount(1, "Work");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::JunkAction, "Delete");
    CheckAndMark(4, {"m1", "m3"});
    const CEventLog& told = LogEvents(m.Mail());
    const SMarkedDeletionResult done = m.Mail().DeleteMarkedMessages();
    EXPECT_EQ(done.deleted, 2) << CWindowWords::MarkedDeletionStatusText(done);
    EXPECT_EQ(Inbox(), (Subjects{"m2", "m4"}));
    EXPECT_TRUE(Junk().empty());
    EXPECT_EQ(done.end.deleted, 2);
    EXPECT_EQ(done.end.moved, 0);
    EXPECT_EQ(done.end.accountsUsed, 1);
    ASSERT_EQ(told.accountsDone.size(), 1u);
    EXPECT_EQ(told.accountsDone[0].total, 2);
    EXPECT_FALSE(told.accountsDone[0].movedToJunk);
}

// What the deletion journal keeps: an account that deletes keeps a whole
// copy of each message, the bytes the server holds (line ends aside), also
// of a message larger than one range fetched; one that moves to Junk keeps
// none, and its entries say moved.
TEST_F(ImapMailboxDovecotTest, TheDeleteActionJournalsWholeCopies) { JournalOfADeletion("Delete", false); }

TEST_F(ImapMailboxDovecotTest, AMoveToJunkIsJournalledAsMovedWithoutACopy) {
    JournalOfADeletion("Move to Junk", true);
}

// A message deleted from an IMAP account is put back from its whole copy:
// in the inbox again, the same bytes as before (line ends aside).
TEST_F(ImapMailboxDovecotTest, ADeletedMessagePutBackIsInTheInboxAgain) {
    ImapAccount(1, "Work");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::JunkAction, "Delete");
    const std::string original = ImapTestMessage("m2") + ".\n..dots\nFrom here\n";
    Deliver(user_.name, ImapTestMessage("m1"));
    Deliver(user_.name, original);
    ASSERT_TRUE(m.Mail().CheckMarkedAccounts()) << m.Info(1);
    Mark("m2");
    ASSERT_EQ(m.Mail().DeleteMarkedMessages().deleted, 1);
    ASSERT_EQ(Inbox(), (Subjects{"m1"}));

    CDeletionJournal* journal = m.app.Journal();
    ASSERT_NE(journal, nullptr);
    std::vector<SJournalEntry> entries;
    ASSERT_TRUE(journal->Query(SJournalQuery{}, entries));
    ASSERT_EQ(entries.size(), 1u);
    const SPutBackResult r = PutBackJournalEntries(m.app, {entries[0].id});
    EXPECT_EQ(r.putBack, 1) << (r.notPutBack.empty() ? r.error : r.notPutBack[0].why);
    EXPECT_EQ(Inbox(), (Subjects{"m1", "m2"}));
    std::string back;
    for (const char* sub : {"/cur", "/new"}) {
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(Maildir(user_.name) + sub, ec)) {
            std::string bytes;
            if (ReadWholeFile(f.path().string(), bytes) && ImapTestSubjectOf(bytes) == "m2") back = bytes;
        }
    }
    std::string lf;
    for (std::size_t i = 0; i < back.size(); ++i)
        if (!(back[i] == '\r' && i + 1 < back.size() && back[i + 1] == '\n')) lf.push_back(back[i]);
    EXPECT_EQ(lf, original);
}

// When the folder's UIDVALIDITY is no longer the one of the check, the
// check's UIDs may name other messages: nothing is moved, and the user is
// told why.
TEST_F(ImapMailboxDovecotTest, AChangedUidValidityMovesNothing) {
    ImapAccount(1, "Work");
    CheckAndMark(3, {"m1", "m2"});
    const SMessagePlace checked = PlaceOf("m1");
    ASSERT_EQ(checked.folder, "INBOX");
    ASSERT_NE(checked.uidValidity, 0u);
    EXPECT_EQ(PlaceOf("m3"), checked);
    // The folder as the check saw it had another UIDVALIDITY than it has now.
    for (const char* s : {"m1", "m2", "m3"})
        SetPlaceOf(s, {checked.accountId, checked.folder, checked.uidValidity + 1});

    const SMarkedDeletionResult done = m.Mail().DeleteMarkedMessages();
    EXPECT_EQ(done.deleted, 0);
    // Each marked row is named with why: its folder's UIDVALIDITY changed.
    ASSERT_EQ(done.notTheMarked.size(), 2u) << CWindowWords::MarkedDeletionStatusText(done);
    for (const SDryRunEntry& e : done.notTheMarked) {
        EXPECT_EQ(e.why.kind, ELeftReason::NotCheckedHere) << e.subject;
        EXPECT_EQ(e.why.place.kind, EPlaceRefusal::UidValidityChanged) << e.subject;
        EXPECT_EQ(e.why.place.folder, "INBOX");
    }
    EXPECT_EQ(Inbox(), (Subjects{"m1", "m2", "m3"}));
    EXPECT_TRUE(Junk().empty());
    for (const char* s : {"m1", "m2"}) EXPECT_EQ(m.Row(RowOf(s), MessageCol::Status), "SPAM");

    // Checked again, the rows carry the folder's present UIDVALIDITY, and
    // the marked ones go.
    m.app.Headers().ClearAllMessages();
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Check, "check");
    ASSERT_TRUE(m.Mail().CheckMarkedAccounts());
    EXPECT_EQ(PlaceOf("m1"), checked);
    Mark("m1");
    Mark("m2");
    EXPECT_EQ(m.Mail().DeleteMarkedMessages().deleted, 2);
    EXPECT_EQ(Inbox(), (Subjects{"m3"}));
    EXPECT_EQ(Junk(), (Subjects{"m1", "m2"}));
}

// Each marked row is judged by its own place: a row found in another folder
// (even under the UIDVALIDITY this folder has), under another UIDVALIDITY,
// or with none kept stays, in the dry run as in the deletion, while a row
// checked here goes.
TEST_F(ImapMailboxDovecotTest, ARowOfAnotherPlaceStaysWhileTheOthersGo) {
    ImapAccount(1, "Work");
    CheckAndMark(5, {"m1", "m2", "m3", "m4"});
    const SMessagePlace here = PlaceOf("m1");
    ASSERT_NE(here.uidValidity, 0u);
    struct SOtherPlace {
        const char* subject;
        SMessagePlace place;
        EPlaceRefusal why;
    };
    const SOtherPlace others[] = {
        {"m1", {here.accountId, "Archive", here.uidValidity}, EPlaceRefusal::OtherFolder},
        {"m2", {here.accountId, "INBOX", here.uidValidity ^ 0x5a5a}, EPlaceRefusal::UidValidityChanged},
        {"m3", {here.accountId, "", 0}, EPlaceRefusal::FolderNotChecked},
    };
    for (const SOtherPlace& o : others) SetPlaceOf(o.subject, o.place);

    const SMarkedDeletionResult dry = m.Mail().DeleteMarkedMessages(true);
    ASSERT_EQ(dry.dryRun.size(), 4u);
    for (const SDryRunEntry& e : dry.dryRun) {
        if (e.subject == "m4") {
            EXPECT_TRUE(e.wouldDelete) << CWindowWords::LeftReasonText(e.why);
            continue;
        }
        EXPECT_FALSE(e.wouldDelete) << e.subject;
        const auto o = std::find_if(std::begin(others), std::end(others),
                                    [&](const SOtherPlace& x) { return e.subject == x.subject; });
        ASSERT_NE(o, std::end(others)) << e.subject;
        EXPECT_EQ(e.why.kind, ELeftReason::NotCheckedHere) << e.subject;
        EXPECT_EQ(e.why.place.kind, o->why) << e.subject;
    }
    EXPECT_EQ(Inbox().size(), 5u);

    const SMarkedDeletionResult done = m.Mail().DeleteMarkedMessages();
    EXPECT_EQ(done.deleted, 1) << CWindowWords::MarkedDeletionStatusText(done);
    ASSERT_EQ(done.notTheMarked.size(), 3u) << CWindowWords::MarkedDeletionStatusText(done);
    for (const SOtherPlace& o : others) {
        const auto e = std::find_if(done.notTheMarked.begin(), done.notTheMarked.end(),
                                    [&](const SDryRunEntry& x) { return x.subject == o.subject; });
        ASSERT_NE(e, done.notTheMarked.end()) << o.subject;
        EXPECT_EQ(e->why.kind, ELeftReason::NotCheckedHere) << o.subject;
        EXPECT_EQ(e->why.place.kind, o.why) << o.subject;
    }
    EXPECT_EQ(Inbox(), (Subjects{"m1", "m2", "m3", "m5"}));
    EXPECT_EQ(Junk(), (Subjects{"m4"}));
    for (const char* s : {"m1", "m2", "m3"}) EXPECT_EQ(m.Row(RowOf(s), MessageCol::Status), "SPAM");
    EXPECT_EQ(m.Row(RowOf("m4"), MessageCol::Status), "Deleted");
    // The journal says where the moved one was; the rows left have no entry.
    std::string error;
    CDeletionJournal* journal = m.app.Journal(&error);
    ASSERT_NE(journal, nullptr) << error;
    std::vector<SJournalEntry> entries;
    ASSERT_TRUE(journal->Query({}, entries, &error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].uid, m.Row(RowOf("m4"), MessageCol::Uid));
    EXPECT_EQ(entries[0].folder, "INBOX");
    EXPECT_EQ(entries[0].uidValidity, here.uidValidity);
    EXPECT_FALSE(entries[0].pending);
}

// The direct deletion of the first messages of an IMAP account moves them to
// Junk; its dry run moves nothing.
TEST_F(ImapMailboxDovecotTest, DirectDeletionMovesTheFirstMessagesToJunk) {
    ImapAccount(1, "Work");
    for (int i = 1; i <= 5; ++i) Deliver(user_.name, ImapTestMessage("m" + std::to_string(i)));
    SDirectDeletionRequest request;
    request.count = 2;
    request.keepMatching = false;
    request.dryRun = true;
    const SDirectDeletionResult dry = m.Mail().DeleteDirect(1, request);
    EXPECT_TRUE(dry) << m.Status();
    EXPECT_EQ(Inbox().size(), 5u);
    EXPECT_TRUE(Junk().empty());

    request.dryRun = false;
    const SDirectDeletionResult done = m.Mail().DeleteDirect(1, request);
    EXPECT_TRUE(done) << m.Status() << " / " << m.Info(1);
    EXPECT_EQ(Inbox(), (Subjects{"m3", "m4", "m5"}));
    EXPECT_EQ(Junk(), (Subjects{"m1", "m2"}));
    EXPECT_EQ(done.ending, EDirectDeletionEnding::Ended);
    EXPECT_TRUE(done.end.movedToJunk);
    EXPECT_EQ(done.end.deleted, 2);
    EXPECT_EQ(done.end.mailCount, 5);
    EXPECT_EQ(m.Status(), CWindowWords::DirectDeletionStatusText(done));
}

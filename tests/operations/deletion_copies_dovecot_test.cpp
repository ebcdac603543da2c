// "Delete!" on the private Dovecot keeps a whole copy of every message it
// deletes: each one put back from the journal (as .eml, into an mbox file and
// into a Maildir) is the very file the server held, line ends aside.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "app/app_core.h"
#include "journal/deletion_journal.h"
#include "app/journal_actions.h"
#include "operations/mail_commands.h"
#include "messages/message_row.h"
#include "support/dovecot.h"
#include "support/recording_ui.h"
#include "support/layers.h"

namespace {

std::string CopiesFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CopiesWithoutCr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Line ends aside: LF alone, and a final one (POP3 can only send a message
// that ends in a line end, so a server adds one where the file has none).
std::string CopiesLines(std::string text) {
    text = CopiesWithoutCr(std::move(text));
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

// Messages that test what a copy must keep: a line of a lone dot and lines
// that begin with dots (stuffed on the wire), "From " lines (quoted in an
// mbox), a long line, eight-bit bytes, and no blank line at the end.
std::string CopiesMessage(int n) {
    const std::string k = std::to_string(n);
    std::string body = "Hello " + k + "\n.\n..two dots\n.leading dot\nFrom here on\n>From quoted\n" +
                       std::string(3000, static_cast<char>('a' + n)) + "\n\xc3\xa9t\xc3\xa9\n";
    for (int i = 0; i < 200 * n; ++i) body += "filler line " + std::to_string(i) + "\n";
    return "Return-Path: <s" + k + "@example.org>\nFrom: <s" + k + "@example.org>\nSubject: copy " +
           k + "\nMessage-ID: <copy" + k + "@example.org>\n\n" + body + "last line";
}

// The Maildir file of the message whose Subject is `subject`.
std::string CopiesServerFile(const std::string& user, const std::string& subject) {
    for (const char* sub : {"/cur", "/new"}) {
        for (const auto& e :
             std::filesystem::directory_iterator(CDovecotFixture::Maildir(user) + sub)) {
            const std::string t = CopiesFileText(e.path());
            if (t.find("\nSubject: " + subject + "\n") != std::string::npos) return t;
        }
    }
    ADD_FAILURE() << "no file of " << subject;
    return "";
}

// The message of an mbox file that holds one: the "From " line and the
// blank line after the message removed, the mboxrd quoting undone.
std::string CopiesFromMbox(const std::string& mbox) {
    EXPECT_EQ(mbox.rfind("From ", 0), 0u);
    std::string out;
    std::istringstream in(mbox.substr(mbox.find('\n') + 1));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t quotes = line.find_first_not_of('>');
        if (quotes != std::string::npos && quotes > 0 && line.compare(quotes, 5, "From ") == 0)
            line.erase(0, 1);
        out += line + "\n";
    }
    // The message's own end (one line end added where it had none), then the
    // blank line that ends every message of an mbox.
    EXPECT_GE(out.size(), 2u);
    out.resize(out.size() - 2);
    return out;
}

}  // namespace

class DeletionCopiesDovecotTest : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        char tmpl[] = "/tmp/qm-delcopies-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        previous_ = std::filesystem::current_path();
        app.Start(dir_);
        app.Accounts().sheet.ClearAll();
        for (auto& p : app.Accounts().passwords) p.clear();
    }
    void TearDown() override {
        if (!previous_.empty()) std::filesystem::current_path(previous_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        CDovecotFixture::TearDown();
    }

    void SetAccount() {
        auto& s = app.Accounts().sheet;
        s.SetCellText(1, AccountCol::Check, "check");
        s.SetCellText(1, AccountCol::Name, "Copies");
        s.SetCellText(1, AccountCol::Host, HostPort());
        app.Accounts().SetSecurity(1, ESecurity::None);
        s.SetCellText(1, AccountCol::User, user_.name);
        s.SetCellText(1, AccountCol::Email, user_.name + "@example.org");
        ASSERT_TRUE(app.Accounts().SetPassword(1, user_.password));
    }
    void Mark(const std::string& subject) {
        const CSheet& s = app.Headers().sheet;
        for (int r = 1; r <= s.LastUsedRow(); ++r)
            if (s.CellText(r, MessageCol::Subject) == subject) app.Headers().SetStatusWord(r, "SPAM");
    }

    CRecordingUi ui;
    CAppCore app{ui};
    std::string dir_;
    std::filesystem::path previous_;
};

TEST_F(DeletionCopiesDovecotTest, ThreeDeletedMessagesComeBackAsTheServerHeldThem) {
    for (int n = 1; n <= 5; ++n) Deliver(user_.name, CopiesMessage(n));
    SetAccount();
    ASSERT_TRUE(app.Mail().CheckMarkedAccounts());
    ASSERT_EQ(app.Headers().RowCount(), 5);
    std::map<std::string, std::string> onServer;
    for (const char* subject : {"copy 1", "copy 3", "copy 4"}) {
        onServer[subject] = CopiesServerFile(user_.name, subject);
        Mark(subject);
    }

    const SMarkedDeletionResult result = app.Mail().DeleteMarkedMessages();
    ASSERT_EQ(result.deleted, 3) << app.Headers().statusLine;
    ASSERT_EQ(ServerUids(user_.name, user_.password).size(), 2u);

    CDeletionJournal* journal = app.Journal();
    ASSERT_NE(journal, nullptr);
    std::vector<SJournalEntry> entries;
    ASSERT_TRUE(journal->Query(SJournalQuery{}, entries));
    ASSERT_EQ(entries.size(), 3u);
    std::map<std::string, std::int64_t> idOf;
    for (const SJournalEntry& e : entries) {
        EXPECT_FALSE(e.pending);
        EXPECT_EQ(e.copy, EJournalCopy::Whole) << e.subject;
        idOf[e.subject] = e.id;
    }
    ASSERT_EQ(idOf.size(), 3u);

    const std::string out = dir_ + "/restored";
    std::filesystem::create_directories(out);
    struct SCopiesForm {
        const char* subject;
        std::string path;
    };
    const std::vector<SCopiesForm> forms = {
        {"copy 1", out + "/one.eml"}, {"copy 3", out + "/three.mbox"}, {"copy 4", out + "/Maildir"}};
    for (const SCopiesForm& f : forms) {
        SCOPED_TRACE(f.path);
        const SRestoreResult r = RestoreJournalEntries(*journal, {idOf[f.subject]}, f.path);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.partial.empty());
        std::string restored;
        if (f.path.ends_with(".eml")) {
            restored = CopiesFileText(f.path);
            // Every line end of an .eml is CR LF.
            std::string crlf;
            for (char c : CopiesWithoutCr(restored)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            EXPECT_EQ(crlf, restored);
            restored = CopiesWithoutCr(restored);
        } else if (f.path.ends_with(".mbox")) {
            restored = CopiesFromMbox(CopiesFileText(f.path));
        } else {
            ASSERT_EQ(r.maildirNames.size(), 1u);
            restored = CopiesFileText(f.path + "/new/" + r.maildirNames[0]);
        }
        const std::string want = CopiesLines(onServer[f.subject]);
        restored = CopiesLines(restored);
        EXPECT_TRUE(restored == want) << "restored " << restored.size() << " bytes, the server's file "
                                      << want.size() << "; they differ from byte "
                                      << (std::mismatch(restored.begin(), restored.end(), want.begin(),
                                                        want.end())
                                              .first -
                                          restored.begin());
    }
}

// A direct deletion of the first two messages without the Keep test keeps
// the same whole copies: each entry's copy is the server's file.
TEST_F(DeletionCopiesDovecotTest, DirectDeletionKeepsWholeCopiesToo) {
    for (int n = 1; n <= 3; ++n) Deliver(user_.name, CopiesMessage(n));
    SetAccount();
    std::map<std::string, std::string> onServer;
    for (const char* subject : {"copy 1", "copy 2"}) onServer[subject] = CopiesServerFile(user_.name, subject);

    const SDirectDeletionResult result = app.Mail().DeleteDirect(1, SDirectDeletionRequest{2, false, false});
    ASSERT_TRUE(result.ok) << app.Accounts().statusLine;
    ASSERT_EQ(ServerUids(user_.name, user_.password).size(), 1u);

    CDeletionJournal* journal = app.Journal();
    ASSERT_NE(journal, nullptr);
    std::vector<SJournalEntry> entries;
    ASSERT_TRUE(journal->Query(SJournalQuery{}, entries));
    ASSERT_EQ(entries.size(), 2u);
    for (const SJournalEntry& e : entries) {
        SCOPED_TRACE(e.subject);
        EXPECT_FALSE(e.pending);
        ASSERT_EQ(onServer.count(e.subject), 1u);
        std::string copy;
        ASSERT_TRUE(journal->ReadCopy(e.id, [&](std::string_view piece) {
            copy += piece;
            return true;
        }));
        EXPECT_TRUE(CopiesLines(copy) == CopiesLines(onServer[e.subject]));
    }
}

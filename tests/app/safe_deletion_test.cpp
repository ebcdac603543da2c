// Deleting without fear, against a scripted server: Delete!'s question and
// what each answer sends, the dry run (no DELE, QUIT, no row changed), and
// the journal, written only for a QUIT the server answered with "+".

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "app/delete_command.h"
#include "journal/deletion_journal.h"
#include "presenters/window_words.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using Srv = CFakePopServer;

namespace {

Srv::Script ThenSafe(Srv::Script a, const Srv::Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Greeting to UIDL (answered w1 to w3), for "bob"/"pw1", one command at a time.
Srv::Script LogInWithUidl() {
    return {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"),
            Srv::Send("+OK\r\n"),           Srv::Expect("PASS pw1\r\n"),
            Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"),
            Srv::Send("+OK\r\nTOP\r\nUIDL\r\n.\r\n"), Srv::Expect("UIDL\r\n"),
            Srv::Send("+OK\r\n1 w1\r\n2 w2\r\n3 w3\r\n.\r\n")};
}

const char* const kSafeLogIn = "CAPA\r\nUSER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\n";

// The marked w2 and w3 shown by their headers before anything is deleted
// (no Message-ID: From, Date and Subject tell them).
Srv::Script SafeIdentified() {
    Srv::Script s;
    for (int n = 2; n <= 3; ++n) {
        const std::string k = std::to_string(n);
        s.push_back(Srv::Expect("TOP " + k + " 0\r\n"));
        s.push_back(Srv::Send("+OK\r\nFrom: <s" + k + "@x.org>\r\nSubject: offer " + k +
                              "\r\nDate: Mon, 06 Jan 2003 10:11:1" + k + " +0100\r\n\r\n.\r\n"));
    }
    return s;
}
const char* const kIdentified = "TOP 2 0\r\nTOP 3 0\r\n";

// Deleting, the sizes and w2 and w3 whole: each copy's header shows it is
// the marked message, and the journal keeps the copy.
Srv::Script SafeCopied() {
    Srv::Script s = {Srv::Expect("LIST\r\n"), Srv::Send("+OK\r\n2 120\r\n3 120\r\n.\r\n")};
    for (int n = 2; n <= 3; ++n) {
        const std::string k = std::to_string(n);
        s.push_back(Srv::Expect("RETR " + k + "\r\n"));
        s.push_back(Srv::Send("+OK\r\nFrom: <s" + k + "@x.org>\r\nSubject: offer " + k +
                              "\r\nDate: Mon, 06 Jan 2003 10:11:1" + k + " +0100\r\n\r\nbody\r\n.\r\n"));
    }
    return s;
}

// The Work account (row 1) and three listed messages: w1 unmarked, w2
// marked by the user, w3 by the identifier alone.
void ListThree(CMailApp& m, const std::shared_ptr<CScriptedServer>& server) {
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "checked");
    m.Use(server);
    m.Mail().SetReplyTimeout(1s);
    const char* statuses[] = {"", "SPAM", "SPAM*"};
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        const long number = m.app.Headers().AddRetrievedMessage(
            "Work", "w" + n,
            "+ok\r\nfrom: <s" + n + "@x.org>\r\nsubject: offer " + n +
                "\r\ndate: mon, 06 jan 2003 10:11:1" + n + " +0100\r\n\r\nbody\r\n");
        m.app.Headers().messages.SetReasoning(number, " (" + n + ".500) offer");
        m.app.Headers().sheet.SetCellText(i, MessageCol::Status, statuses[i - 1]);
    }
}

std::vector<SJournalEntry> Journal(const CMailApp& m) {
    CDeletionJournal journal;
    std::vector<SJournalEntry> entries;
    if (!FileExists(m.dir + "/" + CDeletionJournal::kFileName)) return entries;
    EXPECT_TRUE(journal.Open(m.dir));
    EXPECT_TRUE(journal.Query(SJournalQuery{}, entries));
    return entries;
}

std::vector<std::string> SafeStatuses(const CMailApp& m) {
    std::vector<std::string> s;
    for (int r = 1; r <= m.Rows(); ++r) s.push_back(m.Row(r, MessageCol::Status));
    return s;
}

}  // namespace

// The question warns for each mailbox of which more than half the listed
// messages would go (rows already deleted are no longer in it), and only
// then.
TEST(SafeDeletionTest, SafeDefaultQuestionWarnsWhenMostOfAMailboxWouldGo) {
    struct SCase {
        const char* name;
        std::vector<std::string> work;   // the statuses of Work's rows
        bool warned;
    } const cases[] = {
        {"half", {"SPAM", "SPAM*", "", ""}, false},
        {"more_than_half", {"SPAM", "SPAM*", "SPAM", ""}, true},
        {"one_of_one", {"SPAM*"}, true},
        {"deleted_rows_not_counted", {"SPAM", "SPAM", "Deleted", "Deleted*", ""}, true},
        {"few_of_many", {"SPAM", "", "", "", "", ""}, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMailApp m;
        int row = 0;
        for (const std::string& status : c.work) {
            m.app.Headers().AddRetrievedMessage("Work", "w" + std::to_string(++row),
                                              "+ok\r\nsubject: x\r\n\r\n");
            m.app.Headers().sheet.SetCellText(row, MessageCol::Status, status);
        }
        // Another mailbox with one of three marked never warns.
        for (const char* status : {"SPAM", "", ""}) {
            m.app.Headers().AddRetrievedMessage("Home", "h" + std::to_string(++row),
                                              "+ok\r\nsubject: y\r\n\r\n");
            m.app.Headers().sheet.SetCellText(row, MessageCol::Status, status);
        }
        SDeleteQuestion q = CountMarkedForDeletion(m.app.Headers());
        const std::string text = DeleteQuestionText(q);
        EXPECT_EQ(q.overHalf.size(), c.warned ? 1u : 0u);
        EXPECT_EQ(text.find("of Home would go"), std::string::npos);
        EXPECT_EQ(text.find(" listed mails of Work would go, more than half of that mailbox.") !=
                      std::string::npos,
                  c.warned)
            << text;
    }
}

// The question says first what a deletion retrieves: each marked message
// once, whole, by the sizes the check listed, and names those too large to
// copy; a dry run says what the deletion would retrieve, and retrieves
// nothing.
TEST(SafeDeletionTest, TheQuestionAndTheDryRunSayWhatIsRetrievedFirst) {
    struct SCase {
        const char* name;
        std::vector<std::string> sizes;   // the Size cells of w2 and w3 ("" none)
        std::string question;             // the question's added paragraph
        std::string dryRun;               // the dry run's added sentences
    } const cases[] = {
        {"no sizes listed", {"", ""},
         "Before anything is deleted, 2 mails are retrieved whole, so that the deletion journal "
         "keeps a copy of each.",
         ""},
        {"two sizes", {"  1.50k", "1000.00k"},
         "Before anything is deleted, 2 mails (about 1.0 MB by the listed sizes) are retrieved "
         "whole, so that the deletion journal keeps a copy of each.",
         " The deletion would first retrieve 2 mails whole (about 1.0 MB by the listed sizes), so that "
         "the deletion journal keeps a copy of each."},
        {"one too large", {"30000.00k", "  2.00k"},
         "Before anything is deleted, 1 mail (about 2 KB by the listed sizes) is retrieved "
         "whole, so that the deletion journal keeps a copy of each. 1 mail is larger than 25 MB "
         "and keeps only the text the check retrieved of it (the header and the first lines): "
         "offer 2 (s2@x.org).",
         " The deletion would first retrieve 1 mail whole (about 2 KB by the listed sizes), so that "
         "the deletion journal keeps a copy of each. 1 mail is larger than 25 MB and would keep "
         "only the text the check retrieved of it (the header and the first lines): offer 2 "
         "(s2@x.org)."},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = CScriptedServer::Make(
            ThenSafe(ThenSafe(LogInWithUidl(), SafeIdentified()),
                     {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()}));
        CMailApp m;
        ListThree(m, server);
        for (int r = 2; r <= 3; ++r)
            m.app.Headers().sheet.SetCellText(r, MessageCol::Size, c.sizes[static_cast<std::size_t>(r - 2)]);
        // The same message marked in a second row is retrieved once.
        m.app.Headers().AddRetrievedMessage(
            "Work", "w3",
            "+ok\r\nfrom: <s3@x.org>\r\nsubject: offer 3\r\ndate: mon, 06 jan 2003 10:11:13 "
            "+0100\r\n\r\nbody\r\n");
        m.app.Headers().sheet.SetCellText(4, MessageCol::Status, "SPAM");
        m.app.Headers().sheet.SetCellText(4, MessageCol::Size, c.sizes[1]);

        const std::string question = DeleteQuestionText(CountMarkedForDeletion(m.app.Headers()));
        EXPECT_NE(question.find("reviewed.\r\n\r\n" + c.question + "\r\n\r\n"), std::string::npos)
            << question;
        const SMarkedDeletionResult r = m.Mail().DeleteMarkedMessages(true);
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(server->Received(), std::string(kSafeLogIn) + kIdentified + "QUIT\r\n");
        // The status line says what would go; the whole summary adds what
        // would be retrieved first.
        EXPECT_TRUE(r.end.dryRun);
        EXPECT_EQ(r.end.would, 3);
        EXPECT_EQ(r.end.wouldAccounts, 1);
        EXPECT_EQ(r.end.kept, 0);
        const std::string wouldGo = CWindowWords::MarkedDeletionStatusText(r);
        EXPECT_EQ(m.Status(), wouldGo);
        EXPECT_EQ(CWindowWords::MarkedDeletionText(r.end), wouldGo + c.dryRun);
    }
}

// The question counts the marked messages, their accounts and the
// unreviewed ones; each answer sends what it says and nothing more.
TEST(SafeDeletionTest, TheQuestionAndWhatEachAnswerSends) {
    {
        SCOPED_TRACE("Cancel");
        auto server = CScriptedServer::Make(Srv::Script{});
        CMailApp m;
        ListThree(m, server);
        m.app.Headers().sheet.SetCellText(1, MessageCol::Status, "SPAM*");
        m.app.Headers().AddRetrievedMessage("Home", "h1", "+ok\r\nsubject: x\r\n\r\n");
        m.app.Headers().sheet.SetCellText(4, MessageCol::Status, "SPAM");
        m.ui.QueueDeleteChoice(EDeleteChoice::Cancel);

        const SDeleteCommandResult r = AskAndDeleteMarked(m.app);

        ASSERT_EQ(m.ui.deleteQuestions.size(), 1u);
        const SDeleteQuestion& q = m.ui.deleteQuestions[0];
        EXPECT_EQ(q.messages, 4);
        EXPECT_EQ(q.accounts, 2);
        EXPECT_EQ(q.unreviewed, 2);
        EXPECT_EQ(q.text,
                  "4 marked mails on 2 accounts will be deleted from the server. This cannot be "
                  "undone.\r\n\r\n2 of them carry only the identifier's mark (\"SPAM*\") and have "
                  "not been reviewed.\r\n\r\nBefore anything is deleted, 4 mails are retrieved "
                  "whole, so that the deletion journal keeps a copy of each.\r\n\r\nWarning: "
                  "3 of the 3 listed mails of Work would "
                  "go, more than half of that mailbox. Look at the marks (or Simulate) before "
                  "you delete.\r\n\r\nWarning: 1 of the 1 listed mails of Home would go, more "
                  "than half of that mailbox. Look at the marks (or Simulate) before you "
                  "delete.\r\n\r\nDelete them, Simulate the deletion (nothing is "
                  "deleted), or Cancel?");
        EXPECT_EQ(r.choice, EDeleteChoice::Cancel);
        EXPECT_EQ(server->Sessions(), 0);
        EXPECT_EQ(server->Received(), "");
        EXPECT_EQ(SafeStatuses(m), (std::vector<std::string>{"SPAM*", "SPAM", "SPAM*", "SPAM"}));
        EXPECT_TRUE(m.ui.boxes.empty());
    }
    {
        SCOPED_TRACE("Simulate, with Don't ask again");
        auto server = CScriptedServer::Make(ThenSafe(
            ThenSafe(LogInWithUidl(), SafeIdentified()),
            {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()}));
        CMailApp m;
        ListThree(m, server);
        m.ui.QueueDeleteChoice(EDeleteChoice::Simulate, true);

        const SDeleteCommandResult r = AskAndDeleteMarked(m.app);
        server->Finish();

        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(server->Received(), std::string(kSafeLogIn) + kIdentified + "QUIT\r\n");
        EXPECT_TRUE(r.deletion.simulated);
        EXPECT_EQ(SafeStatuses(m), (std::vector<std::string>{"", "SPAM", "SPAM*"}));
        ASSERT_EQ(m.ui.boxes.size(), 1u);
        EXPECT_EQ(m.ui.boxes[0].text,
                  "Dry run: 2 mails on 1 account would be deleted, no marked mail left on the server. Nothing "
                  "was deleted.\r\n\r\nWork:\r\n  delete w2  s2@x.org  offer 2\r\n  delete w3  "
                  "s3@x.org  offer 3");   // From as the window shows it
        EXPECT_TRUE(Journal(m).empty());
        // A tick beside Simulate is no decision to delete unasked: the
        // question stays (the tick is kept only with Delete, below).
        EXPECT_TRUE(m.app.Settings().askBeforeDelete);
        CSettings again(m.app.Context().folder);
        again.ReadDeleteQuestionSetting();
        EXPECT_TRUE(again.askBeforeDelete);
    }
    {
        SCOPED_TRACE("nothing marked: no question, the old box");
        auto server = CScriptedServer::Make(Srv::Script{});
        CMailApp m;
        ListThree(m, server);
        m.app.Headers().sheet.SetCellText(2, MessageCol::Status, "Keep");
        m.app.Headers().sheet.SetCellText(3, MessageCol::Status, "");
        AskAndDeleteMarked(m.app);
        EXPECT_TRUE(m.ui.deleteQuestions.empty());
        EXPECT_EQ(m.ui.BoxTexts(),
                  std::vector<std::string>{"No message selected for deletion. Please "
                                           "double-click or right-click a message's Status "
                                           "cell to mark it \"SPAM\"."});
        EXPECT_EQ(server->Sessions(), 0);
    }
}

// "Don't ask again" switches the question off only with the answer Delete;
// and once it is off, deleting more than half of a mailbox is asked all the
// same, the question saying why and offering no tick. The rows are of an
// account the table no longer holds, so that nothing connects.
TEST(SafeDeletionTest, DontAskAgainTakesOnlyWithDeleteAndNeverCoversHalfAMailbox) {
    auto listGone = [](CMailApp& m, const std::vector<std::string>& statuses) {
        int row = 0;
        for (const std::string& status : statuses) {
            m.app.Headers().AddRetrievedMessage("Gone", "g" + std::to_string(++row),
                                                "+ok\r\nsubject: x\r\n\r\n");
            m.app.Headers().sheet.SetCellText(row, MessageCol::Status, status);
        }
    };
    {
        SCOPED_TRACE("the tick and each answer");
        const struct {
            EDeleteChoice choice;
            bool switchedOff;
        } cases[] = {{EDeleteChoice::Cancel, false}, {EDeleteChoice::Simulate, false},
                     {EDeleteChoice::Delete, true}};
        for (const auto& c : cases) {
            CMailApp m;
            listGone(m, {"SPAM", "", "", ""});
            m.ui.QueueDeleteChoice(c.choice, true);
            AskAndDeleteMarked(m.app);
            ASSERT_EQ(m.ui.deleteQuestions.size(), 1u);
            EXPECT_FALSE(m.ui.deleteQuestions[0].alwaysAsked);
            EXPECT_EQ(m.app.Settings().askBeforeDelete, !c.switchedOff);
            CSettings again(m.app.Context().folder);
            again.ReadDeleteQuestionSetting();
            EXPECT_EQ(again.askBeforeDelete, !c.switchedOff);
        }
    }
    const struct {
        const char* name;
        std::vector<std::string> statuses;
        bool asked;
    } cases[] = {
        {"half of the mailbox: not asked", {"SPAM", "SPAM*", "", ""}, false},
        {"more than half: asked", {"SPAM", "SPAM*", "SPAM", ""}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMailApp m;
        m.app.Settings().askBeforeDelete = false;
        listGone(m, c.statuses);
        m.ui.QueueDeleteChoice(EDeleteChoice::Delete, true);
        const SDeleteCommandResult r = AskAndDeleteMarked(m.app);
        EXPECT_EQ(r.asked, c.asked);
        ASSERT_EQ(m.ui.deleteQuestions.size(), c.asked ? 1u : 0u);
        if (!c.asked) continue;
        const SDeleteQuestion& q = m.ui.deleteQuestions[0];
        EXPECT_TRUE(q.alwaysAsked);
        EXPECT_FALSE(q.everyMessage);
        EXPECT_NE(q.text.find("3 of the 4 listed mails of Gone would go, more than half"), std::string::npos)
            << q.text;
        EXPECT_NE(q.text.find("You switched this question off (\"Don't ask again\"); it is still asked "
                              "before every listed mail, or more than half of a mailbox, would go."),
                  std::string::npos)
            << q.text;
    }
}

// "Delete All Mails Marked or Not Marked as SPAMs..." marks every row and
// asks, whatever "Don't ask again" says. Cancel and Simulate put every mark
// back as it was, colour, status line and toggle included; Delete keeps
// the deleted rows' new words and puts back the marks of the rows left on
// the server.
TEST(SafeDeletionTest, DeletingEveryMessageAlwaysAsksAndPutsTheMarksBack) {
    auto identifiedAll = [] {
        Srv::Script s;
        for (int n = 1; n <= 3; ++n) {
            const std::string k = std::to_string(n);
            s.push_back(Srv::Expect("TOP " + k + " 0\r\n"));
            s.push_back(Srv::Send("+OK\r\nFrom: <s" + k + "@x.org>\r\nSubject: offer " + k +
                                  "\r\nDate: Mon, 06 Jan 2003 10:11:1" + k + " +0100\r\n\r\n.\r\n"));
        }
        return s;
    };
    auto deletedAll = [](const char* quitAnswer) {
        Srv::Script s = {Srv::Expect("LIST\r\n"), Srv::Send("+OK\r\n1 120\r\n2 120\r\n3 120\r\n.\r\n")};
        for (int n = 1; n <= 3; ++n) {
            const std::string k = std::to_string(n);
            s.push_back(Srv::Expect("RETR " + k + "\r\n"));
            s.push_back(Srv::Send("+OK\r\nFrom: <s" + k + "@x.org>\r\nSubject: offer " + k +
                                  "\r\nDate: Mon, 06 Jan 2003 10:11:1" + k + " +0100\r\n\r\nbody\r\n.\r\n"));
        }
        for (int n = 1; n <= 3; ++n) {
            s.push_back(Srv::Expect("DELE " + std::to_string(n) + "\r\n"));
            s.push_back(Srv::Send("+OK Marked.\r\n"));
        }
        s.push_back(Srv::Expect("QUIT\r\n"));
        s.push_back(Srv::Send(quitAnswer));
        s.push_back(Srv::ExpectClosed());
        return s;
    };
    const Srv::Script quit = {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()};
    const struct {
        const char* name;
        EDeleteChoice choice;
        Srv::Script conversation;
        std::vector<std::string> statuses;   // afterwards, rows in retrieval order
        bool restoredStatusLine;
    } cases[] = {
        {"Cancel", EDeleteChoice::Cancel, {}, {"Keep", "SPAM", "SPAM*"}, true},
        {"Simulate", EDeleteChoice::Simulate, ThenSafe(ThenSafe(LogInWithUidl(), identifiedAll()), quit),
         {"Keep", "SPAM", "SPAM*"}, true},
        {"Delete, confirmed", EDeleteChoice::Delete,
         ThenSafe(LogInWithUidl(), deletedAll("+OK Bye.\r\n")),
         {"Deleted", "Deleted", "Deleted"}, false},
        {"Delete, refused: every message left on the server", EDeleteChoice::Delete,
         ThenSafe(LogInWithUidl(), deletedAll("-ERR Could not delete.\r\n")),
         {"Keep", "SPAM", "SPAM*"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = CScriptedServer::Make(c.conversation);
        CMailApp m;
        ListThree(m, server);
        CHeaderList& h = m.app.Headers();
        h.SetStatusWord(1, "Keep");
        h.OnCellClicked(2, MessageCol::Subject);   // reading offer 2
        h.statusLine = "Header Window - Total 3 mails";
        h.markAllToggle = false;
        h.headersChanged = false;
        // Switched off: deleting everything is asked all the same.
        m.app.Settings().askBeforeDelete = false;
        m.ui.QueueDeleteChoice(c.choice, true);
        std::vector<std::uint32_t> colours;
        for (int row = 1; row <= 3; ++row) colours.push_back(h.sheet.CellColour(row, MessageCol::Status));

        const SDeleteCommandResult r = AskAndDeleteAll(m.app);
        server->Finish();

        if (!c.conversation.empty()) EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(r.choice, c.choice);
        ASSERT_EQ(m.ui.deleteQuestions.size(), 1u);
        const SDeleteQuestion& q = m.ui.deleteQuestions[0];
        EXPECT_EQ(q.messages, 3);
        EXPECT_TRUE(q.everyMessage);
        EXPECT_TRUE(q.alwaysAsked);
        EXPECT_NE(q.text.find("Every listed mail was marked \"SPAM\" for this command. Cancel and "
                              "Simulate put each mark back as it was."),
                  std::string::npos)
            << q.text;
        EXPECT_EQ(SafeStatuses(m), c.statuses);
        // Each mark put back has its colour back (blue for Keep).
        if (c.statuses[0] == "Keep") {
            EXPECT_EQ(h.sheet.CellColour(1, MessageCol::Status), CHeaderList::kKeepColour);
            for (int row = 1; row <= 3; ++row)
                EXPECT_EQ(h.sheet.CellColour(row, MessageCol::Status), colours[static_cast<std::size_t>(row - 1)]) << row;
        }
        // The tick beside an always asked question switches nothing off
        // (it was off already) and never back on.
        EXPECT_FALSE(m.app.Settings().askBeforeDelete);
        if (c.restoredStatusLine) {
            EXPECT_EQ(h.statusLine, "Header Window - Total 3 mails");
            EXPECT_FALSE(h.markAllToggle);
            EXPECT_FALSE(h.headersChanged);
        }
        if (c.choice == EDeleteChoice::Cancel) EXPECT_EQ(server->Sessions(), 0);
        // The message being read is the selected one again.
        EXPECT_EQ(h.sheet.SelTopRow(), 2);
        EXPECT_EQ(h.sheet.SelBottomRow(), 2);
        EXPECT_EQ(h.ShownMessage(), h.MessageNumberOfRow(2));
    }
}

// Delete! sorts the rows by account and back by retrieval: the message the
// user was reading stays the current and selected one, wherever it lands.
TEST(SafeDeletionTest, TheSelectedMessageStaysSelectedThroughDelete) {
    const Srv::Script deles = {Srv::Expect("DELE 2\r\n"), Srv::Send("+OK Marked.\r\n"),
                               Srv::Expect("DELE 3\r\n"), Srv::Send("+OK Marked.\r\n"),
                               Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()};
    auto server = CScriptedServer::Make(
        ThenSafe(ThenSafe(LogInWithUidl(), SafeCopied()), deles));
    CMailApp m;
    ListThree(m, server);
    CHeaderList& h = m.app.Headers();
    h.OnCellClicked(0, MessageCol::Subject);   // offer 3, offer 2, offer 1
    h.OnCellClicked(3, MessageCol::Subject);   // reading offer 1
    ASSERT_EQ(m.Row(3, MessageCol::Subject), "offer 1");
    const std::string preview = h.previewText;

    m.Mail().DeleteMarkedMessages();
    server->Finish();

    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(SafeStatuses(m), (std::vector<std::string>{"", "Deleted", "Deleted*"}));
    EXPECT_EQ(m.Row(h.currentRow, MessageCol::Subject), "offer 1");
    EXPECT_EQ(h.currentRow, 1);
    EXPECT_EQ(h.sheet.SelTopRow(), 1);
    EXPECT_EQ(h.sheet.SelBottomRow(), 1);
    EXPECT_EQ(h.ShownMessage(), h.MessageNumberOfRow(1));
    EXPECT_EQ(h.previewText, preview);
}

// The dry run finds each marked message by its id as the deletion does,
// names what would be left and why, and sends no DELE.
TEST(SafeDeletionTest, ADryRunSendsNoDeleAndChangesNoRow) {
    auto server = CScriptedServer::Make(
        ThenSafe(ThenSafe(LogInWithUidl(), SafeIdentified()),
             {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()}));
    CMailApp m;
    ListThree(m, server);
    m.app.Headers().AddRetrievedMessage("Work", "w9", "+ok\r\nsubject: gone\r\n\r\n");
    m.app.Headers().sheet.SetCellText(4, MessageCol::Status, "SPAM");
    m.app.Headers().AddRetrievedMessage("Work", "0", "+ok\r\nsubject: no id\r\n\r\n");
    m.app.Headers().sheet.SetCellText(5, MessageCol::Status, "SPAM");
    // A user's order of the rows, which a dry run keeps.
    m.app.Headers().sheet.Sort(1, 1, 5, CSheet::kMaxCols, MessageCol::Subject);
    const std::vector<std::string> before = SafeStatuses(m);

    const SMarkedDeletionResult r = m.Mail().DeleteMarkedMessages(true);
    server->Finish();

    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(server->Received(), std::string(kSafeLogIn) + kIdentified + "QUIT\r\n");
    EXPECT_EQ(SafeStatuses(m), before);
    EXPECT_TRUE(m.ui.boxes.empty());
    struct SExpected {
        std::string uid;
        long number;
        bool wouldDelete;
        std::string why;
    };
    const std::vector<SExpected> expected = {
        {"0", 0, false, "no unique id, so it cannot be found on the server"},
        {"w2", 2, true, ""},
        {"w3", 3, true, ""},
        {"w9", 0, false, "no longer on the server (deleted elsewhere)"},
    };
    ASSERT_EQ(r.dryRun.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].uid);
        EXPECT_EQ(r.dryRun[i].uid, expected[i].uid);
        EXPECT_EQ(r.dryRun[i].number, expected[i].number);
        EXPECT_EQ(r.dryRun[i].wouldDelete, expected[i].wouldDelete);
        EXPECT_EQ(CWindowWords::LeftReasonText(r.dryRun[i].why), expected[i].why);
    }
    EXPECT_TRUE(r.end.dryRun);
    EXPECT_EQ(r.end.would, 2);
    EXPECT_EQ(r.end.wouldAccounts, 1);
    EXPECT_EQ(r.end.kept, 2);
    EXPECT_EQ(m.Status(), CWindowWords::MarkedDeletionStatusText(r));
    EXPECT_TRUE(Journal(m).empty());
}

// The journal gets the messages of a QUIT answered "+", with their texts
// and reasoning, as deleted; when QUIT was refused or the connection ended
// before its answer they may be gone, and stay pending.
TEST(SafeDeletionTest, OnlyAConfirmedQuitIsJournalled) {
    const Srv::Script deles = {Srv::Expect("DELE 2\r\n"), Srv::Send("+OK Marked.\r\n"),
                               Srv::Expect("DELE 3\r\n"), Srv::Send("+OK Marked.\r\n"),
                               Srv::Expect("QUIT\r\n")};
    const struct {
        const char* name;
        Srv::Script end;
        std::vector<std::string> statuses;
        std::vector<std::string> journalled;
        std::vector<std::string> pending;
    } cases[] = {
        {"confirmed", {Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()},
         {"", "Deleted", "Deleted*"}, {"w3", "w2"}, {}},
        {"refused", {Srv::Send("-ERR Could not delete.\r\n"), Srv::ExpectClosed()},
         {"", "SPAM", "SPAM*"}, {}, {"w3", "w2"}},
        {"dropped", {Srv::DropMidReply("+O")}, {"", "SPAM", "SPAM*"}, {}, {"w3", "w2"}},
        {"closed", {Srv::Close()}, {"", "SPAM", "SPAM*"}, {}, {"w3", "w2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server =
            CScriptedServer::Make(ThenSafe(
            ThenSafe(ThenSafe(LogInWithUidl(), SafeCopied()), deles), c.end));
        CMailApp m;
        ListThree(m, server);

        const SMarkedDeletionResult r = m.Mail().DeleteMarkedMessages();
        server->Finish();

        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(SafeStatuses(m), c.statuses);
        std::vector<SJournalEntry> j = Journal(m);
        std::vector<std::string> uids, pending;
        for (const SJournalEntry& e : j) (e.pending ? pending : uids).push_back(e.uid);
        EXPECT_EQ(uids, c.journalled);
        EXPECT_EQ(pending, c.pending);
        if (!pending.empty()) continue;
        EXPECT_EQ(r.journalled, static_cast<int>(c.journalled.size()));
        if (j.size() == 2) {
            // Newest first: w3, then w2.
            EXPECT_EQ(j[1].account, "Work");
            EXPECT_EQ(j[1].from, "(s2@x.org)");
            EXPECT_EQ(j[1].subject, "offer 2");
            EXPECT_EQ(j[1].date, m.Row(2, MessageCol::Date));
            EXPECT_EQ(j[1].status, "SPAM");
            EXPECT_EQ(j[0].status, "SPAM*");
            EXPECT_EQ(j[1].reasoning, " (2.500) offer");
            EXPECT_EQ(j[1].storedText, m.Stored(2));
        }
    }
}

// Direct deletion: the dry run reads and tests as the deletion does and
// sends no DELE; a real one journals what QUIT confirmed.
TEST(SafeDeletionTest, DirectDeletionDryRunAndJournal) {
    auto script = [](bool dry) {
        Srv::Script s = LogInWithUidl();
        s = ThenSafe(s, {Srv::Expect("STAT\r\n"), Srv::Send("+OK 3 900\r\n")});
        // Deleting, the two messages are first retrieved whole for the journal.
        if (!dry) {
            s = ThenSafe(s, {Srv::Expect("LIST\r\n"), Srv::Send("+OK\r\n1 30\r\n2 30\r\n.\r\n")});
            for (int n = 1; n <= 2; ++n)
                s = ThenSafe(s, {Srv::Expect("RETR " + std::to_string(n) + "\r\n"),
                                 Srv::Send("+OK\r\nSubject: direct " + std::to_string(n) +
                                           "\r\n\r\nwhole\r\n.\r\n")});
        }
        for (int n = 1; n <= 2; ++n) {
            const std::string k = std::to_string(n);
            s = ThenSafe(s, {Srv::Expect("TOP " + k + " 10\r\n"),
                         Srv::Send("+OK\r\nFrom: <d" + k + "@x.org>\r\nSubject: direct " + k +
                                   "\r\n\r\nbody\r\n.\r\n")});
            if (!dry) s = ThenSafe(s, {Srv::Expect("DELE " + k + "\r\n"), Srv::Send("+OK\r\n")});
        }
        return ThenSafe(s, {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()});
    };
    for (bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "dry run" : "deletion");
        auto server = CScriptedServer::Make(script(dry));
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "checked");
        m.Use(server);
        m.Mail().SetReplyTimeout(1s);

        const SDirectDeletionResult r =
            m.Mail().DeleteDirect(1, SDirectDeletionRequest{2, false, dry});
        server->Finish();

        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_TRUE(r.ok);
        const std::vector<SJournalEntry> j = Journal(m);
        if (dry) {
            EXPECT_EQ(m.Check(1), "checked");
            // Two of three would go, and both would be retrieved whole first.
            EXPECT_EQ(r.ending, EDirectDeletionEnding::DryRun);
            EXPECT_EQ(r.dryRunEnd.mailCount, 3);
            EXPECT_EQ(r.dryRunEnd.would, 2);
            EXPECT_EQ(r.dryRunEnd.spared, 0);
            EXPECT_TRUE(r.dryRunEnd.withCost);
            EXPECT_EQ(r.dryRunEnd.cost.retrieved, 2);
            EXPECT_EQ(m.Status(), CWindowWords::DirectDeletionStatusText(r));
            ASSERT_EQ(r.dryRun.size(), 2u);
            EXPECT_EQ(r.dryRun[1].uid, "w2");
            EXPECT_EQ(r.dryRun[1].from, "d2@x.org");   // as the window shows it
            EXPECT_EQ(r.dryRun[1].subject, "direct 2");
            EXPECT_TRUE(j.empty());
        } else {
            ASSERT_EQ(j.size(), 2u);
            EXPECT_EQ(j[0].uid, "w2");
            EXPECT_EQ(j[1].uid, "w1");
            EXPECT_EQ(j[1].subject, "direct 1");
            EXPECT_EQ(j[1].status, "Direct");
            EXPECT_EQ(j[1].reasoning,
                      "Direct deletion of the first 2 of 3 mails, without the Keep test");
            EXPECT_EQ(r.journalled, 2);
            for (const SJournalEntry& e : j) EXPECT_EQ(e.copy, EJournalCopy::Whole) << e.uid;
        }
    }
}

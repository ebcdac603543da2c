// The "Delete!" question over accounts that clean differently: an IMAP
// account that moves spam to Junk is named with "moved to Junk", every other
// with "deleted"; with no such account the question is the one it always was.
// The mails of the POP3 account and of the IMAP account that deletes are
// retrieved whole before deleting; the IMAP account that moves spam to Junk
// fetches nothing whole (what it moves, the server keeps).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "app/delete_command.h"
#include "messages/message_row.h"
#include "support/mail_app.h"
#include "support/layers.h"

namespace {

struct SImapQuestionCase {
    const char* name;
    std::vector<int> marked;   // per account (Work, Lists, Old): how many of its five
    std::string text;          // the question's first part, before "Delete them, ..."
};

const char* const kImapQuestionTail =
    "\r\n\r\nDelete them, Simulate the deletion (nothing is deleted), or Cancel?";

}  // namespace

TEST(ImapDeleteQuestionTest, EachAccountIsNamedWithWhatHappensToItsMails) {
    const SImapQuestionCase cases[] = {
        {"only the account that moves", {0, 2, 0},
         "2 marked mails on 1 account will be moved to Junk on the server.\r\nLists: 2 moved to Junk"},
        {"moves and deletions", {1, 2, 2},
         "5 marked mails on 3 accounts will be moved to Junk or deleted from the server. Deleted "
         "mails cannot be brought back.\r\nWork: 1 deleted\r\nLists: 2 moved to Junk\r\nOld: 2 "
         "deleted\r\n\r\nBefore anything is deleted, 3 mails are retrieved whole, so that the "
         "deletion journal keeps a copy of each."},
        {"no account moves", {2, 0, 1},
         "3 marked mails on 2 accounts will be deleted from the server. This cannot be undone.\r\n\r\n"
         "Before anything is deleted, 3 mails are retrieved whole, so that the deletion journal "
         "keeps a copy of each."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMailApp m;
        // Work speaks POP3; Lists IMAP, moving spam to Junk; Old IMAP, deleting it.
        m.SetAccount(1, "Work", "pop.example.org:995", "a", "pw1", "checked");
        m.SetAccount(2, "Lists", "imap.example.org:993", "b", "pw2", "checked");
        m.SetAccount(3, "Old", "imap.example.org:993", "c", "pw3", "checked");
        m.app.Accounts().sheet.SetCellText(2, AccountCol::Protocol, "IMAP");
        m.app.Accounts().sheet.SetCellText(3, AccountCol::Protocol, "IMAP");
        m.app.Accounts().sheet.SetCellText(3, AccountCol::JunkAction, "Delete");
        const char* const names[] = {"Work", "Lists", "Old"};
        int row = 0;
        for (int a = 0; a < 3; ++a) {
            for (int i = 1; i <= 5; ++i) {
                const std::string n = std::to_string(i);
                m.app.Headers().AddRetrievedMessage(names[a], names[a] + n,
                                                  "+ok\r\nsubject: s" + n + "\r\n\r\nbody\r\n");
                ++row;
                if (i <= c.marked[static_cast<std::size_t>(a)])
                    m.app.Headers().sheet.SetCellText(row, MessageCol::Status, "SPAM");
            }
        }
        m.ui.QueueDeleteChoice(EDeleteChoice::Cancel);
        AskAndDeleteMarked(m.app);
        ASSERT_EQ(m.ui.deleteQuestions.size(), 1u);
        EXPECT_EQ(m.ui.deleteQuestions[0].text, c.text + kImapQuestionTail);
    }
}

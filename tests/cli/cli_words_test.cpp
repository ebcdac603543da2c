// The CLI's presenter: the typed outcomes of a check and of "delete" in the
// CLI's output forms. Where the window sends its user to a button the CLI
// names a command; everything else is the window's line as it stands. The
// outcomes decide, so a window line that reads like another never changes
// what the CLI says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_words.h"
#include "operations/mail_result.h"
#include "support/mail_app.h"
#include "support/layers.h"

namespace {

// A check that ended so; `lineLeft` is the Account window's line as it left it.
struct SCliWordsCheck {
    SCheckResult result;
    std::string lineLeft;
};

SCliWordsCheck CliWordsCheck(ECheckEnd end, const std::string& lineLeft, bool stopped = false) {
    SCliWordsCheck c;
    c.result.end = end;
    c.result.stopped = stopped;
    c.lineLeft = lineLeft;
    return c;
}

// A check whose summary names why an account failed.
SCliWordsCheck CliWordsConnectFailed() {
    SCliWordsCheck c = CliWordsCheck(ECheckEnd::ConnectFailed, "the line before");
    c.result.summary.end = ECheckEnd::ConnectFailed;
    c.result.summary.marked = 1;
    c.result.summary.failures = 1;
    c.result.summary.failedKind = EMailFailure::ConnectFailed;
    c.result.summary.failedAccount = "Work";
    c.result.summary.failedHost = "pop.example";
    return c;
}

SAccountOutcome CliWordsFailed(int row, const std::string& nameCell, const std::string& info,
                               EMailFailure why) {
    SAccountOutcome a;
    a.row = row;
    a.nameCell = nameCell;
    a.info = info;
    a.failed = true;
    a.failure = why;
    return a;
}

const char* const kCliWordsNothingSelected =
    "No account selected - mark accounts with: quillmere-cli check ROW...";
const char* const kCliWordsNoneChecked =
    "No account has been checked - enter account info with: quillmere-cli account-set ROW NAME "
    "HOST USER EMAIL PASSWORD, then run: quillmere-cli check ROW...";

}  // namespace

TEST(CliWordsTest, TheCheckStatusComesFromHowTheCheckEnded) {
    const struct {
        SCliWordsCheck check;
        const char* printed;
    } cases[] = {
        {CliWordsCheck(ECheckEnd::NothingSelected,
                       "No account selected - please click 'Check' or 'Check All' to select."),
         kCliWordsNothingSelected},
        // Whatever the window's line happens to read.
        {CliWordsCheck(ECheckEnd::NothingSelected, "anything else"), kCliWordsNothingSelected},
        {CliWordsCheck(ECheckEnd::NoneChecked, "No account has been checked - please enter account "
                                               "info and click 'Check' or 'Check All' to select."),
         kCliWordsNoneChecked},
        // A window line that reads like a button hint, on a check that did
        // not end so, is printed as it stands.
        {CliWordsCheck(ECheckEnd::AccountFailed,
                       "No account selected - please click 'Check' or 'Check All' to select."),
         "No account selected - please click 'Check' or 'Check All' to select."},
        {CliWordsCheck(ECheckEnd::Checked, "Work - You have 3 mails"), "Work - You have 3 mails"},
        // The summary says why, whatever the line read before.
        {CliWordsConnectFailed(), "Error: Work - Not able to connect to Host: pop.example"},
        // Stop has the last word, in the CLI as in the window.
        {CliWordsCheck(ECheckEnd::NoneChecked, "anything else", true), "Stop button pressed."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CliCheckStatus(c.check.result, c.check.lineLeft), c.printed) << c.printed;
}

TEST(CliWordsTest, AFailedAccountIsNamedByRowWithHowToMendMissingCells) {
    const struct {
        SAccountOutcome account;
        const char* printed;
    } cases[] = {
        {CliWordsFailed(1, "Closed", "Error - please re-enter", EMailFailure::NotValid),
         "row 1 (Closed): Error - please re-enter (enter account info with: quillmere-cli "
         "account-set ROW NAME HOST USER EMAIL PASSWORD)"},
        {CliWordsFailed(4, "", "Error - please re-enter", EMailFailure::NotValid),
         "row 4: Error - please re-enter (enter account info with: quillmere-cli account-set ROW "
         "NAME HOST USER EMAIL PASSWORD)"},
        // The kind, not the words, asks for the hint.
        {CliWordsFailed(2, "Work", "Error - please re-enter", EMailFailure::LogInRefused),
         "row 2 (Work): Error - please re-enter"},
        {CliWordsFailed(2, "Work", "-ERR [AUTH] Authentication failed.", EMailFailure::LogInRefused),
         "row 2 (Work): -ERR [AUTH] Authentication failed."},
        {CliWordsFailed(3, "Home", "Error - Connection lost", EMailFailure::ConnectionLost),
         "row 3 (Home): Error - Connection lost"},
    };
    for (const auto& c : cases) EXPECT_EQ(CliAccountFailure(c.account), c.printed);
}

TEST(CliWordsTest, DeleteWithNothingMarkedNamesTheMarkCommand) {
    CMailApp m;
    CCliWords words(m.Mail());
    words.NothingMarked(false);
    // The status line is the result message the CLI prints as it stands.
    EXPECT_EQ(m.Status(), "No new messages selected for deletion!");
    EXPECT_EQ(m.ui.BoxTexts(),
              std::vector<std::string>{"No message selected for deletion - mark messages with: "
                                       "quillmere-cli mark FILE SPAM ROW..."});
}

// Through the core: the port the CLI installs is the one "Delete!" tells,
// and a check's typed end reaches the CLI's line.
TEST(CliWordsTest, TheOperationsSpeakThroughTheCliPresenter) {
    CMailApp m;
    m.Mail().SetEvents(std::make_unique<CCliWords>(m.Mail()));
    const SMarkedDeletionResult deletion = m.Mail().DeleteMarkedMessages();
    EXPECT_TRUE(deletion.nothingMarked);
    EXPECT_EQ(m.ui.BoxTexts(),
              std::vector<std::string>{"No message selected for deletion - mark messages with: "
                                       "quillmere-cli mark FILE SPAM ROW..."});

    m.SetAccount(1, "Work", "pop.example", "bob", "pw1", "");
    const SCheckResult check = m.Mail().CheckMarkedAccounts();
    EXPECT_EQ(CliCheckStatus(check, m.Status()), kCliWordsNothingSelected);
}

// The presenter goes in with the mail client: installing it makes no client
// (a command that never talks to a server has none), and the client made
// afterwards speaks the CLI's words; a client made before gets them at once.
TEST(CliWordsTest, ThePresenterComesWithTheMailClient) {
    for (const bool madeBefore : {false, true}) {
        SCOPED_TRACE(madeBefore ? "client made before" : "client made after");
        CMailApp m;
        if (madeBefore) m.Mail();
        CliUseWords(m.app);
        EXPECT_EQ(m.app.MailStarted(), madeBefore);
        EXPECT_TRUE(m.Mail().DeleteMarkedMessages().nothingMarked);
        EXPECT_EQ(m.ui.BoxTexts(),
                  std::vector<std::string>{"No message selected for deletion - mark messages "
                                           "with: quillmere-cli mark FILE SPAM ROW..."});
    }
}

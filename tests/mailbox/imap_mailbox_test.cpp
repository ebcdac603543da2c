// The IMAP mailbox against a scripted server, for what the private Dovecot
// does not do: no MOVE, no UIDPLUS, no junk folder, a junk folder named but
// missing, a UIDVALIDITY that changes between the check's EXAMINE and the
// SELECT. Every byte the client sends after the listing is compared, so that
// nothing is touched where nothing may be.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "accounts/account_table.h"
#include "app/app_core.h"
#include "operations/account_folders.h"
#include "mailbox/imap_mailbox.h"
#include "mailbox/pop_mailbox.h"
#include "operations/mail_commands.h"
#include "operations/row_port.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

namespace {

using Srv = CFakePopServer;

// One row of the Delete table. Its script is appended after a shared log-in and listing. The test
// then checks Delete's outcome, the Commit, and the exact bytes sent from tag a5 on.
struct SImapCleanCase {
    const char* name;
    std::string capabilities;   // after IMAP4rev1, as the log-in's answer names them
    const char* junkAction;     // the Junk Action cell
    const char* junkFolder;     // the Junk Folder cell
    Srv::Script script;         // after the listing of UIDs 4, 5 and 9
    bool accepted;              // Delete accepts messages 1 and 3 (UIDs 4 and 9)
    std::string refusal;        // else, a part of its reason
    std::string sent;           // every byte sent after the listing (tags from a5 on)
    // Defaults to 0, so cases that expect no message box can leave it out. Only the case where
    // Junk has to be created expects one box, the notice to the user.
    std::size_t boxes = 0;      // message boxes shown
};

// Tag a5 is the first one after the log-in and listing (a1 to a4). Every case that reaches the
// folder starts with this SELECT; a case refused before selecting sends LOGOUT as a5 instead.
const std::string kImapCleanSelect = "a5 SELECT \"INBOX\"\r\n";
// Repeats UIDVALIDITY 7 from the EXAMINE, so UIDs 4, 5 and 9 from the listing still name the same
// messages. The case where UIDVALIDITY changes answers with 8 instead.
const std::string kImapCleanSelected = "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\na5 OK [READ-WRITE] done\r\n";
// Every LOGOUT in the table is answered with this untagged BYE and then its tagged OK.
const std::string kImapCleanBye = "* BYE bye\r\n";

// Deleting messages 1 and 3 maps to UIDs 4 and 9, so every command names "4,9" and UID 5 never
// appears. With SPECIAL-USE the LIST asks RETURN (SPECIAL-USE); without it the plain LIST still
// carries the \Junk attribute. UID EXPUNGE is limited to 4,9, so no other message flagged \Deleted
// is removed. A named folder that is missing is not created, even when another folder carries
// \Junk.
std::vector<SImapCleanCase> ImapCleanCases() {
    return {
        {"no junk folder: Junk is made and the user told, then MOVE",
         "MOVE UIDPLUS SPECIAL-USE", "", "",
         {Srv::Expect(kImapCleanSelect), Srv::Send(kImapCleanSelected),
          Srv::Expect("a6 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n"),
          Srv::Send("* LIST (\\HasNoChildren) \".\" INBOX\r\na6 OK listed\r\n"),
          Srv::Expect("a7 CREATE \"Junk\"\r\n"), Srv::Send("a7 OK made\r\n"),
          Srv::Expect("a8 UID MOVE 4,9 \"Junk\"\r\n"), Srv::Send("a8 OK moved\r\n"),
          Srv::Expect("a9 LOGOUT\r\n"), Srv::Send(kImapCleanBye + "a9 OK\r\n")},
         true, "",
         kImapCleanSelect + "a6 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\na7 CREATE \"Junk\"\r\n"
                            "a8 UID MOVE 4,9 \"Junk\"\r\na9 LOGOUT\r\n",
         1},
        {"no MOVE: UID COPY, STORE and UID EXPUNGE of exactly the marked, into the \\Junk folder",
         "UIDPLUS", "Move to Junk", "",
         {Srv::Expect(kImapCleanSelect), Srv::Send(kImapCleanSelected),
          Srv::Expect("a6 LIST \"\" \"*\"\r\n"),
          Srv::Send("* LIST () \".\" INBOX\r\n* LIST (\\Junk) \".\" Spam\r\na6 OK listed\r\n"),
          Srv::Expect("a7 UID COPY 4,9 \"Spam\"\r\n"), Srv::Send("a7 OK copied\r\n"),
          Srv::Expect("a8 UID STORE 4,9 +FLAGS.SILENT (\\Deleted)\r\n"), Srv::Send("a8 OK stored\r\n"),
          Srv::Expect("a9 UID EXPUNGE 4,9\r\n"), Srv::Send("a9 OK gone\r\n"),
          Srv::Expect("a10 LOGOUT\r\n"), Srv::Send(kImapCleanBye + "a10 OK\r\n")},
         true, "",
         kImapCleanSelect + "a6 LIST \"\" \"*\"\r\na7 UID COPY 4,9 \"Spam\"\r\n"
                            "a8 UID STORE 4,9 +FLAGS.SILENT (\\Deleted)\r\na9 UID EXPUNGE 4,9\r\n"
                            "a10 LOGOUT\r\n"},
        {"Delete with UIDPLUS: STORE and UID EXPUNGE of exactly the marked", "UIDPLUS", "Delete", "",
         {Srv::Expect(kImapCleanSelect), Srv::Send(kImapCleanSelected),
          Srv::Expect("a6 UID STORE 4,9 +FLAGS.SILENT (\\Deleted)\r\n"), Srv::Send("a6 OK stored\r\n"),
          Srv::Expect("a7 UID EXPUNGE 4,9\r\n"), Srv::Send("a7 OK gone\r\n"),
          Srv::Expect("a8 LOGOUT\r\n"), Srv::Send(kImapCleanBye + "a8 OK\r\n")},
         true, "",
         kImapCleanSelect + "a6 UID STORE 4,9 +FLAGS.SILENT (\\Deleted)\r\na7 UID EXPUNGE 4,9\r\n"
                            "a8 LOGOUT\r\n"},
        {"Delete without UIDPLUS: refused with the reason, nothing touched", "MOVE", "Delete", "",
         {Srv::Expect("a5 LOGOUT\r\n"), Srv::Send(kImapCleanBye + "a5 OK\r\n")},
         false, "does not offer UIDPLUS", "a5 LOGOUT\r\n"},
        {"a move without MOVE or UIDPLUS: refused, nothing touched", "", "", "",
         {Srv::Expect("a5 LOGOUT\r\n"), Srv::Send(kImapCleanBye + "a5 OK\r\n")},
         false, "neither MOVE nor UIDPLUS", "a5 LOGOUT\r\n"},
        {"the UIDVALIDITY changed between EXAMINE and SELECT: nothing touched", "MOVE UIDPLUS", "", "",
         {Srv::Expect(kImapCleanSelect),
          Srv::Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 8] v\r\na5 OK [READ-WRITE] done\r\n"),
          Srv::Expect("a6 LOGOUT\r\n"), Srv::Send(kImapCleanBye + "a6 OK\r\n")},
         false, "UIDVALIDITY changed", kImapCleanSelect + "a6 LOGOUT\r\n"},
        {"the named Junk Folder is not on the server: nothing moved, nothing made", "MOVE UIDPLUS",
         "", "Quarantine",
         {Srv::Expect(kImapCleanSelect), Srv::Send(kImapCleanSelected),
          Srv::Expect("a6 LIST \"\" \"*\"\r\n"),
          Srv::Send("* LIST () \".\" INBOX\r\n* LIST (\\Junk) \".\" Junk\r\na6 OK listed\r\n"),
          Srv::Expect("a7 LOGOUT\r\n"), Srv::Send(kImapCleanBye + "a7 OK\r\n")},
         false, "Quarantine is not on the server",
         kImapCleanSelect + "a6 LIST \"\" \"*\"\r\na7 LOGOUT\r\n"},
        {"the junk folder is the folder checked: nothing moved", "MOVE UIDPLUS", "", "INBOX",
         {Srv::Expect(kImapCleanSelect), Srv::Send(kImapCleanSelected),
          Srv::Expect("a6 LIST \"\" \"*\"\r\n"),
          Srv::Send("* LIST () \".\" INBOX\r\na6 OK listed\r\n"),
          Srv::Expect("a7 LOGOUT\r\n"), Srv::Send(kImapCleanBye + "a7 OK\r\n")},
         false, "is the junk folder itself", kImapCleanSelect + "a6 LIST \"\" \"*\"\r\na7 LOGOUT\r\n"},
    };
}

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const SImapCleanCase& c, std::ostream* os) { *os << c.name; }

class ImapMailboxScripted : public ::testing::TestWithParam<SImapCleanCase> {};

}  // namespace

TEST_P(ImapMailboxScripted, CleansOnlyWhatMayGo) {
    const SImapCleanCase& c = GetParam();
    // Builds the list the LOGIN's OK reports. An empty list gives "IMAP4rev1" alone; "UIDPLUS"
    // gives "IMAP4rev1 UIDPLUS". The a1 CAPABILITY answer names only IMAP4rev1, so the case's
    // capabilities reach the client only through the log-in's answer.
    const std::string caps = "IMAP4rev1" + (c.capabilities.empty() ? "" : " " + c.capabilities);
    // The log-in and the listing take tags a1 to a4; the cases go on from a5.
    Srv::Script script{
        Srv::Send("* OK ready\r\n"),
        Srv::Expect("a1 CAPABILITY\r\n"),
        Srv::Send("* CAPABILITY IMAP4rev1\r\na1 OK done\r\n"),
        Srv::Expect("a2 LOGIN \"me\" \"pw\"\r\n"),
        Srv::Send("a2 OK [CAPABILITY " + caps + "] in\r\n"),
        Srv::Expect("a3 EXAMINE \"INBOX\"\r\n"),
        Srv::Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\na3 OK [READ-ONLY] done\r\n"),
        Srv::Expect("a4 UID FETCH 1:* (UID RFC822.SIZE)\r\n"),
        Srv::Send("* 1 FETCH (UID 4 RFC822.SIZE 10)\r\n* 2 FETCH (UID 5 RFC822.SIZE 20)\r\n"
                  "* 3 FETCH (UID 9 RFC822.SIZE 30)\r\na4 OK done\r\n"),
    };
    // The case's own steps follow the a4 listing, so their tags start at a5.
    script.insert(script.end(), c.script.begin(), c.script.end());
    auto server = CScriptedServer::Make(script);
    CMailApp m;
    m.Use(server);
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "pw");
    CSheet& cells = m.app.Accounts().sheet;
    // The Protocol, Junk Action and Junk Folder cells are set after SetAccount. An empty Junk
    // Action or Junk Folder cell leaves the choice to the mailbox, as in the first case, where
    // Junk is created.
    cells.SetCellText(1, AccountCol::Protocol, "IMAP");
    cells.SetCellText(1, AccountCol::JunkAction, c.junkAction);
    cells.SetCellText(1, AccountCol::JunkFolder, c.junkFolder);

    CRowPort port(m.Mail(), 1);
    CImapMailbox box(port.Setup());
    // Open runs a1 to a4: CAPABILITY, LOGIN, a read-only EXAMINE, and the UID FETCH that lists
    // UIDs and sizes.
    ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1))) << m.Info(1) << " " << testing::PrintToString(server->Errors());
    // IdOf returns the UID as text: message 3 has UID 9, so "9".
    ASSERT_EQ(box.Ids().IdOf(3), "9");
    // The size comes from RFC822.SIZE in the listing: message 2 was listed at 20.
    EXPECT_EQ(box.SizeOf(2), 20);
    // Discards everything received so far, so the later comparison with c.sent covers only what
    // Delete and Commit send.
    server->TakeReceived();

    std::vector<std::string> answers;
    // Each answer is recorded as "n +line" or "n -line". With the single-digit numbers 1 and 3,
    // index 2 holds the sign: for "1 +moved", index 0 is '1', index 1 is the space, index 2 is
    // '+'.
    const SMailboxDeletion asked = box.Delete(
        {1, 3}, [&](long n, bool ok, const std::string& line) {
            answers.push_back(std::to_string(n) + (ok ? " +" : " -") + line);
        },
        CMailbox::DeleteAsking());
    // Done is expected even when Delete refuses. A refusal is reported through refusal and
    // neverAsked, not through the end value.
    EXPECT_EQ(asked.end, EMailboxEnd::Done);
    if (c.accepted) {
        ASSERT_EQ(answers.size(), 2u);
        for (const std::string& a : answers) EXPECT_EQ(a[2], '+') << a;
        EXPECT_TRUE(asked.refusal.empty()) << asked.refusal;
    } else {
        // The program's own refusal, whole, and not dressed as the server's:
        // nothing was asked.
        EXPECT_TRUE(answers.empty()) << testing::PrintToString(answers);
        EXPECT_NE(asked.refusal.find(c.refusal), std::string::npos) << asked.refusal;
        // Both messages are reported as never asked, because no command touching them reached the
        // server.
        EXPECT_EQ(asked.neverAsked, (std::vector<long>{1, 3}));
    }
    // Commit answers and accepts in every case, refusals included. Here it sends the closing
    // LOGOUT, whose tag follows the last one used.
    const SMailboxCommit commit = box.Commit();
    EXPECT_TRUE(commit.answered);
    EXPECT_TRUE(commit.accepted);
    EXPECT_EQ(server->TakeReceived(), c.sent);
    // Compared after Commit, so a box shown at any point during Delete or Commit counts.
    EXPECT_EQ(m.ui.boxes.size(), c.boxes);
    // Finish comes before the Errors check, so anything it records is reported as well.
    server->Finish();
    EXPECT_TRUE(server->Errors().empty()) << testing::PrintToString(server->Errors());
}

// Parameter names are generated as Case0, Case1 and so on, because gtest accepts only letters,
// digits and underscores there and the case names contain spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, ImapMailboxScripted, ::testing::ValuesIn(ImapCleanCases()),
                         [](const testing::TestParamInfo<SImapCleanCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

namespace {

// A log-in that must end before the password goes: the account's security,
// the server's words, and what the row says afterwards.
struct SImapLogInCase {
    const char* name;
    // The account's security setting, passed to SetAccount. None keeps the connection plain even
    // when the server offers STARTTLS.
    ESecurity security;
    Srv::Script script;   // after the greeting "* OK ready"
    std::string sent;     // every byte the client wrote
    std::string info;     // a part of the Info cell afterwards
    // Only the refused password is expected as Refused; a log-in that ends before LOGIN is sent is
    // Other.
    ELogInProblem problem;
};

void PrintTo(const SImapLogInCase& c, std::ostream* os) { *os << c.name; }

// The first three cases end before LOGIN is written; the last sends it and gets NO. Each script
// ends with ExpectClosed, so the client must drop the connection without sending LOGOUT. In the
// LOGINDISABLED case STARTTLS is offered, but security None does not use it, so the log-in cannot
// go on.
std::vector<SImapLogInCase> ImapLogInCases() {
    return {
        {"STARTTLS not offered", ESecurity::StartTls,
         {Srv::Expect("a1 CAPABILITY\r\n"), Srv::Send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\na1 OK\r\n"),
          Srv::ExpectClosed()},
         "a1 CAPABILITY\r\n", "does not offer STARTTLS", ELogInProblem::Other},
        {"STARTTLS refused", ESecurity::StartTls,
         {Srv::Expect("a1 CAPABILITY\r\n"), Srv::Send("* CAPABILITY IMAP4rev1 STARTTLS\r\na1 OK\r\n"),
          Srv::Expect("a2 STARTTLS\r\n"), Srv::Send("a2 NO not now\r\n"), Srv::ExpectClosed()},
         "a1 CAPABILITY\r\na2 STARTTLS\r\n", "refused STARTTLS", ELogInProblem::Other},
        {"LOGINDISABLED on a plain connection", ESecurity::None,
         {Srv::Expect("a1 CAPABILITY\r\n"),
          Srv::Send("* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\na1 OK\r\n"), Srv::ExpectClosed()},
         "a1 CAPABILITY\r\n", "LOGINDISABLED", ELogInProblem::Other},
        {"the password refused", ESecurity::None,
         {Srv::Expect("a1 CAPABILITY\r\n"), Srv::Send("* CAPABILITY IMAP4rev1\r\na1 OK\r\n"),
          Srv::Expect("a2 LOGIN \"me\" \"pw\"\r\n"),
          Srv::Send("a2 NO [AUTHENTICATIONFAILED] wrong password\r\n"), Srv::ExpectClosed()},
         "a1 CAPABILITY\r\na2 LOGIN \"me\" \"pw\"\r\n", "wrong password",
         ELogInProblem::Refused},
    };
}

class ImapMailboxLogIn : public ::testing::TestWithParam<SImapLogInCase> {};

}  // namespace

TEST_P(ImapMailboxLogIn, EndsBeforeThePasswordWhereItMust) {
    const SImapLogInCase& c = GetParam();
    Srv::Script script{Srv::Send("* OK ready\r\n")};
    script.insert(script.end(), c.script.begin(), c.script.end());
    auto server = CScriptedServer::Make(script);
    CMailApp m;
    m.Use(server);
    // The extra arguments set the row's check cell and the security under test.
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "pw", "check", c.security);
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
    CRowPort port(m.Mail(), 1);
    CImapMailbox box(port.Setup());
    EXPECT_FALSE(box.Open(m.app.Accounts().AccountAt(1)));
    EXPECT_FALSE(box.IsOpen());
    // Received, not TakeReceived, so the comparison covers every byte since the greeting.
    EXPECT_EQ(server->Received(), c.sent);
    EXPECT_NE(m.Info(1).find(c.info), std::string::npos) << m.Info(1);
    EXPECT_EQ(box.LogInProblem(), c.problem);
    server->Finish();
    EXPECT_TRUE(server->Errors().empty()) << testing::PrintToString(server->Errors());
}

INSTANTIATE_TEST_SUITE_P(Table, ImapMailboxLogIn, ::testing::ValuesIn(ImapLogInCases()),
                         [](const testing::TestParamInfo<SImapLogInCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

namespace {

// The folder listing for the Junk Folder choice: what goes over the wire
// after the greeting, and what the choice holds.
struct SImapFolderListCase {
    const char* name;
    Srv::Script script;
    std::string sent;
    // Whether ListAccountFolders succeeds. When it is false, folders and junk are expected empty.
    bool ok;
    std::vector<std::string> folders;   // display names, in the server's order
    // The folder the server marks \Junk, unquoted; empty when none is marked.
    std::string junk;
    std::string why;                    // a part of the reason when not ok
};

void PrintTo(const SImapFolderListCase& c, std::ostream* os) { *os << c.name; }

std::vector<SImapFolderListCase> ImapFolderListCases() {
    // The bytes of the shared log-in that every case expects first.
    const std::string logIn = "a1 CAPABILITY\r\na2 LOGIN \"me\" \"pw\"\r\n";
    // The shared script stops at the expected LOGIN; each case supplies the server's answer to it.
    const Srv::Script in{Srv::Expect("a1 CAPABILITY\r\n"),
                         Srv::Send("* CAPABILITY IMAP4rev1\r\na1 OK\r\n"),
                         Srv::Expect("a2 LOGIN \"me\" \"pw\"\r\n")};
    // Copies the shared log-in and appends a case's own tail, so each case's script starts with
    // the same two commands.
    auto with = [&](Srv::Script tail) {
        Srv::Script s = in;
        s.insert(s.end(), tail.begin(), tail.end());
        return s;
    };
    // The first case expects "Spam" unquoted and the modified UTF-7 name "Entw&APw-rfe" decoded to
    // UTF-8 for display. It expects no SELECT or EXAMINE, only LIST and LOGOUT. In the second case
    // the LOGIN's OK carries no capability list, so a3 is CAPABILITY and the LIST moves to a4.
    // When the listing or the log-in is refused, the connection closes without LOGOUT and why
    // holds the server's text.
    return {
        {"listed with special use, no folder opened",
         with({Srv::Send("a2 OK [CAPABILITY IMAP4rev1 SPECIAL-USE] in\r\n"),
               Srv::Expect("a3 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n"),
               Srv::Send("* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                         "* LIST (\\HasNoChildren \\Junk) \"/\" \"Spam\"\r\n"
                         "* LIST (\\HasChildren) \"/\" \"Entw&APw-rfe\"\r\na3 OK done\r\n"),
               Srv::Expect("a4 LOGOUT\r\n"), Srv::Send("* BYE\r\na4 OK bye\r\n")}),
         logIn + "a3 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\na4 LOGOUT\r\n", true,
         {"INBOX", "Spam", "Entw\xC3\xBCrfe"}, "Spam", ""},
        // Without capabilities in its OK, the server is asked for them again.
        {"no junk folder marked",
         with({Srv::Send("a2 OK in\r\n"), Srv::Expect("a3 CAPABILITY\r\n"),
               Srv::Send("* CAPABILITY IMAP4rev1\r\na3 OK\r\n"), Srv::Expect("a4 LIST \"\" \"*\"\r\n"),
               Srv::Send("* LIST () \".\" INBOX\r\na4 OK done\r\n"), Srv::Expect("a5 LOGOUT\r\n"),
               Srv::Send("a5 OK bye\r\n")}),
         logIn + "a3 CAPABILITY\r\na4 LIST \"\" \"*\"\r\na5 LOGOUT\r\n", true, {"INBOX"}, "", ""},
        {"the listing refused",
         with({Srv::Send("a2 OK [CAPABILITY IMAP4rev1] in\r\n"), Srv::Expect("a3 LIST \"\" \"*\"\r\n"),
               Srv::Send("a3 NO not today\r\n"), Srv::ExpectClosed()}),
         logIn + "a3 LIST \"\" \"*\"\r\n", false, {}, "", "not today"},
        {"the log-in refused",
         with({Srv::Send("a2 NO [AUTHENTICATIONFAILED] wrong password\r\n"), Srv::ExpectClosed()}),
         logIn, false, {}, "", "wrong password"},
    };
}

class ImapMailboxFolderList : public ::testing::TestWithParam<SImapFolderListCase> {};

}  // namespace

TEST_P(ImapMailboxFolderList, LogsInListsAndLogsOut) {
    const SImapFolderListCase& c = GetParam();
    Srv::Script script{Srv::Send("* OK ready\r\n")};
    script.insert(script.end(), c.script.begin(), c.script.end());
    auto server = CScriptedServer::Make(script);
    CMailApp m;
    m.Use(server);
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "pw");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
    // Runs the whole session, from log-in through listing to logout, for account row 1.
    const SImapFolderChoice choice = ListAccountFolders(m.Mail(), 1);
    EXPECT_EQ(choice.ok, c.ok) << choice.why;
    std::vector<std::string> shown;
    // Only the display names are compared, in the order the server listed them.
    for (const SImapFolder& f : choice.folders) shown.push_back(f.display);
    EXPECT_EQ(shown, c.folders);
    EXPECT_EQ(choice.junk, c.junk);
    if (!c.ok) {
        EXPECT_NE(choice.why.find(c.why), std::string::npos) << choice.why;
    }
    EXPECT_EQ(server->Received(), c.sent);
    server->Finish();
    EXPECT_TRUE(server->Errors().empty()) << testing::PrintToString(server->Errors());
}

INSTANTIATE_TEST_SUITE_P(Table, ImapMailboxFolderList, ::testing::ValuesIn(ImapFolderListCases()),
                         [](const testing::TestParamInfo<SImapFolderListCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

namespace {

// The row menu's "Junk folder…": the choice shown, the answer, the cell.
struct SJunkChoiceCase {
    const char* name;
    // The Junk Folder cell before the command.
    std::string cellBefore;
    // An empty string is an answer in its own right: the third row of the suite uses it to choose
    // the server's own junk folder, which clears the cell.
    std::optional<std::string> answer;   // nothing: Cancel
    std::string cellAfter;
};

void PrintTo(const SJunkChoiceCase& c, std::ostream* os) { *os << c.name; }

class ImapJunkFolderChoice : public ::testing::TestWithParam<SJunkChoiceCase> {};

}  // namespace

TEST_P(ImapJunkFolderChoice, ShowsTheServersFoldersAndWritesTheCell) {
    const SJunkChoiceCase& c = GetParam();
    auto server = CScriptedServer::Make({
        Srv::Send("* OK ready\r\n"),
        Srv::Expect("a1 CAPABILITY\r\n"),
        Srv::Send("* CAPABILITY IMAP4rev1\r\na1 OK\r\n"),
        Srv::Expect("a2 LOGIN \"me\" \"pw\"\r\n"),
        Srv::Send("a2 OK [CAPABILITY IMAP4rev1 SPECIAL-USE] in\r\n"),
        Srv::Expect("a3 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n"),
        Srv::Send("* LIST () \"/\" INBOX\r\n* LIST (\\Junk) \"/\" Spam\r\n"
                  "* LIST () \"/\" \"Spam Archive\"\r\na3 OK done\r\n"),
        Srv::Expect("a4 LOGOUT\r\n"),
        Srv::Send("a4 OK bye\r\n"),
    });
    CMailApp m;
    m.Use(server);
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "pw");
    CAccountTable& accounts = m.app.Accounts();
    // Returns the text of the JunkFolder entry in the row's right-click menu, or an empty string
    // when the menu has no such entry.
    const auto offered = [&] {
        for (const SMenuEntry& e : accounts.OnAccountRightClick(1, AccountCol::Check))
            if (e.id == AccountRowCmd::JunkFolder) return e.text;
        return std::string();
    };
    // Only an IMAP account has a junk folder to choose.
    EXPECT_EQ(offered(), "");
    accounts.sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
    accounts.sheet.SetCellText(1, AccountCol::JunkFolder, c.cellBefore);
    // The entry ends in the single ellipsis character U+2026, not three dots.
    EXPECT_EQ(offered(), "Junk folder\u2026");
    // Cleared here, so the later check sees only what the JunkFolder command itself changed.
    accounts.accountsChanged = false;
    // The scripted answer that the fake UI gives to the folder choice.
    m.ui.junkChoice = c.answer;

    // Logs in, lists, logs out, shows the choice once and writes the answer into the cell.
    m.app.OnAccountCommand(AccountRowCmd::JunkFolder);
    ASSERT_EQ(m.ui.junkChoices.size(), 1u);
    const SJunkFolderChoice& shown = m.ui.junkChoices[0];
    EXPECT_EQ(shown.account, "Work");
    // The quoted name "Spam Archive" is shown unquoted, in the server's order.
    EXPECT_EQ(shown.folders, (std::vector<std::string>{"INBOX", "Spam", "Spam Archive"}));
    EXPECT_EQ(shown.current, c.cellBefore);
    // Taken from the \Junk attribute in the listing.
    EXPECT_EQ(shown.serverJunk, "Spam");
    EXPECT_EQ(accounts.sheet.CellText(1, AccountCol::JunkFolder), c.cellAfter);
    // A cancel, or an answer equal to the current cell, leaves the accounts unchanged.
    EXPECT_EQ(accounts.accountsChanged, c.cellAfter != c.cellBefore);
    server->Finish();
    EXPECT_TRUE(server->Errors().empty()) << testing::PrintToString(server->Errors());
}

// The second case turns "Old" into an empty cell by choosing the server's own Junk folder; the
// cancelled case keeps "Old".
INSTANTIATE_TEST_SUITE_P(
    Table, ImapJunkFolderChoice,
    ::testing::Values(SJunkChoiceCase{"a folder chosen", "", std::string("Spam Archive"), "Spam Archive"},
                      SJunkChoiceCase{"the server's Junk folder chosen", "Old", std::string(), ""},
                      SJunkChoiceCase{"cancelled", "Old", std::nullopt, "Old"}),
    [](const testing::TestParamInfo<SJunkChoiceCase>& info) {
        return "Case" + std::to_string(info.index);
    });

namespace {

// A check's mailbox lists the folder with the views: the log-in and EXAMINE
// (tags a1 to a3, the folder holding `exists`), then one FETCH (a4).
Srv::Script ImapViewsLogIn(int exists) {
    // The LOGIN's OK carries capabilities, so the client asks for none again. The EXAMINE reports
    // `exists` messages with UIDVALIDITY 7. Nothing is fetched here: with views on, the listing
    // comes later, in FetchViews.
    return {
        Srv::Send("* OK ready\r\n"),
        Srv::Expect("a1 CAPABILITY\r\n"),
        Srv::Send("* CAPABILITY IMAP4rev1\r\na1 OK done\r\n"),
        Srv::Expect("a2 LOGIN \"me\" \"pw\"\r\n"),
        Srv::Send("a2 OK [CAPABILITY IMAP4rev1 UIDPLUS] in\r\n"),
        Srv::Expect("a3 EXAMINE \"INBOX\"\r\n"),
        Srv::Send("* " + std::to_string(exists) + " EXISTS\r\n* OK [UIDVALIDITY 7] v\r\na3 OK [READ-ONLY] done\r\n"),
    };
}

// The header block ends with an empty line. Its 36 bytes count toward both RFC822.SIZE and the
// BODY[HEADER] literal.
const std::string kViewsHeader = "From: a@example.org\r\nSubject: hi\r\n\r\n";

// One message of the listing with its view: UID, size, flags, header, and
// the partial body as sent.
std::string ImapViewFetch(int seq, int uid, const std::string& body, std::size_t partial) {
    // The text is cut at `partial`, or kept whole when the body is shorter. RFC822.SIZE still
    // counts the whole body: the 20-byte short body gives 36 + 20 = 56.
    const std::string text = body.substr(0, partial);
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " RFC822.SIZE " +
           std::to_string(kViewsHeader.size() + body.size()) + " FLAGS (\\Seen) BODY[HEADER] {" +
           std::to_string(kViewsHeader.size()) + "}\r\n" + kViewsHeader + " BODY[TEXT]<0> {" +
           std::to_string(text.size()) + "}\r\n" + text + ")\r\n";
}

// A follow-up's answer: the text alone.
std::string ImapTextFetch(int seq, int uid, const std::string& body, std::size_t bytes) {
    // Carries no size, flags or header. Only the text, cut at `bytes`, is sent as a literal.
    const std::string text = body.substr(0, bytes);
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " BODY[TEXT]<0> {" +
           std::to_string(text.size()) + "}\r\n" + text + ")\r\n";
}

std::string ImapViewsItems(int lines) {
    // Starts with a space so it follows the sequence set directly. Its partial range is
    // PartialBytes(lines); for 0 lines that is PartialBytes(0).
    return " (UID RFC822.SIZE FLAGS BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0." +
           std::to_string(CImapMailbox::PartialBytes(lines)) + ">)\r\n";
}

// What a check stored of `body` before the partial was sized for the
// lines: the view as its whole ViewBytes would give it (or, for a view
// whose follow-up failed, as its partial `bytes` give it).
std::string ImapViewsStored(const std::string& body, int lines, std::size_t bytes) {
    // Builds the expected text through ImapStoredText with the POP mailbox's stored-text cap,
    // rather than spelling it out, so the test follows whatever that function stores.
    SImapMessageView v;
    v.size = kViewsHeader.size() + body.size();
    v.header = kViewsHeader;
    v.text = body.substr(0, bytes);
    return ImapStoredText(v, lines, CPopMailbox::kStoredTextCap);
}

struct SImapViewsCase {
    const char* name;
    // The EXISTS count the EXAMINE reports, which Count is expected to return.
    int exists;
    // When last equals exists, the views are asked by UID over 1:*; when it is smaller, by message
    // number over 1:last.
    long last;       // the messages the check asks for
    int lines;
    std::vector<std::string> bodies;   // message n has UID 10 * n
    Srv::Script script;                // after the log-in
    std::string sent;                  // every byte after the log-in
    std::vector<long> numbers;         // the views handed over, in order
    std::string info;                  // the Info cell afterwards
    // No message has number 0, so the default means every view is expected at its full ViewBytes.
    long partialOnly = 0;              // the view stored from its partial alone
};

void PrintTo(const SImapViewsCase& c, std::ostream* os) { *os << c.name; }

std::vector<SImapViewsCase> ImapViewsCases() {
    // 20 bytes in two lines.
    const std::string shortBody = "line one\r\nline two\r\n";
    // Ten lines of 500 bytes: more than the partial holds for ten lines.
    std::string longLines;
    // Twelve lines of 498 letters plus CRLF, 500 bytes each and 6000 in all. Each line uses its
    // own letter, so a cut at a different place gives a different text.
    for (int i = 0; i < 12; ++i) longLines += std::string(498, static_cast<char>('a' + i)) + "\r\n";
    // A body shorter than the partial, and one that fills it with its lines.
    std::string manyShort;
    // Lines "l0" to "l39" with CRLF: ten of 4 bytes and thirty of 5, 190 bytes in all.
    for (int i = 0; i < 40; ++i) manyShort += "l" + std::to_string(i) + "\r\n";
    const std::size_t p10 = CImapMailbox::PartialBytes(10);
    const std::size_t full10 = CImapMailbox::ViewBytes(10);
    // The request when every message is asked: listing and views together as a4.
    const std::string all = "a4 UID FETCH 1:*" + ImapViewsItems(10);
    // The follow-up for message 2 (UID 20), asking its text again at the full ViewBytes.
    const std::string followUp2 = "a5 UID FETCH 20 (UID BODY.PEEK[TEXT]<0." + std::to_string(full10) + ">)\r\n";
    // With 2 of 3 asked, the request uses message numbers, and the unasked message 3 in the answer
    // is never handed over. In the follow-up case, a5 is written before a4's tagged OK arrives,
    // and message 3 is still handed over after message 2. When the follow-up gets NO, message 1
    // keeps its partial text. With 0 lines no follow-up is sent, even for the long body. An empty
    // folder sends nothing.
    return {
        {"the listing and the views in one UID FETCH", 3, 3, 10, {shortBody, manyShort, shortBody},
         {Srv::Expect(all),
          Srv::Send(ImapViewFetch(1, 10, shortBody, p10) + ImapViewFetch(2, 20, manyShort, p10) +
                    ImapViewFetch(3, 30, shortBody, p10) + "a4 OK done\r\n")},
         all, {1, 2, 3}, "OK 3 messages, size "},
        {"fewer asked than the folder holds: the first by number", 3, 2, 10, {shortBody, shortBody},
         {Srv::Expect("a4 FETCH 1:2" + ImapViewsItems(10)),
          Srv::Send(ImapViewFetch(1, 10, shortBody, p10) + ImapViewFetch(2, 20, shortBody, p10) +
                    // A server that answers more than was asked: no view.
                    ImapViewFetch(3, 30, shortBody, p10) + "a4 OK done\r\n")},
         "a4 FETCH 1:2" + ImapViewsItems(10), {1, 2}, "OK 3 messages, size "},
        {"a partial short of the lines: fetched again, those after it wait", 3, 3, 10,
         {shortBody, longLines, shortBody},
         {Srv::Expect(all),
          Srv::Send(ImapViewFetch(1, 10, shortBody, p10) + ImapViewFetch(2, 20, longLines, p10) +
                    ImapViewFetch(3, 30, shortBody, p10)),
          Srv::Expect(followUp2),
          Srv::Send("a4 OK done\r\n" + ImapTextFetch(2, 20, longLines, full10) + "a5 OK done\r\n")},
         all + followUp2, {1, 2, 3}, "OK 3 messages, size "},
        {"a follow-up refused: the view goes with its partial", 2, 2, 10, {longLines, shortBody},
         {Srv::Expect(all),
          Srv::Send(ImapViewFetch(1, 10, longLines, p10) + ImapViewFetch(2, 20, shortBody, p10)),
          Srv::Expect("a5 UID FETCH 10 (UID BODY.PEEK[TEXT]<0." + std::to_string(full10) + ">)\r\n"),
          Srv::Send("a4 OK done\r\na5 NO gone\r\n")},
         all + "a5 UID FETCH 10 (UID BODY.PEEK[TEXT]<0." + std::to_string(full10) + ">)\r\n", {1, 2},
         "OK 2 messages, size ", 1},
        {"no body lines asked: the header alone, never a second fetch", 1, 1, 0, {longLines},
         {Srv::Expect("a4 UID FETCH 1:*" + ImapViewsItems(0)),
          Srv::Send(ImapViewFetch(1, 10, longLines, CImapMailbox::PartialBytes(0)) + "a4 OK done\r\n")},
         "a4 UID FETCH 1:*" + ImapViewsItems(0), {1}, "OK 1 messages, size "},
        {"an empty folder: nothing fetched", 0, 0, 10, {}, {}, "", {}, "OK 0 messages, size 0 in INBOX"},
    };
}

class ImapCheckViews : public ::testing::TestWithParam<SImapViewsCase> {};

}  // namespace

// The check's mailbox lists and views the folder in one command; each view
// is the stored text the whole ViewBytes would give (a partial short of the
// lines is fetched again), numbered by the server's message numbers, with
// its UID and size.
TEST_P(ImapCheckViews, ListsAndViewsInOneFetch) {
    const SImapViewsCase& c = GetParam();
    Srv::Script script = ImapViewsLogIn(c.exists);
    script.insert(script.end(), c.script.begin(), c.script.end());
    auto server = CScriptedServer::Make(script);
    CMailApp m;
    m.Use(server);
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "pw");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
    CRowPort port(m.Mail(), 1);
    CImapMailbox box(port.Setup());
    // Set before Open, so Open stops after the EXAMINE, as the script expects, and the listing
    // comes with the views.
    box.ListWithViews(true);
    ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1))) << m.Info(1);
    EXPECT_TRUE(box.HasIdListing());
    EXPECT_TRUE(box.Ids().Valid());
    server->TakeReceived();
    // Counted from the EXISTS of the EXAMINE, with nothing sent.
    const SMailboxCount count = box.Count();
    EXPECT_TRUE(count.counted);
    EXPECT_EQ(count.count, c.exists);
    std::vector<long> numbers;
    const EMailboxEnd end = box.FetchViews(c.last, c.lines, [&](const SMessageView& v) {
        numbers.push_back(v.number);
        // Message numbers start at 1; message n's body is c.bodies[n - 1].
        const std::size_t n = static_cast<std::size_t>(v.number);
        EXPECT_LE(n, c.bodies.size());
        // The EXPECT_LE above already reports a number out of range; this return only keeps the
        // lookups below from running past the end of c.bodies.
        if (n < 1 || n > c.bodies.size()) return true;
        // Only the view whose follow-up failed is expected at PartialBytes; every other view at
        // ViewBytes.
        const std::size_t bytes =
            v.number == c.partialOnly ? CImapMailbox::PartialBytes(c.lines) : CImapMailbox::ViewBytes(c.lines);
        EXPECT_EQ(v.text, ImapViewsStored(c.bodies[n - 1], c.lines, bytes)) << v.number;
        EXPECT_EQ(box.Ids().IdOf(v.number), std::to_string(10 * v.number));
        // The size counts the header and the whole body, not the cut text.
        EXPECT_EQ(box.SizeOf(v.number), static_cast<long long>(kViewsHeader.size() + c.bodies[n - 1].size()));
        return true;
    });
    EXPECT_EQ(end, EMailboxEnd::Done) << box.LastError();
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(server->TakeReceived(), c.sent);
    // rfind at position 0 checks that the Info cell starts with c.info.
    EXPECT_EQ(m.Info(1).rfind(c.info, 0), 0u) << m.Info(1);
    box.Close();
    server->Finish();
    EXPECT_TRUE(server->Errors().empty()) << testing::PrintToString(server->Errors());
}

INSTANTIATE_TEST_SUITE_P(Table, ImapCheckViews, ::testing::ValuesIn(ImapViewsCases()),
                         [](const testing::TestParamInfo<SImapViewsCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// A server that answers the views of a two-message folder with more than
// two messages' worth (views of messages never asked for, on and on) is
// cut off at the budget of the two UIDs asked, not of a fixed window.
TEST(ImapCheckViewsBudget, IsCountedPerMessageAsked) {
    // Two UIDs are asked, so the limit is twice the per-UID budget plus the partial for ten lines.
    const std::size_t budget = 2 * (CImapSession::kViewBudgetPerUid + CImapMailbox::PartialBytes(10));
    // A header of more than 2000 bytes makes each flooded message large, so the answer passes the
    // budget within a few messages.
    const std::string header = "X: " + std::string(2000, 'x') + "\r\n\r\n";
    std::string flood;
    // Messages 3 and on, none of them asked, are added until the answer holds twice the budget.
    for (int seq = 3; flood.size() < 2 * budget; ++seq)
        flood += "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(100 + seq) + " RFC822.SIZE 9 BODY[HEADER] {" +
                 std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
    Srv::Script script = ImapViewsLogIn(2);
    script.push_back(Srv::Expect("a4 UID FETCH 1:*" + ImapViewsItems(10)));
    script.push_back(Srv::Send(flood + "a4 OK done\r\n"));
    // The client is expected to drop the connection without LOGOUT once the budget is passed.
    script.push_back(Srv::ExpectClosed());
    auto server = CScriptedServer::Make(script);
    CMailApp m;
    m.Use(server);
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "pw");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
    CRowPort port(m.Mail(), 1);
    CImapMailbox box(port.Setup());
    box.ListWithViews(true);
    ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1))) << m.Info(1);
    EXPECT_EQ(box.Count().count, 2);
    int views = 0;
    // The callback counts views and always asks for more; FetchViews still ends Failed.
    EXPECT_EQ(box.FetchViews(2, 10, [&](const SMessageView&) { return ++views > 0; }), EMailboxEnd::Failed);
    // No view is handed over, because none of the flooded messages was asked for.
    EXPECT_EQ(views, 0);
    // The error names the budget exactly, in bytes, which ties the limit to the two UIDs asked.
    EXPECT_NE(box.LastError().find(std::to_string(budget) + " bytes"), std::string::npos) << box.LastError();
    EXPECT_FALSE(box.IsOpen());
    server->Finish();
    EXPECT_TRUE(server->Errors().empty()) << testing::PrintToString(server->Errors());
}

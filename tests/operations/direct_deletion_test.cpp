// Direct deletion against a scripted server played in process. The scripts are
// transcripts: one command, its whole reply, the next command. Counts become
// final only when QUIT is answered with "+"; a connection that breaks first
// deleted nothing, and the account status line says so.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "identifier/keyword_table.h"
#include "passes/tarnwick.h"
#include "presenters/tarnwick_presenter.h"
#include "accounts/account_columns.h"
#include "operations/mail_commands.h"
#include "messages/message_row.h"
#include "support/counted_transport.h"
#include "support/scripted_transport.h"
#include "support/event_log.h"
#include "support/recording_ui.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using Srv = CFakePopServer;

namespace {

std::shared_ptr<CScriptedServer> MakeDirectServer(Srv::Script script) {
    return CScriptedServer::Make(std::move(script));
}

// The recorder with the direct deletion dialog answered from the test.
class CDirectDialogUi : public CRecordingUi {
public:
    bool DirectDeleteDialog(long mailCount, long& deleteCount, bool& keepMatching) override {
        offered.push_back(mailCount);
        if (!confirm) return false;
        deleteCount = count;
        keepMatching = keep;
        return true;
    }
    // Simulate instead of OK, when confirmed.
    EDeleteChoice AskDirectDelete(long mailCount, long& deleteCount, bool& keepMatching) override {
        const EDeleteChoice choice = CRecordingUi::AskDirectDelete(mailCount, deleteCount, keepMatching);
        return simulate && choice == EDeleteChoice::Delete ? EDeleteChoice::Simulate : choice;
    }
    std::vector<long> offered;   // the mail count of every dialog shown
    bool simulate = false;
    bool confirm = true;
    long count = 0;
    bool keep = false;
};

// A program core in a fresh working folder with one account row, "Work",
// user bob, password pw1.
class CDirectApp {
public:
    explicit CDirectApp(const std::string& host) {
        char tmpl[] = "/tmp/qm-direct-XXXXXX";
        if (!mkdtemp(tmpl)) ADD_FAILURE() << "mkdtemp failed";
        dir = tmpl;
        previous_ = std::filesystem::current_path();
        ui.HookYields(app.Context());
        app.Start(dir);   // works in `dir`, as the program does
        app.Accounts().sheet.ClearAll();
        auto& s = app.Accounts().sheet;
        s.SetCellText(1, AccountCol::Name, "Work");
        s.SetCellText(1, AccountCol::Host, host);
        // The scripted server speaks no TLS.
        if (!host.empty()) app.Accounts().SetSecurity(1, ESecurity::None);
        s.SetCellText(1, AccountCol::User, "bob");
        s.SetCellText(1, AccountCol::Email, "bob@example.com");
        EXPECT_TRUE(app.Accounts().SetPassword(1, "pw1"));
        app.Mail().SetReplyTimeout(1s);
    }
    ~CDirectApp() {
        // Back to where the test started, before the folder goes: the tests
        // that follow in this program need a current folder that exists.
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(dir, ec);
    }
    // A keyword file whose table holds `rows` (pattern, status, score) in
    // this order, not sorted. A score beginning with "*" or "#" is text, as
    // Keep and SPAM rows carry it; any other is a number.
    void WriteKeywords(const std::vector<std::vector<std::string>>& rows) {
        CSheet k;
        const double settings[SKeywordLimits::kSettingsRows] = {500, 0, 0, 0, 0.1, 1.0, 0};
        for (int r = 0; r < SKeywordLimits::kSettingsRows; ++r) k.SetCellNumber(r + 1, 1, settings[r]);
        int r = SKeywordLimits::kSettingsRows;
        for (const auto& row : rows) {
            ++r;
            k.SetCellText(r, KeywordCol::Pattern, row[0]);
            k.SetCellText(r, KeywordCol::Status, row[1]);
            if (row[2][0] == '*' || row[2][0] == '#')
                k.SetCellText(r, KeywordCol::Score, row[2]);
            else
                k.SetCellNumber(r, KeywordCol::Score, std::stod(row[2]));
            k.SetCellNumber(r, KeywordCol::Count, 1);
        }
        ASSERT_TRUE(k.WriteFile(app.Context().folder.WorkingPath(SWorkingFiles::kKeyword)));
    }
    // Every connection goes to `server`'s scripts.
    void Use(const std::shared_ptr<CScriptedServer>& server) {
        app.Mail().SetTransportFactory([server, open = open_] {
            return std::make_unique<CCountedTransport>(server->NewTransport(), open);
        });
    }
    // A connection of the core's is still open.
    bool SocketOpen() const { return open_->load() > 0; }
    const std::string& Status() const { return app.Accounts().statusLine; }
    std::string Cell(int col) const { return app.Accounts().sheet.CellText(1, col); }

    CDirectDialogUi ui;
    CAppCore app{ui};
    std::string dir;

private:
    std::filesystem::path previous_;
    std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
};

Srv::Script ThenDirect(Srv::Script a, const Srv::Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A server's CAPA reply without PIPELINING: one command at a time.
const char* const kDirectCapa = "+OK\r\nTOP\r\nUIDL\r\n.\r\n";

// The UIDL listing of `count` messages, "u1" to "uN" (the journal names
// what direct deletion deleted by these).
std::string UidlOf(int count) {
    std::string reply = "+OK\r\n";
    for (int n = 1; n <= count; ++n) reply += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
    return reply + ".\r\n";
}

// Greeting, USER, PASS, CAPA (no PIPELINING), UIDL, STAT answered with
// `count` messages.
Srv::Script UpToStat(int count) {
    return {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"),
            Srv::Expect("PASS pw1\r\n"),      Srv::Send("+OK Logged in.\r\n"),
            Srv::Expect("CAPA\r\n"),          Srv::Send(kDirectCapa),
            Srv::Expect("UIDL\r\n"),          Srv::Send(UidlOf(count)),
            Srv::Expect("STAT\r\n"),          Srv::Send("+OK " + std::to_string(count) + " 900\r\n")};
}

// TOP n 10 answered with a small message from `from`.
Srv::Script Top(int n, const std::string& from) {
    return {Srv::Expect("TOP " + std::to_string(n) + " 10\r\n"),
            Srv::Send("+OK\r\nReturn-Path: <" + from + ">\r\nFrom: <" + from +
                      ">\r\nSubject: number " + std::to_string(n) + "\r\n\r\nbody\r\n.\r\n")};
}

Srv::Script Dele(int n, const std::string& reply = "+OK Marked to be deleted.\r\n") {
    return {Srv::Expect("DELE " + std::to_string(n) + "\r\n"), Srv::Send(reply)};
}

Srv::Script QuitOk() {
    return {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Logging out, messages deleted.\r\n"),
            Srv::ExpectClosed()};
}

const char* const kLogIn = "CAPA\r\nUSER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\nSTAT\r\n";

// Message n whole, as "RETR n" brings it before anything is deleted.
std::string WholeReply(int n) {
    return "+OK\r\nFrom: <w" + std::to_string(n) + "@x.org>\r\n\r\nwhole\r\n.\r\n";
}

// Before the first TOP of a deletion: the sizes, then messages 1 to `count`
// whole for the journal's copies; one at a time, or all at once where the
// server pipelines.
Srv::Script Copies(int count, bool pipelined = false) {
    std::string sizes = "+OK\r\n";
    for (int n = 1; n <= count; ++n) sizes += std::to_string(n) + " 40\r\n";
    Srv::Script s = {Srv::Expect("LIST\r\n"), Srv::Send(sizes + ".\r\n")};
    std::string asked, replies;
    for (int n = 1; n <= count; ++n) {
        if (pipelined) {
            asked += "RETR " + std::to_string(n) + "\r\n";
            replies += WholeReply(n);
        } else {
            s.push_back(Srv::Expect("RETR " + std::to_string(n) + "\r\n"));
            s.push_back(Srv::Send(WholeReply(n)));
        }
    }
    if (pipelined) {
        s.push_back(Srv::Expect(asked));
        s.push_back(Srv::Send(replies));
    }
    return s;
}

std::string CopiesSent(int count) {
    std::string out = "LIST\r\n";
    for (int n = 1; n <= count; ++n) out += "RETR " + std::to_string(n) + "\r\n";
    return out;
}

}  // namespace

// Three of four with the Keep test: message 2 holds a kept address and is
// spared, message 3's DELE is refused and not counted; each DELE reply is
// read before the next TOP. The keyword file's Keep row is last in the
// file: only the SCORE sort brings it where the Keep test looks.
TEST(DirectDeletionTest, KeepsRefusalsAndTheTranscript) {
    auto server = MakeDirectServer(ThenDirect(ThenDirect(UpToStat(4), Copies(3)),
                    ThenDirect(ThenDirect(Top(1, "a@x.org"), Dele(1)),
                         ThenDirect(ThenDirect(Top(2, "Friend@Keep.ORG"), Top(3, "c@x.org")),
                              ThenDirect(Dele(3, "-ERR Message locked\r\n"), QuitOk())))));
    CDirectApp d(server->HostCell());
    d.Use(server);
    d.WriteKeywords({{"cheap", "SPAM", "#0.900"},
                     {"offer", "", "0.5"},
                     {"[From: Sender] friend@keep.org", "Keep", "*1.000"}});
    d.app.Settings().helpWizardEnabled = true;
    d.ui.count = 3;
    d.ui.keep = true;
    const CEventLog& told = LogEvents(d.app.Mail());

    const SDirectDeletionResult result = d.app.Mail().DeleteDirect(1);
    EXPECT_TRUE(result.ok);
    server->Finish();

    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(server->Received(), std::string(kLogIn) + CopiesSent(3) +
                                     "TOP 1 10\r\nDELE 1\r\nTOP 2 10\r\nTOP 3 10\r\nDELE 3\r\nQUIT\r\n");
    EXPECT_EQ(d.ui.offered, std::vector<long>{4});
    // What the server deleted, then what was gone through and kept.
    EXPECT_EQ(result.ending, EDirectDeletionEnding::Ended);
    EXPECT_EQ(result.end.mailCount, 4);
    EXPECT_EQ(result.end.deleted, 1);
    EXPECT_EQ(result.end.kept, 1);
    EXPECT_EQ(result.end.refused, 1);
    EXPECT_EQ(result.end.lastRefusal, "ERR Message locked");
    EXPECT_EQ(d.Status(), CWindowWords::DirectDeletionStatusText(result));
    EXPECT_EQ(d.Cell(AccountCol::Check), "deleted");
    // The sweep was told with how many of how many would go (the Header
    // line says it), then each message as it went.
    const std::vector<SMailProgress> swept = told.Of(EMailPhase::Sweeping);
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_EQ(swept[0].account, "Work");
    EXPECT_EQ(swept[0].done, 3);
    EXPECT_EQ(swept[0].total, 4);
    EXPECT_FALSE(told.Of(EMailPhase::Deleting).empty());
    EXPECT_FALSE(d.SocketOpen());
    // The Tarnwick was made for the run, sorted, shown without the Help
    // Wizard's introduction, and hidden again->
    CTarnwick* twk = d.app.Tarnwick();
    ASSERT_NE(twk, nullptr);
    EXPECT_FALSE(twk->visible);
    EXPECT_FALSE(twk->introTimerPending);
    EXPECT_TRUE(twk->Identifier().sortedFlag);
    EXPECT_EQ(twk->statusText, CTarnwickPresenter::StepText(EPassStep::KeepTest));
    EXPECT_EQ(twk->progress, 100);
    EXPECT_EQ(twk->Identifier().keywords.CellText(1, KeywordCol::Status), "Keep");
    EXPECT_TRUE(d.ui.helpWizard.empty());
    EXPECT_TRUE(d.ui.boxes.empty());
}

// Connections that end before QUIT is answered "+": nothing is reported as
// deleted, whatever DELE replies came.
TEST(DirectDeletionTest, NothingCountsUntilQuitIsConfirmed) {
    struct SCase {
        const char* name;
        Srv::Script afterStat;
        std::string sentAfterStat;
        std::string why;
        // QUIT went out: the server may have deleted what it accepted.
        std::string may = "";
    };
    const Srv::Script firstTwo = ThenDirect(ThenDirect(Top(1, "a@x.org"), Dele(1)), ThenDirect(Top(2, "b@x.org"), Dele(2)));
    const std::vector<SCase> cases = {
        {"closed before the QUIT reply", ThenDirect(firstTwo, {Srv::Expect("QUIT\r\n"), Srv::Close()}),
         "TOP 1 10\r\nDELE 1\r\nTOP 2 10\r\nDELE 2\r\nQUIT\r\n", "Connection closed by the server",
         "the connection ended before the server answered QUIT (Connection closed by the server)"},
        {"silent after the second DELE",
         ThenDirect(ThenDirect(Top(1, "a@x.org"), Dele(1)), ThenDirect(Top(2, "b@x.org"), {Srv::Expect("DELE 2\r\n"), Srv::Silent()})),
         "TOP 1 10\r\nDELE 1\r\nTOP 2 10\r\nDELE 2\r\n", "No reply from the server in 1 seconds"},
        {"dropped in a TOP reply",
         ThenDirect(ThenDirect(Top(1, "a@x.org"), Dele(1)),
              {Srv::Expect("TOP 2 10\r\n"), Srv::DropMidReply("+OK\r\nFrom: <b@x")}),
         "TOP 1 10\r\nDELE 1\r\nTOP 2 10\r\n", "Connection "},
        {"QUIT refused",
         ThenDirect(firstTwo, {Srv::Expect("QUIT\r\n"), Srv::Send("-ERR Some messages not removed\r\n"),
                         Srv::ExpectClosed()}),
         "TOP 1 10\r\nDELE 1\r\nTOP 2 10\r\nDELE 2\r\nQUIT\r\n", "QUIT refused: ERR Some messages not removed",
         "the server refused QUIT (ERR Some messages not removed)"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = MakeDirectServer(ThenDirect(ThenDirect(UpToStat(3), Copies(2)), c.afterStat));
        CDirectApp d(server->HostCell());
        d.Use(server);
        d.ui.count = 2;

        EXPECT_FALSE(d.app.Mail().DeleteDirect(1).ok);
        server->Finish();

        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(server->Received(), kLogIn + CopiesSent(2) + c.sentAfterStat);
        EXPECT_FALSE(d.SocketOpen());
        const std::string expected =
            c.may.empty()
                ? "Work - Nothing deleted, the connection ended before the server confirmed (" + c.why
                : "Work - 2 mails may have been deleted: " + c.may +
                      ". The deletion journal keeps them as pending until the account's next "
                      "check.";
        EXPECT_EQ(d.Status().rfind(expected, 0), 0u) << d.Status();
        EXPECT_EQ(d.Cell(AccountCol::Info).rfind("Error - " + c.why, 0), 0u)
            << d.Cell(AccountCol::Info);
        EXPECT_EQ(d.app.Tarnwick(), nullptr);
    }
}

// No dialog without mail; Cancel deletes nothing; both still end with QUIT.
TEST(DirectDeletionTest, NoMailRefusedStatAndCancel) {
    struct SCase {
        const char* name;
        std::string statReply;
        bool confirm;
        std::vector<long> offered;
        std::string status;
    };
    const std::vector<SCase> cases = {
        {"empty mailbox", "+OK 0 0\r\n", true, {}, "Work - You do not have any mail."},
        {"STAT refused", "-ERR Mailbox locked\r\n", true, {}, "Work - You do not have any mail."},
        {"Cancel", "+OK 5 900\r\n", false, {5}, "Work - Deleted 0 of 5 mails"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = MakeDirectServer(ThenDirect({Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"),
                         Srv::Send("+OK\r\n"), Srv::Expect("PASS pw1\r\n"), Srv::Send("+OK\r\n"),
                         Srv::Expect("CAPA\r\n"), Srv::Send("-ERR unknown command\r\n"),
                         Srv::Expect("UIDL\r\n"), Srv::Send("-ERR unknown command\r\n"),
                         Srv::Expect("STAT\r\n"), Srv::Send(c.statReply)},
                        QuitOk()));
        CDirectApp d(server->HostCell());
        d.Use(server);
        d.ui.confirm = c.confirm;
        d.ui.count = 5;

        EXPECT_TRUE(d.app.Mail().DeleteDirect(1).ok);
        server->Finish();

        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(server->Received(), std::string(kLogIn) + "QUIT\r\n");
        EXPECT_EQ(d.ui.offered, c.offered);
        EXPECT_EQ(d.Status(), c.status);
        EXPECT_EQ(d.Cell(AccountCol::Check), "deleted");
    }
}

// STAT's count is only the server's word: the count offered (and the most
// that may be deleted) is what the UIDL listing names.
TEST(DirectDeletionTest, TheCountIsTheListingsNotStats) {
    auto server = MakeDirectServer(ThenDirect({Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"),
                             Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"),
                             Srv::Send("+OK\r\n"), Srv::Expect("PASS pw1\r\n"),
                             Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"),
                             Srv::Send(kDirectCapa), Srv::Expect("UIDL\r\n"), Srv::Send(UidlOf(2)),
                             Srv::Expect("STAT\r\n"), Srv::Send("+OK 2000000000 900\r\n")},
                            QuitOk()));
    CDirectApp d(server->HostCell());
    d.Use(server);
    d.ui.confirm = false;

    const SDirectDeletionResult result = d.app.Mail().DeleteDirect(1);
    EXPECT_TRUE(result.ok);
    server->Finish();

    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(server->Received(), std::string(kLogIn) + "QUIT\r\n");
    EXPECT_EQ(d.ui.offered, std::vector<long>{2});
    EXPECT_EQ(result.ending, EDirectDeletionEnding::Ended);
    EXPECT_EQ(result.end.mailCount, 2);
    EXPECT_EQ(result.end.deleted, 0);
    EXPECT_EQ(d.Status(), CWindowWords::DirectDeletionStatusText(result));
}

// With the Keep test on, a message whose TOP is refused cannot be tested
// and is not deleted; the next one still is.
TEST(DirectDeletionTest, UntestableMessageIsNotDeleted) {
    auto server = MakeDirectServer(ThenDirect(ThenDirect(UpToStat(2), Copies(2)),
                    ThenDirect({Srv::Expect("TOP 1 10\r\n"), Srv::Send("-ERR No such message\r\n")},
                         ThenDirect(ThenDirect(Top(2, "b@x.org"), Dele(2)), QuitOk()))));
    CDirectApp d(server->HostCell());
    d.Use(server);
    d.WriteKeywords({{"[From: Sender] friend@keep.org", "Keep", "*1.000"}});
    d.ui.count = 2;
    d.ui.keep = true;

    const SDirectDeletionResult result = d.app.Mail().DeleteDirect(1);
    EXPECT_TRUE(result.ok);
    server->Finish();

    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(server->Received(),
              std::string(kLogIn) + CopiesSent(2) + "TOP 1 10\r\nTOP 2 10\r\nDELE 2\r\nQUIT\r\n");
    EXPECT_EQ(result.end.deleted, 1);
    EXPECT_EQ(result.end.unchecked, 1);
    EXPECT_EQ(result.end.kept, 0);
    EXPECT_EQ(d.Status(), CWindowWords::DirectDeletionStatusText(result));
}

// Stop (and a second direct deletion tried) while a TOP reply is on its way:
// the second run is refused, the message being fetched is neither tested
// nor deleted, and QUIT still ends the connection.
TEST(DirectDeletionTest, StopBeforeATopReplyDeletesNothingMore) {
    auto server = MakeDirectServer(ThenDirect(ThenDirect(UpToStat(3), Copies(3)),
                    ThenDirect(ThenDirect(Top(1, "a@x.org"), Dele(1)),
                         ThenDirect({Srv::Expect("TOP 2 10\r\n"), Srv::Wait(100),
                               Srv::Send("+OK\r\nFrom: <b@x.org>\r\n\r\n.\r\n")},
                              QuitOk()))));
    CDirectApp d(server->HostCell());
    d.Use(server);
    d.ui.count = 3;
    std::string nestedStatus;
    bool nestedResult = true;
    d.ui.onPump = [&] {
        // Once the server has read TOP 2 and holds its reply back.
        const std::string got = server->Received();
        if (d.app.Context().stopFlag || got.size() < 10 || got.substr(got.size() - 10) != "TOP 2 10\r\n")
            return false;
        nestedResult = d.app.Mail().DeleteDirect(1).ok;
        nestedStatus = d.Status();
        d.app.Context().stopFlag = true;
        return true;
    };

    const SDirectDeletionResult result = d.app.Mail().DeleteDirect(1);
    EXPECT_FALSE(result.ok);
    server->Finish();

    EXPECT_FALSE(nestedResult);
    EXPECT_EQ(nestedStatus, CWindowWords::kBusyText);
    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(server->Sessions(), 1);
    EXPECT_EQ(server->Received(),
              std::string(kLogIn) + CopiesSent(3) + "TOP 1 10\r\nDELE 1\r\nTOP 2 10\r\nQUIT\r\n");
    EXPECT_EQ(result.end.deleted, 1);
    EXPECT_EQ(result.end.mailCount, 3);
    EXPECT_TRUE(result.end.stopped);
    EXPECT_EQ(d.Status(), CWindowWords::DirectDeletionStatusText(result));
    EXPECT_EQ(d.ui.offered, std::vector<long>{3});
}

// --- pipelining ----------------------------------------------------------------

namespace {

// Greeting, USER, PASS, CAPA with PIPELINING, STAT answered with `count`.
Srv::Script PipeliningUpToStat(int count) {
    return {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"),
            Srv::Expect("PASS pw1\r\n"), Srv::Send("+OK Logged in.\r\n"),
            Srv::Expect("CAPA\r\n"), Srv::Send("+OK\r\nTOP\r\nPIPELINING\r\n.\r\n"),
            Srv::Expect("UIDL\r\n"), Srv::Send(UidlOf(count)),
            Srv::Expect("STAT\r\n"), Srv::Send("+OK " + std::to_string(count) + " 900\r\n")};
}

std::string TopReply(int n, const std::string& from) {
    return "+OK\r\nReturn-Path: <" + from + ">\r\nFrom: <" + from + ">\r\nSubject: number " +
           std::to_string(n) + "\r\n\r\nbody\r\n.\r\n";
}

}  // namespace

// Without the Keep test each DELE goes with its TOP, all within the window;
// with it the TOPs go ahead and a DELE only after its message was tested.
TEST(DirectDeletionTest, PipelinedWhereTheKeepTestAllows) {
    struct SCase {
        const char* name;
        bool keep;
        Srv::Script afterStat;
        long deleted, kept, refused;   // as the server answered, and the Keep test spared
    };
    const std::vector<SCase> cases = {
        {"no Keep test",
         false,
         {Srv::Expect("TOP 1 10\r\nDELE 1\r\nTOP 2 10\r\nDELE 2\r\nTOP 3 10\r\nDELE 3\r\n"),
          Srv::Send(TopReply(1, "a@x.org") + "+OK\r\n" + TopReply(2, "b@x.org") +
                    "-ERR locked\r\n" + TopReply(3, "c@x.org") + "+OK\r\n")},
         2, 0, 1},
        {"Keep test",
         true,
         {Srv::Expect("TOP 1 10\r\nTOP 2 10\r\nTOP 3 10\r\n"),
          Srv::Send(TopReply(1, "a@x.org") + TopReply(2, "friend@keep.org")),
          Srv::Expect("DELE 1\r\n"), Srv::Send(TopReply(3, "c@x.org")),
          Srv::Expect("DELE 3\r\n"), Srv::Send("+OK\r\n+OK\r\n")},
         2, 1, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = MakeDirectServer(ThenDirect(
            ThenDirect(ThenDirect(PipeliningUpToStat(3), Copies(3, true)), c.afterStat), QuitOk()));
        CDirectApp d(server->HostCell());
        d.Use(server);
        d.WriteKeywords({{"[From: Sender] friend@keep.org", "Keep", "*1.000"}});
        d.ui.count = 3;
        d.ui.keep = c.keep;

        const SDirectDeletionResult result = d.app.Mail().DeleteDirect(1);
        server->Finish();

        EXPECT_TRUE(result.ok);
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(result.ending, EDirectDeletionEnding::Ended);
        EXPECT_EQ(result.end.deleted, c.deleted);
        EXPECT_EQ(result.end.kept, c.kept);
        EXPECT_EQ(result.end.refused, c.refused);
        EXPECT_EQ(CWindowWords::DirectDeletionStatusText(result), d.Status());
        EXPECT_FALSE(d.SocketOpen());
    }
}

// Stop between the replies of a window: the DELEs already sent stand and
// are committed by QUIT; messages whose TOP reply comes after the Stop are
// neither tested nor deleted. A drop inside the window deletes nothing.
TEST(DirectDeletionTest, StopAndADropInsideAWindow) {
    {
        SCOPED_TRACE("Stop");
        auto server = MakeDirectServer(ThenDirect(
            ThenDirect(PipeliningUpToStat(4), Copies(4, true)),
            ThenDirect({Srv::Expect("TOP 1 10\r\nTOP 2 10\r\nTOP 3 10\r\nTOP 4 10\r\n"),
                  Srv::Send(TopReply(1, "a@x.org")), Srv::Expect("DELE 1\r\n"), Srv::Wait(100),
                  Srv::Send(TopReply(2, "b@x.org") + TopReply(3, "c@x.org") +
                            TopReply(4, "d@x.org") + "+OK\r\n")},
                 QuitOk())));
        CDirectApp d(server->HostCell());
        d.Use(server);
        d.WriteKeywords({{"[From: Sender] friend@keep.org", "Keep", "*1.000"}});
        d.ui.count = 4;
        d.ui.keep = true;
        d.ui.onPump = [&] {
            if (server->Received().find("DELE 1") != std::string::npos) d.app.Context().stopFlag = true;
            return false;
        };
        const SDirectDeletionResult result = d.app.Mail().DeleteDirect(1);
        server->Finish();
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.stopped);
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(result.end.deleted, 1);
        EXPECT_EQ(result.end.mailCount, 4);
        EXPECT_TRUE(result.end.stopped);
        EXPECT_EQ(d.Status(), CWindowWords::DirectDeletionStatusText(result));
    }
    {
        SCOPED_TRACE("dropped");
        auto server = MakeDirectServer(ThenDirect(ThenDirect(PipeliningUpToStat(3), Copies(3, true)),
                                {Srv::Expect("TOP 1 10\r\nDELE 1\r\nTOP 2 10\r\nDELE 2\r\nTOP 3 10\r\n"
                                             "DELE 3\r\n"),
                                 Srv::Send(TopReply(1, "a@x.org") + "+OK\r\n"),
                                 Srv::DropMidReply("+OK\r\nRet")}));
        CDirectApp d(server->HostCell());
        d.Use(server);
        d.ui.count = 3;
        const SDirectDeletionResult result = d.app.Mail().DeleteDirect(1);
        server->Finish();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(result.ending, EDirectDeletionEnding::Broken);
        EXPECT_FALSE(result.broken.mayHaveDeleted);
        EXPECT_EQ(result.broken.words, "Connection reset by peer");
        EXPECT_EQ(d.Status(), CWindowWords::DirectDeletionStatusText(result));
    }
}

namespace {

// TOP n 10 answered with a message whose Subject is an encoded word (its
// decoded text: "Grüße aus Köln n").
Srv::Script TopEncoded(int n, const std::string& from) {
    return {Srv::Expect("TOP " + std::to_string(n) + " 10\r\n"),
            Srv::Send("+OK\r\nReturn-Path: <" + from + ">\r\nFrom: <" + from +
                      ">\r\nSubject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?= " + std::to_string(n) +
                      "\r\n\r\nbody\r\n.\r\n")};
}

}  // namespace

// Four messages, the two in the middle spared by a kept address. Delete
// says how many the server deleted beside those gone through and kept, and
// takes the deleted messages out of the list; Simulate in the dialog lists
// what would go, with the Subject as the window shows it, and deletes
// nothing.
TEST(DirectDeletionTest, SaysWhatTheServerDeletedAndDropsItsRows) {
    const Srv::Script tops = ThenDirect(ThenDirect(TopEncoded(1, "a@x.org"), TopEncoded(2, "friend@keep.org")),
                                  ThenDirect(TopEncoded(3, "friend@keep.org"), TopEncoded(4, "d@x.org")));
    struct SCase {
        const char* name;
        bool simulate;
        Srv::Script afterStat;
        std::string status;
        std::vector<std::string> uidsLeft;   // the rows of "Work" still listed
        std::string check;                   // the check cell afterwards
    };
    const std::vector<SCase> cases = {
        {"Delete", false,
         ThenDirect(ThenDirect(ThenDirect(TopEncoded(1, "a@x.org"), Dele(1)),
                   ThenDirect(TopEncoded(2, "friend@keep.org"), TopEncoded(3, "friend@keep.org"))),
              ThenDirect(TopEncoded(4, "d@x.org"), Dele(4))),
         "Work - Deleted 2 of 4 mails, 4 processed, Keep 2", {"u2", "u3"}, "deleted"},
        {"Simulate", true, tops,
         // The status line says what would go; the list, what would be retrieved first.
         "Work - Dry run: 2 of 4 mails would be deleted, 2 spared. Nothing was deleted.",
         {"u1", "u2", "u3", "u4"}, "check"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = MakeDirectServer(ThenDirect(
            ThenDirect(c.simulate ? UpToStat(4) : ThenDirect(UpToStat(4), Copies(4)), c.afterStat),
            QuitOk()));
        CDirectApp d(server->HostCell());
        d.Use(server);
        d.WriteKeywords({{"[From: Sender] friend@keep.org", "Keep", "*1.000"}});
        d.app.Accounts().sheet.SetCellText(1, AccountCol::Check, "check");
        // The account's messages as a check listed them, and one of another
        // account with the same id.
        for (int n = 1; n <= 4; ++n)
            d.app.Headers().AddRetrievedMessage("Work", "u" + std::to_string(n),
                                              "+OK\r\nSubject: listed " + std::to_string(n) + "\r\n\r\n");
        d.app.Headers().AddRetrievedMessage("Home", "u1", "+OK\r\nSubject: other\r\n\r\n");
        d.ui.count = 4;
        d.ui.keep = true;
        d.ui.simulate = c.simulate;

        const SDirectDeletionResult result = d.app.Mail().DeleteDirect(1);
        server->Finish();

        EXPECT_TRUE(result.ok);
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(result.simulated, c.simulate);
        EXPECT_EQ(d.Status(), c.status);
        EXPECT_EQ(d.Cell(AccountCol::Check), c.check);
        std::vector<std::string> left;
        bool otherListed = false;
        for (int r = 1; r <= d.app.Headers().RowCount(); ++r) {
            const std::string uid = d.app.Headers().sheet.CellText(r, MessageCol::Uid);
            if (d.app.Headers().sheet.CellText(r, MessageCol::For) == "Home")
                otherListed = true;
            else
                left.push_back(uid);
        }
        EXPECT_EQ(left, c.uidsLeft);
        EXPECT_TRUE(otherListed);
        if (c.simulate) {
            ASSERT_EQ(d.ui.boxes.size(), 1u);
            const std::string& report = d.ui.boxes[0].text;
            // Each message's line, with its Subject decoded.
            auto line = [&report](const std::string& start) {
                const std::size_t at = report.find(start);
                if (at == std::string::npos) return std::string();
                return report.substr(at, report.find('\r', at) - at);
            };
            EXPECT_NE(line("delete u1").find("Grüße aus Köln 1"), std::string::npos) << report;
            EXPECT_NE(line("keep   u2").find("Grüße aus Köln 2"), std::string::npos) << report;
            EXPECT_NE(line("delete u4").find("Grüße aus Köln 4"), std::string::npos) << report;
            EXPECT_EQ(report.find("=?UTF-8?"), std::string::npos) << report;
        } else {
            EXPECT_TRUE(d.ui.boxes.empty());
            EXPECT_EQ(result.rowsRemoved, 2);
        }
    }
}

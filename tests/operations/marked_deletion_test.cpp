// Deleting marked messages against a scripted server played in process. Each
// script is the transcript: the server's lines, and after each an Expect of
// the exact bytes the client sent since the one before. A row may read
// "Deleted" only after the server answered QUIT with "+"; every fault below
// leaves the rows marked and says why in the result message.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/event_log.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using Srv = CFakePopServer;

namespace {

std::shared_ptr<CScriptedServer> MakeMarkedServer(Srv::Script script) {
    return CScriptedServer::Make(std::move(script));
}

std::shared_ptr<CScriptedServer> MakeMarkedServer(std::vector<Srv::Script> scripts) {
    return CScriptedServer::Make(std::move(scripts));
}

Srv::Script ThenMarked(Srv::Script a, const Srv::Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A server's CAPA reply without PIPELINING: one command at a time.
const char* const kMarkedCapa = "+OK\r\nTOP\r\nUIDL\r\n.\r\n";

// Greeting, USER, PASS, CAPA, up to the UIDL command.
Srv::Script LogIn(const std::string& user, const std::string& password) {
    return {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER " + user + "\r\n"),
            Srv::Send("+OK\r\n"),           Srv::Expect("PASS " + password + "\r\n"),
            Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"),
            Srv::Send(kMarkedCapa),                 Srv::Expect("UIDL\r\n")};
}

// QUIT answered "+", then the client closes.
Srv::Script MarkedQuitOk() {
    return {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Logging out, messages deleted.\r\n"),
            Srv::ExpectClosed()};
}

const char* const kBobLogIn = "CAPA\r\nUSER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\n";

// Each message found by id is listed for its size and retrieved whole
// ("RETR n", at most `window` commands on the way): its header tells whether
// it is the marked message, and its copy goes into the journal. The rows of
// these tests keep no stored text and no Date, and the copies have no
// Message-ID: each is the marked message. The DELEs go once the copies are
// committed, which for these few is after the last.
Srv::Script Windowed(const std::vector<long>& numbers, std::size_t window, const char* verb,
                     const std::string& reply) {
    Srv::Script s;
    std::string unsent;
    std::size_t sent = 0;
    for (std::size_t got = 0; got < numbers.size(); ++got) {
        while (sent < numbers.size() && sent - got < window)
            unsent += verb + std::to_string(numbers[sent++]) + (verb[0] == 'T' ? " 0\r\n" : "\r\n");
        if (!unsent.empty()) s.push_back(Srv::Expect(unsent));
        unsent.clear();
        s.push_back(Srv::Send(reply));
    }
    return s;
}

Srv::Script Identify(const std::vector<long>& numbers, std::size_t window = 1) {
    Srv::Script s;
    std::string sizes = "+OK\r\n";
    for (long n : numbers) sizes += std::to_string(n) + " 24\r\n";
    s.push_back(Srv::Expect("LIST\r\n"));
    s.push_back(Srv::Send(sizes + ".\r\n"));
    const Srv::Script whole = Windowed(numbers, window, "RETR ", "+OK\r\nX-Note: x\r\n\r\n..body\r\n.\r\n");
    s.insert(s.end(), whole.begin(), whole.end());
    return s;
}

std::string IdentifySent(const std::vector<long>& numbers) {
    std::string out = "LIST\r\n";
    for (long n : numbers) out += "RETR " + std::to_string(n) + "\r\n";
    return out;
}

// A message row as a check leaves it; `number` is its "nROW".
void AddRow(CMailApp& m, const std::string& status, const std::string& account,
            const std::string& uid, long number, const std::string& subject = "") {
    CSheet& s = m.app.Headers().sheet;
    const int r = s.LastUsedRow() + 1;
    s.SetCellText(r, MessageCol::Status, status);
    s.SetCellText(r, MessageCol::Subject, subject.empty() ? "message " + uid : subject);
    s.SetCellText(r, MessageCol::For, account);
    s.SetCellText(r, MessageCol::Uid, uid);
    s.SetCellNumber(r, MessageCol::NRow, static_cast<double>(number));
}

std::vector<std::string> MarkedStatuses(const CMailApp& m) {
    std::vector<std::string> s;
    for (int r = 1; r <= m.Rows(); ++r) s.push_back(m.Row(r, MessageCol::Status));
    return s;
}

std::vector<std::string> Uids(const CMailApp& m) {
    std::vector<std::string> s;
    for (int r = 1; r <= m.Rows(); ++r) s.push_back(m.Row(r, MessageCol::Uid));
    return s;
}

}  // namespace

// Two accounts on one server (one script per connection, in turn): rows are
// taken account by account, each message is found through its id in that
// connection's own listing, the first connection ends with QUIT before the
// second log-in, and the list ends in "nROW" order with only the marked
// rows changed.
TEST(MarkedDeletionTest, TwoAccountsAsATranscript) {
    auto server = MakeMarkedServer(std::vector<Srv::Script>{
        ThenMarked(LogIn("ann", "pw2"),
             ThenMarked(ThenMarked({Srv::Send("+OK\r\n1 h1\r\n2 h2\r\n.\r\n")}, Identify({2})),
                  ThenMarked({Srv::Expect("DELE 2\r\n"), Srv::Send("+OK Marked.\r\n")}, MarkedQuitOk()))),
        ThenMarked(LogIn("bob", "pw1"),
             ThenMarked(ThenMarked({Srv::Send("+OK 3 messages\r\n1 w1\r\n2 w2\r\n3 w3\r\n.\r\n")},
                       Identify({3})),
                  ThenMarked({Srv::Expect("DELE 3\r\n"), Srv::Send("+OK Marked.\r\n")}, MarkedQuitOk()))),
    });
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "checked");
    m.SetAccount(2, "Home", server->HostCell(), "ann", "pw2", "checked");
    m.Use(server);
    // In the order a click on a heading left them.
    AddRow(m, "SPAM", "Home", "h2", 5);
    AddRow(m, "Keep", "Work", "w1", 1);
    AddRow(m, "SPAM*", "Work", "w3", 3);
    AddRow(m, "", "Work", "w2", 2);
    // No longer on the server: no DELE, and not counted as deleted (another
    // client removed it); it keeps its mark.
    AddRow(m, "SPAM", "Work", "w-gone", 4);
    AddRow(m, "Keep*", "Home", "h1", 6);

    const SMarkedDeletionResult result = m.Mail().DeleteMarkedMessages();
    server->Finish();

    EXPECT_EQ(result.deleted, 2);
    EXPECT_EQ(result.accountsUsed, 2);
    EXPECT_EQ(result.stillMarked, 0);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.end.deleted, 2);
    EXPECT_EQ(result.end.accountsUsed, 2);
    EXPECT_EQ(result.end.goneElsewhere, 1);
    EXPECT_TRUE(result.end.left.empty());
    const std::string total = CWindowWords::MarkedDeletionStatusText(result);
    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(server->Received(),
              "CAPA\r\nUSER ann\r\nPASS pw2\r\nCAPA\r\nUIDL\r\n" + IdentifySent({2}) +
                  "DELE 2\r\nQUIT\r\n"
                  "CAPA\r\nUSER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\n" + IdentifySent({3}) +
                  "DELE 3\r\nQUIT\r\n");
    EXPECT_FALSE(m.SocketOpen());
    EXPECT_EQ(Uids(m), (std::vector<std::string>{"w1", "w2", "w3", "w-gone", "h2", "h1"}));
    EXPECT_EQ(MarkedStatuses(m),
              (std::vector<std::string>{"Keep", "", "Deleted*", "SPAM", "Deleted", "Keep*"}));
    EXPECT_EQ(m.ui.BoxTexts(), std::vector<std::string>{total});
    EXPECT_EQ(m.Status(), total);
    EXPECT_EQ(m.HeaderStatus(), total);
    EXPECT_TRUE(m.app.Headers().headersChanged);
    // Each account's Info cell tells its own count; the accounts stay marked
    // for the next Check!.
    EXPECT_EQ(m.Info(1), "Total 1 deleted");
    EXPECT_EQ(m.Info(2), "Total 1 deleted");
    EXPECT_EQ(m.Check(1), "checked");
    EXPECT_EQ(m.Check(2), "checked");
}

// Rows name their account by the id the check gave it. Bob's account was
// checked as "Work" and then renamed "Office"; Ann's is now called "Work".
// Both marked rows say "Work": each still goes to the account it came from,
// where the name alone would have sent Bob's message to Ann's server.
TEST(MarkedDeletionTest, RowsFindTheirAccountByIdAfterARename) {
    auto server = MakeMarkedServer(std::vector<Srv::Script>{
        ThenMarked(LogIn("ann", "pw2"),
             ThenMarked(ThenMarked({Srv::Send("+OK\r\n1 h1\r\n2 h2\r\n.\r\n")}, Identify({2})),
                  ThenMarked({Srv::Expect("DELE 2\r\n"), Srv::Send("+OK Marked.\r\n")}, MarkedQuitOk()))),
        ThenMarked(LogIn("bob", "pw1"),
             ThenMarked(ThenMarked({Srv::Send("+OK\r\n1 w1\r\n2 w2\r\n3 w3\r\n.\r\n")}, Identify({3})),
                  ThenMarked({Srv::Expect("DELE 3\r\n"), Srv::Send("+OK Marked.\r\n")}, MarkedQuitOk()))),
    });
    CMailApp m;
    m.SetAccount(1, "Office", server->HostCell(), "bob", "pw1", "checked");
    m.SetAccount(2, "Work", server->HostCell(), "ann", "pw2", "checked");
    m.Use(server);
    const std::string bob = m.app.Accounts().EnsureAccountId(1);
    const std::string ann = m.app.Accounts().EnsureAccountId(2);
    ASSERT_FALSE(bob.empty());
    ASSERT_NE(bob, ann);
    AddRow(m, "SPAM", "Work", "w3", 1);
    m.app.Headers().messages.SetPlace(1, {bob, "", 0});
    AddRow(m, "SPAM", "Work", "h2", 2);
    m.app.Headers().messages.SetPlace(2, {ann, "", 0});

    const SMarkedDeletionResult result = m.Mail().DeleteMarkedMessages();
    server->Finish();

    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(result.deleted, 2);
    EXPECT_EQ(result.accountsUsed, 2);
    EXPECT_EQ(MarkedStatuses(m), (std::vector<std::string>{"Deleted", "Deleted"}));
    EXPECT_EQ(m.Info(1), "Total 1 deleted");
    EXPECT_EQ(m.Info(2), "Total 1 deleted");
}

// Servers that refuse, drop, fall silent or list nonsense. Two marked rows
// ("a" is message 1, "b" message 2) on account Work; each row ends
// "Deleted" only where the server confirmed everything up to QUIT.
TEST(MarkedDeletionTest, FaultsLeaveTheRowsMarkedAndSayWhy) {
    const std::string kNone = "Total 0 mail from 0 account deleted. Nothing deleted on Work (2 marked): ";
    const std::string kListing = "+OK\r\n1 a\r\n2 b\r\n.\r\n";
    // The listing, then both headers asked for, then `rest`.
    const auto Identified = [&](const Srv::Script& rest) {
        return ThenMarked(ThenMarked({Srv::Send(kListing)}, Identify({1, 2})), rest);
    };
    const std::string kTops = IdentifySent({1, 2});
    // Once QUIT has gone out, a lost answer may hide a deletion.
    const std::string kMay =
        "Total 0 mail from 0 account deleted. 2 marked on Work may have been deleted: the "
        "connection ended before the server answered QUIT ";
    const std::string kPending =
        " They stay marked; the deletion journal keeps them as pending until the account's next "
        "check.";
    struct SCase {
        const char* name;
        Srv::Script afterUidl;          // the script from the UIDL reply on
        std::string sentAfterUidl;      // what the client sent after UIDL
        std::vector<std::string> statuses;
        std::string message;
    };
    const std::vector<SCase> cases = {
        {"one DELE refused",
         ThenMarked(Identified({Srv::Expect("DELE 1\r\n"), Srv::Send("-ERR Message locked\r\n"),
               Srv::Expect("DELE 2\r\n"), Srv::Send("+OK\r\n")}),
              MarkedQuitOk()),
         kTops + "DELE 1\r\nDELE 2\r\nQUIT\r\n", {"SPAM", "Deleted"},
         "Total 1 mail from 1 account deleted. 1 refused by the server (ERR Message locked), "
         "left marked."},
        {"closed before the QUIT reply",
         Identified({Srv::Expect("DELE 1\r\n"), Srv::Send("+OK\r\n"),
          Srv::Expect("DELE 2\r\n"), Srv::Send("+OK\r\n"), Srv::Expect("QUIT\r\n"), Srv::Close()}),
         kTops + "DELE 1\r\nDELE 2\r\nQUIT\r\n", {"SPAM", "SPAM"},
         kMay + "(Connection closed by the server)." + kPending},
        {"dropped in the second DELE reply",
         Identified({Srv::Expect("DELE 1\r\n"), Srv::Send("+OK\r\n"),
          Srv::Expect("DELE 2\r\n"), Srv::DropMidReply("+OK Mar")}),
         kTops + "DELE 1\r\nDELE 2\r\n", {"SPAM", "SPAM"},
         kNone + "the connection ended before the server confirmed (Connection "},
        {"silent after DELE",
         Identified({Srv::Expect("DELE 1\r\n"), Srv::Silent()}),
         kTops + "DELE 1\r\n", {"SPAM", "SPAM"},
         kNone + "the connection ended before the server confirmed (No reply from the server in "
                 "1 seconds)."},
        {"silent after QUIT",
         Identified({Srv::Expect("DELE 1\r\n"), Srv::Send("+OK\r\n"),
          Srv::Expect("DELE 2\r\n"), Srv::Send("+OK\r\n"), Srv::Expect("QUIT\r\n"), Srv::Silent()}),
         kTops + "DELE 1\r\nDELE 2\r\nQUIT\r\n", {"SPAM", "SPAM"},
         kMay + "(No reply from the server in 1 seconds)." + kPending},
        {"QUIT refused",
         Identified({Srv::Expect("DELE 1\r\n"), Srv::Send("+OK\r\n"),
          Srv::Expect("DELE 2\r\n"), Srv::Send("+OK\r\n"), Srv::Expect("QUIT\r\n"),
          Srv::Send("-ERR Some deleted messages not removed\r\n"), Srv::ExpectClosed()}),
         kTops + "DELE 1\r\nDELE 2\r\nQUIT\r\n", {"SPAM", "SPAM"},
         "Total 0 mail from 0 account deleted. 2 marked on Work may have been deleted: the "
         "server refused QUIT (ERR Some deleted messages not removed)." + kPending},
        // Listings that cannot be trusted: nothing is asked for, QUIT ends
        // the connection.
        {"UIDL refused",
         ThenMarked({Srv::Send("-ERR Unknown command\r\n")}, MarkedQuitOk()), "QUIT\r\n", {"SPAM", "SPAM"},
         kNone + "the server gave no UIDL listing, so no message can be found by its id."},
        {"a line without an id",
         ThenMarked({Srv::Send("+OK\r\n1 a\r\n2\r\n.\r\n")}, MarkedQuitOk()), "QUIT\r\n", {"SPAM", "SPAM"},
         kNone + "the server's UIDL listing is malformed: a line without a unique id: \"2\"."},
        {"an id listed twice",
         ThenMarked({Srv::Send("+OK\r\n1 a\r\n2 a\r\n.\r\n")}, MarkedQuitOk()), "QUIT\r\n", {"SPAM", "SPAM"},
         kNone + "the server's UIDL listing is malformed: unique id \"a\" listed twice."},
        {"a number listed twice",
         ThenMarked({Srv::Send("+OK\r\n1 a\r\n1 b\r\n.\r\n")}, MarkedQuitOk()), "QUIT\r\n", {"SPAM", "SPAM"},
         kNone + "the server's UIDL listing is malformed: message number 1 listed twice."},
        {"a number above the count",
         ThenMarked({Srv::Send("+OK\r\n1 a\r\n3 b\r\n.\r\n")}, MarkedQuitOk()), "QUIT\r\n", {"SPAM", "SPAM"},
         kNone + "the server's UIDL listing is malformed: message number 3 outside the 2 "
                 "messages listed."},
        {"a line that is no listing line",
         ThenMarked({Srv::Send("+OK\r\n1 a\r\nb 2\r\n.\r\n")}, MarkedQuitOk()), "QUIT\r\n", {"SPAM", "SPAM"},
         kNone + "the server's UIDL listing is malformed: a line that is not \"number id\": "
                 "\"b 2\"."},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = MakeMarkedServer(ThenMarked(LogIn("bob", "pw1"), c.afterUidl));
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "checked");
        m.Use(server);
        m.Mail().SetReplyTimeout(1s);
        AddRow(m, "SPAM", "Work", "a", 1);
        AddRow(m, "SPAM", "Work", "b", 2);

        const SMarkedDeletionResult result = m.Mail().DeleteMarkedMessages();
        server->Finish();
        EXPECT_EQ(result.stillMarked,
                  static_cast<int>(std::count(c.statuses.begin(), c.statuses.end(), "SPAM")));
        EXPECT_EQ(CWindowWords::MarkedDeletionStatusText(result), m.ui.BoxTexts().empty() ? "" : m.ui.BoxTexts()[0]);

        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(server->Received(), kBobLogIn + c.sentAfterUidl);
        EXPECT_FALSE(m.SocketOpen());
        EXPECT_EQ(MarkedStatuses(m), c.statuses);
        ASSERT_EQ(m.ui.boxes.size(), 1u);
        const std::string& shown = m.ui.boxes[0].text;
        if (c.message.back() == ' ') {   // a reset, worded by the system
            EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
        } else {
            EXPECT_EQ(shown, c.message);
        }
        EXPECT_EQ(m.Status(), shown);
        EXPECT_EQ(m.HeaderStatus(), shown);
        if (c.statuses[1] != "Deleted") {
            EXPECT_EQ(m.Info(1).rfind("Error - ", 0), 0u) << m.Info(1);
        }
    }
}

// Rows that never reach a server: no unique id (no message can be found
// safely), or an account the Account window no longer has (its further
// rows are skipped with it). Nothing is connected to, nothing changes.
TEST(MarkedDeletionTest, RowsWithoutIdOrAccountAreLeftAndCountedApart) {
    CMailApp m;
    // Nothing listens on port 1: a connection attempt would show as a
    // log-in failure in the message.
    m.SetAccount(1, "Work", "127.0.0.1:1", "bob", "pw1", "checked");
    AddRow(m, "SPAM", "Work", "0", 1);
    AddRow(m, "SPAM*", "Work", "", 2);
    AddRow(m, "SPAM", "Gone", "x", 3);
    AddRow(m, "SPAM*", "Gone", "y", 4);
    AddRow(m, "Keep", "Work", "k", 5);

    const SMarkedDeletionResult result = m.Mail().DeleteMarkedMessages();

    EXPECT_EQ(MarkedStatuses(m), (std::vector<std::string>{"SPAM", "SPAM*", "SPAM", "SPAM*", "Keep"}));
    EXPECT_EQ(result.end.deleted, 0);
    EXPECT_EQ(result.end.accountsUsed, 0);
    EXPECT_EQ(result.end.withoutId, 2);
    ASSERT_EQ(result.end.left.size(), 1u);
    EXPECT_EQ(result.end.left[0].account, "Gone");
    EXPECT_EQ(result.end.left[0].rows, 2);
    EXPECT_FALSE(result.end.left[0].found);
    EXPECT_EQ(result.end.left[0].why.kind, ELeftReason::NotListed);
    EXPECT_EQ(m.ui.BoxTexts(), std::vector<std::string>{CWindowWords::MarkedDeletionStatusText(result)});
    EXPECT_EQ(m.Info(1), "");
    EXPECT_EQ(m.Check(1), "checked");
}

// Nothing marked: the two texts, no sorting, no connection.
TEST(MarkedDeletionTest, NothingMarked) {
    CMailApp m;
    AddRow(m, "Keep", "Work", "b", 2);
    AddRow(m, "Deleted", "Work", "a", 1);
    AddRow(m, "", "Work", "c", 3);
    const CEventLog& told = LogEvents(m.Mail());

    const SMarkedDeletionResult result = m.Mail().DeleteMarkedMessages();

    EXPECT_TRUE(result.nothingMarked);
    EXPECT_EQ(told.nothingMarked, std::vector<bool>{false});
    EXPECT_EQ(m.Status(), CWindowWords::MarkedDeletionStatusText(result));
    // The box that says how a message is marked.
    EXPECT_EQ(m.ui.BoxTexts(), std::vector<std::string>{CWindowWords::kNothingMarkedBox});
    EXPECT_EQ(Uids(m), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_FALSE(m.app.Headers().headersChanged);
}

// Stop pressed (and a second "Delete!" tried) while the first DELE reply is
// on its way: the second run is refused, the DELE already sent stands and
// is committed with QUIT, the next row is not asked for.
TEST(MarkedDeletionTest, StopDeletesWhatWasAskedBeforeItAndNothingAfter) {
    auto server = MakeMarkedServer(ThenMarked(LogIn("bob", "pw1"),
                    ThenMarked(ThenMarked({Srv::Send("+OK\r\n1 a\r\n2 b\r\n.\r\n")}, Identify({1, 2})),
                         ThenMarked({Srv::Expect("DELE 1\r\n"), Srv::Wait(100), Srv::Send("+OK\r\n")},
                              MarkedQuitOk()))));
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
    m.Use(server);
    AddRow(m, "SPAM", "Work", "a", 1);
    AddRow(m, "SPAM", "Work", "b", 2);
    std::string nestedStatus;
    int nestedBoxes = -1;
    m.ui.onPump = [&] {
        if (m.app.Headers().statusLine != "Deleting: Work Message 1 on " + server->HostCell())
            return false;
        if (nestedBoxes < 0) {
            nestedBoxes = static_cast<int>(m.ui.boxes.size());
            m.Mail().DeleteMarkedMessages();
            nestedStatus = m.Status();
            nestedBoxes = static_cast<int>(m.ui.boxes.size()) - nestedBoxes;
        }
        m.app.Context().stopFlag = true;
        return true;
    };

    const SMarkedDeletionResult result = m.Mail().DeleteMarkedMessages();
    server->Finish();

    EXPECT_EQ(nestedStatus, CWindowWords::kBusyText);
    EXPECT_EQ(nestedBoxes, 0);
    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(server->Sessions(), 1);
    EXPECT_EQ(server->Received(),
              std::string(kBobLogIn) + IdentifySent({1, 2}) + "DELE 1\r\nQUIT\r\n");
    EXPECT_EQ(MarkedStatuses(m), (std::vector<std::string>{"Deleted", "SPAM"}));
    EXPECT_EQ(result.end.deleted, 1);
    EXPECT_EQ(result.end.notReached, 1);
    EXPECT_EQ(m.ui.BoxTexts(), std::vector<std::string>{CWindowWords::MarkedDeletionStatusText(result)});
}

// --- pipelining ----------------------------------------------------------------

namespace {

const char* const kMarkedCapaPipelining = "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n";

// Log-in with PIPELINING and a listing of messages "a".."e" (1 to 5).
Srv::Script PipeliningLogIn() {
    return {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"),
            Srv::Expect("PASS pw1\r\n"), Srv::Send("+OK Logged in.\r\n"),
            Srv::Expect("CAPA\r\n"), Srv::Send(kMarkedCapaPipelining), Srv::Expect("UIDL\r\n"),
            Srv::Send("+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n5 e\r\n.\r\n")};
}

}  // namespace

// DELE commands go ahead of their answers (one each, found by id, a row
// listed twice asks once), the answers are read in order, and still only
// QUIT's "+" makes a row "Deleted"; a refusal in the middle leaves that row
// alone.
TEST(MarkedDeletionTest, PipelinedDeleteCommands) {
    auto server = MakeMarkedServer(ThenMarked(ThenMarked(PipeliningLogIn(), Identify({1, 2, 4, 5}, 200)),
                            {Srv::Expect("DELE 1\r\nDELE 2\r\nDELE 4\r\nDELE 5\r\n"),
                             Srv::Send("+OK\r\n-ERR locked\r\n+OK\r\n"), Srv::Wait(50),
                             Srv::Send("+OK\r\n"), Srv::Expect("QUIT\r\n"),
                             Srv::Send("+OK bye\r\n"), Srv::ExpectClosed()}));
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "checked");
    m.Use(server);
    AddRow(m, "SPAM", "Work", "a", 1);
    AddRow(m, "SPAM", "Work", "b", 2);
    AddRow(m, "Keep", "Work", "c", 3);
    AddRow(m, "SPAM*", "Work", "d", 4);
    AddRow(m, "SPAM", "Work", "e", 5);
    AddRow(m, "SPAM", "Work", "e", 6);   // the same message listed twice

    const SMarkedDeletionResult result = m.Mail().DeleteMarkedMessages();
    server->Finish();

    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(MarkedStatuses(m),
              (std::vector<std::string>{"Deleted", "SPAM", "Keep", "Deleted*", "Deleted", "Deleted"}));
    EXPECT_EQ(result.deleted, 4);
    EXPECT_EQ(result.stillMarked, 1);
    EXPECT_EQ(result.end.deleted, 4);
    EXPECT_EQ(result.end.refused, 1);
    EXPECT_EQ(result.end.lastRefusal, "ERR locked");
    EXPECT_EQ(m.ui.BoxTexts(), std::vector<std::string>{CWindowWords::MarkedDeletionStatusText(result)});
}

// Faults inside a window of DELE commands: nothing is final before QUIT, so
// every row keeps its mark; Stop between the answers lets the commands
// already sent stand (their answers are read, QUIT commits them) and sends
// no more.
TEST(MarkedDeletionTest, FaultsAndStopInsideAWindow) {
    const std::string kNone = "Total 0 mail from 0 account deleted. Nothing deleted on Work (4 marked): ";
    struct SCase {
        const char* name;
        SPipelineWindow window;
        Srv::Script afterLogIn;
        std::string sent;
        bool stopAtSecondAnswer;
        std::vector<std::string> statuses;
        std::string message;
    };
    const std::vector<SCase> cases = {
        {"dropped after the first answer", {100, 0},
         {Srv::Expect("DELE 1\r\nDELE 2\r\nDELE 3\r\nDELE 4\r\n"), Srv::Send("+OK\r\n"),
          Srv::DropMidReply("+O")},
         "DELE 1\r\nDELE 2\r\nDELE 3\r\nDELE 4\r\n", false, {"SPAM", "SPAM", "SPAM", "SPAM"},
         kNone + "the connection ended before the server confirmed (Connection reset by peer)."},
        {"silent after two answers", {100, 0},
         {Srv::Expect("DELE 1\r\nDELE 2\r\nDELE 3\r\nDELE 4\r\n"), Srv::Send("+OK\r\n+OK\r\n"),
          Srv::Silent()},
         "DELE 1\r\nDELE 2\r\nDELE 3\r\nDELE 4\r\n", false, {"SPAM", "SPAM", "SPAM", "SPAM"},
         kNone + "the connection ended before the server confirmed (No reply from the server in "
                 "1 seconds)."},
        {"Stop in a window of two", {2, 0},
         {Srv::Expect("DELE 1\r\nDELE 2\r\n"), Srv::Send("+OK\r\n"), Srv::Wait(100),
          Srv::Send("+OK\r\n"), Srv::Expect("DELE 3\r\n"), Srv::Wait(100), Srv::Send("+OK\r\n"),
          Srv::Expect("QUIT\r\n"), Srv::Send("+OK\r\n"), Srv::ExpectClosed()},
         "DELE 1\r\nDELE 2\r\nDELE 3\r\nQUIT\r\n", true, {"Deleted", "Deleted", "Deleted", "SPAM"},
         "Total 3 mails from 1 account deleted. Stopped by user, 1 marked left as they were."},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = MakeMarkedServer(
            ThenMarked(ThenMarked(PipeliningLogIn(), Identify({1, 2, 3, 4}, c.window.commands)), c.afterLogIn));
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "checked");
        m.Use(server);
        m.Mail().SetReplyTimeout(1s);
        if (c.window.bytes == 0) m.Mail().SetPipelineWindow({c.window.commands, 1 << 20});
        else m.Mail().SetPipelineWindow(c.window);
        if (c.stopAtSecondAnswer) {
            // Stop while the second answer is on its way: DELE 3 has gone
            // with the window's room the first answer made.
            m.ui.onPump = [&] {
                if (server->Received().find("DELE 3") != std::string::npos) m.app.Context().stopFlag = true;
                return false;
            };
        }
        for (const char* id : {"a", "b", "c", "d"}) AddRow(m, "SPAM", "Work", id, id[0] - 'a' + 1);

        const SMarkedDeletionResult result = m.Mail().DeleteMarkedMessages();
        server->Finish();

        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(server->Received(), std::string(kBobLogIn) + IdentifySent({1, 2, 3, 4}) + c.sent);
        EXPECT_FALSE(m.SocketOpen());
        EXPECT_EQ(MarkedStatuses(m), c.statuses);
        EXPECT_EQ(CWindowWords::MarkedDeletionStatusText(result), c.message);
        EXPECT_EQ(result.stopped, c.stopAtSecondAnswer);
    }
}

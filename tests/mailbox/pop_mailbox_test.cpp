// The POP3 form of the mailbox against a scripted server: what its count
// trusts, the views and deletions a window carries (a refusal in the middle
// is an answer, a dropped connection ends the call and is reported), and
// that only an answered QUIT commits.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mailbox/pop_mailbox.h"
#include "operations/row_port.h"
#include "support/mail_app.h"
#include "support/layers.h"

namespace {

using MbSrv = CFakePopServer;

// CAPA reply after log-in that lacks PIPELINING; with it the scripts expect one command, its
// answer, then the next, as in the one-by-one cases.
const char* const kMbCapaOneByOne = "+OK\r\nTOP\r\nUIDL\r\n.\r\n";
// CAPA reply after log-in that offers PIPELINING; with it the scripts expect several commands in a
// single Expect, written before any of their answers arrive.
const char* const kMbCapaPipelining = "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n";
// UIDL listing that names messages 1 to 3; the count case below trims STAT's 9 to these 3.
const char* const kMbUidl = "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n";

// The log-in of "bob" up to and with the UIDL reply.
MbSrv::Script MbLogIn(const char* capa, const std::string& uidlReply) {
    // The script runs in this order: greeting, CAPA, USER/PASS, a second CAPA after log-in, then
    // UIDL. Only the second CAPA reply (capa) and the UIDL reply vary between cases, so each case
    // can pick pipelining and whether an id listing exists.
    return {MbSrv::Send("+OK POP3 ready\r\n"), MbSrv::Expect("CAPA\r\n"),
            MbSrv::Send(kCapaWithoutSasl),     MbSrv::Expect("USER bob\r\n"),
            MbSrv::Send("+OK\r\n"),            MbSrv::Expect("PASS pw1\r\n"),
            MbSrv::Send("+OK Logged in.\r\n"), MbSrv::Expect("CAPA\r\n"),
            MbSrv::Send(capa),                 MbSrv::Expect("UIDL\r\n"),
            MbSrv::Send(uidlReply)};
}

// Turns each mailbox end into the word the expected vectors use; "?" is returned only for a value
// outside the four listed cases.
const char* MbEndName(EMailboxEnd end) {
    switch (end) {
    case EMailboxEnd::Done: return "done";
    case EMailboxEnd::Ended: return "ended";
    case EMailboxEnd::Stopped: return "stopped";
    case EMailboxEnd::Failed: return "failed";
    }
    return "?";
}

// Sums up Count() on one line: the end, whether STAT counted, the count, any fault in parentheses,
// then the size of each of messages 1 to 3 that SizeOf yields. For example, with UIDL a b c and
// LIST 10 20 30 the line is "done counted 3 #1=10 #2=20 #3=30"; a message with no size is left
// out.
std::string MbCountText(CPopMailbox& box) {
    const SMailboxCount c = box.Count();
    std::string s = std::string(MbEndName(c.end)) + (c.counted ? " counted " : " not counted ") +
                    std::to_string(c.count);
    if (!c.fault.empty()) s += " (" + c.fault + ")";
    for (long n = 1; n <= 3; ++n)
        if (const auto size = box.SizeOf(n)) s += " #" + std::to_string(n) + "=" + std::to_string(*size);
    return s;
}

// Fetches views up to message last; the callback returns true so the fetch continues. Each view
// becomes its number, a "refused" mark and the reply's first line. If the text has no CRLF, find
// gives npos and substr keeps the whole text. The call's end is appended last.
std::vector<std::string> MbViews(CPopMailbox& box, long last) {
    std::vector<std::string> out;
    const EMailboxEnd end = box.FetchViews(last, 0, [&](const SMessageView& v) {
        out.push_back(std::to_string(v.number) + (v.refused ? " refused " : " ") +
                      v.text.substr(0, v.text.find("\r\n")));
        return true;
    });
    out.push_back(MbEndName(end));
    return out;
}

// Deletes the given numbers and records each answer with the server's line, sign removed (e.g.
// "DELE 2 refused ERR locked"). Commit is tried only when the deletion ended Done. Otherwise the
// end word is the last entry, so a failed deletion never sends QUIT here.
std::vector<std::string> MbDeleteAndCommit(CPopMailbox& box, const std::vector<long>& numbers) {
    std::vector<std::string> out;
    const EMailboxEnd end = box.Delete(numbers, [&](long n, bool accepted, const std::string& line) {
        out.push_back("DELE " + std::to_string(n) + (accepted ? " accepted " : " refused ") + line);
    });
    out.push_back(MbEndName(end));
    if (end != EMailboxEnd::Done) return out;
    const SMailboxCommit commit = box.Commit();
    // Commit has three outcomes: no answer at all, an accepted QUIT and a refused QUIT.
    out.push_back(!commit.answered ? "commit unanswered"
                  : commit.accepted ? "commit accepted " + commit.line
                                    : "commit refused " + commit.line);
    return out;
}

// Messages fetched whole: each one's pieces joined, then how it ended.
std::vector<std::string> MbWhole(CPopMailbox& box, const std::vector<long>& numbers) {
    // Joins the pieces of each message in text until its closing callback, which records it whole
    // or refused. pieceOf remembers whose pieces are pending, so pieces from two messages
    // interleaving, or a closing call for a message other than the pending one, shows up as an
    // extra entry that no expected vector contains. text and pieceOf are reset after each message.
    std::vector<std::string> out;
    std::string text;
    long pieceOf = 0;
    const EMailboxEnd end = box.FetchWhole(
        numbers,
        [&](long n, std::string_view piece) {
            if (pieceOf != 0 && pieceOf != n) out.push_back("pieces of two messages mixed");
            pieceOf = n;
            text += piece;
        },
        [&](long n, bool whole, const std::string& line) {
            if (pieceOf != 0 && pieceOf != n) out.push_back("pieces of another message");
            out.push_back(std::to_string(n) + (whole ? " whole " + text : " refused " + line));
            text.clear();
            pieceOf = 0;
        });
    out.push_back(MbEndName(end));
    return out;
}

// A TOP reply for message n holding a single header line; MbViews shows only its first line,
// "+OK".
std::string MbTop(int n) { return "+OK\r\nSubject: " + std::to_string(n) + "\r\n.\r\n"; }

}  // namespace

// A table of cases, each run on a fresh scripted server and app by the loop at the end.
TEST(PopMailboxTest, CountViewsDeletionsAndCommit) {
    using Action = std::function<std::vector<std::string>(CPopMailbox&, CMailApp&)>;
    struct SMbCase {
        const char* name;
        MbSrv::Script script;   // after the log-in
        Action action;
        std::vector<std::string> want;
        // Compared with HasIdListing() after Open; false only in the cases whose UIDL reply is
        // refused.
        bool idListing = true;
        // Checked as a prefix: rfind(info, 0) == 0 is true only when the cell starts with it.
        std::string info;   // how the row's Info cell begins afterwards ("": not looked at)
        const char* capa = kMbCapaOneByOne;
        std::string uidl = kMbUidl;
    };
    // The action shared by the count cases: one line from MbCountText.
    const Action count = [](CPopMailbox& b, CMailApp&) { return std::vector<std::string>{MbCountText(b)}; };
    // Entries leave idListing, info, capa and uidl at their defaults unless they list them in
    // field order.
    const std::vector<SMbCase> cases = {
        {"STAT's count is cut to what UIDL names; LIST gives the sizes",
         {MbSrv::Expect("STAT\r\n"), MbSrv::Send("+OK 9 900\r\n"), MbSrv::Expect("LIST\r\n"),
          MbSrv::Send("+OK\r\n1 10\r\n2 20\r\n3 30\r\n.\r\n")},
         count, {"done counted 3 #1=10 #2=20 #3=30"}},
        {"without UIDL, LIST confirms the count",
         {MbSrv::Expect("STAT\r\n"), MbSrv::Send("+OK 3 60\r\n"), MbSrv::Expect("LIST\r\n"),
          MbSrv::Send("+OK\r\n1 10\r\n2 20\r\n.\r\n")},
         count, {"done counted 2 #1=10 #2=20"}, false, "", kMbCapaOneByOne, "-ERR no UIDL\r\n"},
        {"neither listing: the count cannot be confirmed",
         {MbSrv::Expect("STAT\r\n"), MbSrv::Send("+OK 3 60\r\n"), MbSrv::Expect("LIST\r\n"),
          MbSrv::Send("-ERR no LIST\r\n")},
         count,
         {"failed counted 3 (The server refused both UIDL and LIST, so its message count cannot "
          "be confirmed; no message was listed)"},
         false, "", kMbCapaOneByOne, "-ERR no UIDL\r\n"},
        {"a refused STAT counts nothing and asks no LIST",
         {MbSrv::Expect("STAT\r\n"), MbSrv::Send("-ERR busy\r\n")}, count,
         {"done not counted 0"}},
        {"views in a window: a refusal in the middle is handed on",
         {MbSrv::Expect("TOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\n"),
          MbSrv::Send(MbTop(1) + "-ERR no such message\r\n" + MbTop(3))},
         [](CPopMailbox& b, CMailApp&) { return MbViews(b, 3); },
         {"1 +OK", "2 refused -ERR no such message", "3 +OK", "done"}, true, "",
         kMbCapaPipelining},
        {"views one by one; a dropped connection fails the call and is reported",
         {MbSrv::Expect("TOP 1 0\r\n"), MbSrv::Send(MbTop(1)), MbSrv::Expect("TOP 2 0\r\n"),
          MbSrv::DropMidReply("+OK\r\nSubj")},
         [](CPopMailbox& b, CMailApp&) { return MbViews(b, 3); }, {"1 +OK", "failed"}, true, "Error - "},
        // Stop pressed before: the headers asked for are still read.
        {"headers of chosen messages, a refusal among them, whatever Stop says",
         {MbSrv::Expect("TOP 3 0\r\nTOP 1 0\r\n"),
          MbSrv::Send("-ERR no such message\r\n" + MbTop(1))},
         [](CPopMailbox& b, CMailApp& m) {
             // Stop is raised before the call. The expected vector still holds both replies, so
             // FetchHeaders reads every header asked for whatever the flag says.
             m.app.Context().stopFlag = true;
             std::vector<std::string> out;
             // Unlike FetchViews, this callback returns nothing, so it cannot end the fetch early.
             // Replies come in the order of the numbers given, 3 then 1.
             const EMailboxEnd end = b.FetchHeaders({3, 1}, [&](const SMessageView& v) {
                 out.push_back(std::to_string(v.number) + (v.refused ? " refused " : " ") +
                               v.text.substr(0, v.text.find("\r\n")));
             });
             out.push_back(MbEndName(end));
             return out;
         },
         {"3 refused -ERR no such message", "1 +OK", "done"}, true, "", kMbCapaPipelining},
        {"deletions in a window, a refusal among them, then an accepted commit",
         {MbSrv::Expect("DELE 1\r\nDELE 2\r\nDELE 3\r\n"),
          MbSrv::Send("+OK\r\n-ERR locked\r\n+OK\r\n"), MbSrv::Expect("QUIT\r\n"),
          MbSrv::Send("+OK bye\r\n"), MbSrv::ExpectClosed()},
         [](CPopMailbox& b, CMailApp&) { return MbDeleteAndCommit(b, {1, 2, 3}); },
         {"DELE 1 accepted OK", "DELE 2 refused ERR locked", "DELE 3 accepted OK", "done",
          "commit accepted OK bye"},
         true, "", kMbCapaPipelining},
        {"a refused commit",
         {MbSrv::Expect("DELE 2\r\n"), MbSrv::Send("+OK\r\n"), MbSrv::Expect("QUIT\r\n"),
          MbSrv::Send("-ERR some deleted messages not removed\r\n"), MbSrv::ExpectClosed()},
         [](CPopMailbox& b, CMailApp&) { return MbDeleteAndCommit(b, {2}); },
         {"DELE 2 accepted OK", "done", "commit refused ERR some deleted messages not removed"}},
        {"a commit whose answer never comes",
         {MbSrv::Expect("DELE 1\r\n"), MbSrv::Send("+OK\r\n"), MbSrv::Expect("QUIT\r\n"),
          MbSrv::Close()},
         [](CPopMailbox& b, CMailApp&) { return MbDeleteAndCommit(b, {1}); },
         {"DELE 1 accepted OK", "done", "commit unanswered"}},
        // Stop pressed before: every copy asked for is still read whole.
        // The window's bytes go by the listed sizes.
        {"whole messages in a window, dots unstuffed, a refusal handed on, whatever Stop says",
         {MbSrv::Expect("LIST\r\n"), MbSrv::Send("+OK\r\n1 10\r\n2 3\r\n3 20\r\n.\r\n"),
          MbSrv::Expect("RETR 3\r\nRETR 1\r\nRETR 2\r\n"),
          MbSrv::Send("+OK\r\nA: 3\r\n\r\n..dot\r\n.\r\n-ERR gone\r\n+OK\r\n.\r\n")},
         [](CPopMailbox& b, CMailApp& m) {
             // Stop is raised before both calls. The expected vector still lists all three
             // messages, so RETR reading ignores it.
             m.app.Context().stopFlag = true;
             // LIST must succeed first, because the window of RETRs goes by the listed sizes; if
             // it does not, the case fails on the "no sizes" entry.
             if (b.ListSizes() != EMailboxEnd::Done) return std::vector<std::string>{"no sizes"};
             // The requested order 3, 1, 2 is kept on the wire and in the results. Message 2's
             // empty body gives "2 whole " with nothing after the space.
             return MbWhole(b, {3, 1, 2});
         },
         {"3 whole A: 3\r\n\r\n.dot\r\n", "1 refused ERR gone", "2 whole ", "done"}, true, "",
         kMbCapaPipelining},
        {"whole messages one by one; a drop inside one fails the call and is reported",
         {MbSrv::Expect("RETR 1\r\n"), MbSrv::Send("+OK\r\nA: 1\r\n.\r\n"),
          MbSrv::Expect("RETR 2\r\n"), MbSrv::DropMidReply("+OK\r\nA: 2\r\nbo")},
         [](CPopMailbox& b, CMailApp&) { return MbWhole(b, {1, 2}); },
         {"1 whole A: 1\r\n", "failed"}, true, "Error - "},
        {"a deletion whose answer never comes fails and is reported",
         {MbSrv::Expect("DELE 1\r\nDELE 2\r\n"), MbSrv::Send("+OK\r\n"), MbSrv::Close()},
         [](CPopMailbox& b, CMailApp&) { return MbDeleteAndCommit(b, {1, 2}); },
         {"DELE 1 accepted OK", "failed"}, true, "Error - ", kMbCapaPipelining},
    };
    // Each case appends its script to the shared log-in and gets its own server, app, row port and
    // mailbox, so no state carries over from one case to the next.
    for (const SMbCase& c : cases) {
        SCOPED_TRACE(c.name);
        MbSrv::Script script = MbLogIn(c.capa, c.uidl);
        script.insert(script.end(), c.script.begin(), c.script.end());
        const auto server = CScriptedServer::Make(script);
        CMailApp m;
        m.Use(server);
        m.SetAccount(1, "Home", CScriptedServer::HostCell(), "bob", "pw1");
        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        // ASSERT ends this test on a failed Open, which would otherwise leave the rest of the
        // script unread; the Info cell is printed to show why.
        ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1))) << m.Info(1);
        EXPECT_EQ(box.HasIdListing(), c.idListing);
        EXPECT_EQ(c.action(box, m), c.want);
        if (!c.info.empty()) {
            // Only cases that name an info prefix look at the Info cell; the failing ones expect
            // it to start with "Error - ".
            EXPECT_EQ(m.Info(1).rfind(c.info, 0), 0u) << m.Info(1);
        }
        // After Close no socket may remain. Finish then checks the script; the streamed front() is
        // evaluated only when the EXPECT fails, which means Errors is not empty.
        box.Close();
        EXPECT_FALSE(m.SocketOpen());
        server->Finish();
        EXPECT_TRUE(server->Errors().empty()) << server->Errors().front();
    }
}

namespace {

// How a scripted deletion is driven and ended, for the rows below.
struct SMbDeleteCase {
    const char* name;
    MbSrv::Script script;              // after the log-in
    // The numbers to delete, asked for in this order.
    std::vector<long> numbers;
    // Built by MbDeleteRun: each answer line, the end word, "never asked:" followed by the numbers
    // never sent, then the ending's result unless the call failed.
    std::vector<std::string> want;     // answers, the end, what was never asked, the ending
    std::string sent;                  // every byte the client sent after the log-in
    const char* capa = kMbCapaOneByOne;
    // The first value given to SetPipelineWindow. With 2, at most two DELEs are outstanding: DELE
    // 3 goes only once DELE 1 is answered.
    std::size_t window = 200;
    std::string stopOnReceived;        // Stop once the server has read this ("": never)
    bool stopBefore = false;           // Stop pressed before the call
    // 0 refuses nothing, because every number in the cases is 1 or more.
    long refuseAsking = 0;             // the caller's asking hook says no to this number
    const char* ending = "commit";     // "commit" or "logout"
    std::string info;                  // how the row's Info cell begins afterwards ("": not looked at)
};

// Runs the form of Delete that takes an asking hook and returns the numbers never asked as well as
// the end. Only Failed skips the ending; Stopped and Ended still commit or log out, since the
// connection is kept.
std::vector<std::string> MbDeleteRun(CPopMailbox& box, const SMbDeleteCase& c) {
    std::vector<std::string> out;
    const SMailboxDeletion d = box.Delete(
        c.numbers,
        [&](long n, bool accepted, const std::string& line) {
            out.push_back("DELE " + std::to_string(n) + (accepted ? " accepted " : " refused ") + line);
        },
        [&](long n) { return n != c.refuseAsking; });
    out.push_back(MbEndName(d.end));
    std::string never = "never asked:";
    for (long n : d.neverAsked) never += " " + std::to_string(n);
    out.push_back(never);
    if (d.end == EMailboxEnd::Failed) return out;
    // The ending chosen by the case. After a DELE, LogOut reports unanswered: its case expects the
    // connection closed with no QUIT sent. With nothing asked, it sends QUIT and gets "accepted OK
    // bye".
    const SMailboxCommit end = std::string(c.ending) == "logout" ? box.LogOut() : box.Commit();
    out.push_back(std::string(c.ending) + (!end.answered ? " unanswered"
                                           : end.accepted ? " accepted " + end.line
                                                          : " refused " + end.line));
    return out;
}

}  // namespace

// Deleting a set: Stop ends the asking but never the reading (every answer
// to a DELE that went is read, and the connection stays for the commit),
// what was never asked is named, a refusal is an answer, a broken
// connection fails the call; and a log-out after a DELE commits nothing.
TEST(PopMailboxTest, DeleteStopsAskingButReadsWhatWent) {
    // The ordinary close: QUIT, its +OK and then the client closing.
    const MbSrv::Script quitOk = {MbSrv::Expect("QUIT\r\n"), MbSrv::Send("+OK bye\r\n"),
                                  MbSrv::ExpectClosed()};
    // Joins two scripts; a is taken by value, so the pieces used to build the cases are not
    // changed.
    const auto then = [](MbSrv::Script a, const MbSrv::Script& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Worked case one: the window is 2, so DELE 1 and 2 go together. DELE 1's answer frees a slot
    // and DELE 3 goes. Stop is raised once the server has read "DELE 3", so 4 is never asked. The
    // answer to 3 is still read and the end is "stopped".
    const std::vector<SMbDeleteCase> cases = {
        {"Stop mid-window: the answers of what went are read, the rest is never asked",
         then({MbSrv::Expect("DELE 1\r\nDELE 2\r\n"), MbSrv::Send("+OK\r\n"), MbSrv::Wait(100),
               MbSrv::Send("+OK\r\n"), MbSrv::Expect("DELE 3\r\n"), MbSrv::Wait(100),
               MbSrv::Send("+OK\r\n")},
              quitOk),
         {1, 2, 3, 4},
         {"DELE 1 accepted OK", "DELE 2 accepted OK", "DELE 3 accepted OK", "stopped",
          "never asked: 4", "commit accepted OK bye"},
         "DELE 1\r\nDELE 2\r\nDELE 3\r\nQUIT\r\n", kMbCapaPipelining, 2, "DELE 3"},
        {"Stop before the call: nothing is asked, the commit still ends the session", quitOk,
         {1, 2}, {"stopped", "never asked: 1 2", "commit accepted OK bye"}, "QUIT\r\n",
         kMbCapaPipelining, 200, "", true},
        {"the caller says no: that one and the rest are never asked",
         then({MbSrv::Expect("DELE 1\r\nDELE 2\r\n"), MbSrv::Send("+OK\r\n+OK\r\n")}, quitOk),
         {1, 2, 3, 4},
         {"DELE 1 accepted OK", "DELE 2 accepted OK", "ended", "never asked: 3 4",
          "commit accepted OK bye"},
         "DELE 1\r\nDELE 2\r\nQUIT\r\n", kMbCapaPipelining, 200, "", false, 3},
        {"a refused DELE is an answer; the next one still goes",
         then({MbSrv::Expect("DELE 1\r\n"), MbSrv::Send("-ERR Message locked\r\n"),
               MbSrv::Expect("DELE 2\r\n"), MbSrv::Send("+OK\r\n")},
              quitOk),
         {1, 2},
         {"DELE 1 refused ERR Message locked", "DELE 2 accepted OK", "done", "never asked:",
          "commit accepted OK bye"},
         "DELE 1\r\nDELE 2\r\nQUIT\r\n"},
        {"dropped mid-window: the call fails, reported, and names what never went",
         {MbSrv::Expect("DELE 1\r\nDELE 2\r\n"), MbSrv::Send("+OK\r\n"), MbSrv::Expect("DELE 3\r\n"),
          MbSrv::DropMidReply("+O")},
         {1, 2, 3, 4}, {"DELE 1 accepted OK", "failed", "never asked: 4"},
         "DELE 1\r\nDELE 2\r\nDELE 3\r\n", kMbCapaPipelining, 2, "", false, 0, "commit",
         "Error - "},
        {"a log-out after a DELE drops the connection: QUIT would commit it",
         {MbSrv::Expect("DELE 2\r\n"), MbSrv::Send("+OK\r\n"), MbSrv::ExpectClosed()}, {2},
         {"DELE 2 accepted OK", "done", "never asked:", "logout unanswered"}, "DELE 2\r\n",
         kMbCapaOneByOne, 200, "", false, 0, "logout"},
        {"a log-out with nothing asked ends politely", quitOk, {},
         {"done", "never asked:", "logout accepted OK bye"}, "QUIT\r\n", kMbCapaOneByOne, 200, "",
         false, 0, "logout"},
    };
    // Same set-up as the first test, plus the window, the Stop flag and the pump hook each case
    // asks for.
    for (const SMbDeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        MbSrv::Script script = MbLogIn(c.capa, kMbUidl);
        script.insert(script.end(), c.script.begin(), c.script.end());
        const auto server = CScriptedServer::Make(script);
        CMailApp m;
        m.Use(server);
        m.SetAccount(1, "Home", CScriptedServer::HostCell(), "bob", "pw1");
        // The window count comes from the case; the second value is the same for every case.
        m.Mail().SetPipelineWindow({c.window, 1 << 20});
        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1))) << m.Info(1);
        // Set only after Open, so the flag is raised just for the deletion and the ending.
        m.app.Context().stopFlag = c.stopBefore;
        if (!c.stopOnReceived.empty())
            m.ui.onPump = [&] {
                if (server->Received().find(c.stopOnReceived) != std::string::npos)
                    m.app.Context().stopFlag = true;
                return false;
            };
        EXPECT_EQ(MbDeleteRun(box, c), c.want);
        if (!c.info.empty()) {
            EXPECT_EQ(m.Info(1).rfind(c.info, 0), 0u) << m.Info(1);
        }
        box.Close();
        EXPECT_FALSE(m.SocketOpen());
        server->Finish();
        EXPECT_TRUE(server->Errors().empty()) << server->Errors().front();
        // Compares every byte the client sent, so an extra command fails the case, such as a QUIT
        // in the log-out-after-DELE case or a DELE that Stop should have held back.
        EXPECT_EQ(server->Received(), "CAPA\r\nUSER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\n" + c.sent);
    }
}

// A sweep: every view is handed to the judge in order; a DELE goes right
// behind its TOP only when every message goes and the server pipelines,
// else once the judge let the message go; a break fails the call.
TEST(PopMailboxTest, SweepDeletesWhatTheJudgeLetsGo) {
    // A sweep case: the wire script, the server's capability, whether every message goes, the one
    // the judge keeps, and the events expected.
    struct SMbSweepCase {
        const char* name;
        MbSrv::Script script;   // after the log-in
        const char* capa;
        // Only with deleteEach true and a pipelining server does each DELE go right behind its
        // TOP; otherwise a DELE waits for the judge's view.
        bool deleteEach;
        // With 0 the judge lets every message go, because message numbers start at 1.
        long spare;             // the judge keeps this one (0: none)
        std::vector<std::string> want;
        std::string sent;       // after the log-in
    };
    // In the judged case, TOP 1 and TOP 2 go together; DELE 1 follows the view of 1 and is
    // answered after TOP 2's reply. The kept message 2 gets no DELE.
    const std::vector<SMbSweepCase> cases = {
        {"every message goes, pipelined: each DELE behind its TOP",
         {MbSrv::Expect("TOP 1 0\r\nDELE 1\r\nTOP 2 0\r\nDELE 2\r\n"),
          MbSrv::Send(MbTop(1) + "+OK\r\n" + MbTop(2) + "-ERR locked\r\n")},
         kMbCapaPipelining, true, 0,
         {"view 1", "DELE 1 accepted OK", "view 2", "DELE 2 refused ERR locked", "done"},
         "TOP 1 0\r\nDELE 1\r\nTOP 2 0\r\nDELE 2\r\n"},
        {"every message goes, one by one: each DELE after its view",
         {MbSrv::Expect("TOP 1 0\r\n"), MbSrv::Send(MbTop(1)), MbSrv::Expect("DELE 1\r\n"),
          MbSrv::Send("+OK\r\n"), MbSrv::Expect("TOP 2 0\r\n"), MbSrv::Send(MbTop(2)),
          MbSrv::Expect("DELE 2\r\n"), MbSrv::Send("+OK\r\n")},
         kMbCapaOneByOne, true, 0,
         {"view 1", "DELE 1 accepted OK", "view 2", "DELE 2 accepted OK", "done"},
         "TOP 1 0\r\nDELE 1\r\nTOP 2 0\r\nDELE 2\r\n"},
        {"judged: the views go ahead, a DELE only for what the judge lets go",
         {MbSrv::Expect("TOP 1 0\r\nTOP 2 0\r\n"), MbSrv::Send(MbTop(1)), MbSrv::Expect("DELE 1\r\n"),
          MbSrv::Send(MbTop(2) + "+OK\r\n")},
         kMbCapaPipelining, false, 2, {"view 1", "view 2", "DELE 1 accepted OK", "done"},
         "TOP 1 0\r\nTOP 2 0\r\nDELE 1\r\n"},
        {"dropped in a view: the call fails, reported",
         {MbSrv::Expect("TOP 1 0\r\nDELE 1\r\nTOP 2 0\r\nDELE 2\r\n"),
          MbSrv::Send(MbTop(1) + "+OK\r\n"), MbSrv::DropMidReply("+OK\r\nSubj")},
         kMbCapaPipelining, true, 0, {"view 1", "DELE 1 accepted OK", "failed"},
         "TOP 1 0\r\nDELE 1\r\nTOP 2 0\r\nDELE 2\r\n"},
    };
    for (const SMbSweepCase& c : cases) {
        SCOPED_TRACE(c.name);
        MbSrv::Script script = MbLogIn(c.capa, kMbUidl);
        script.insert(script.end(), c.script.begin(), c.script.end());
        const auto server = CScriptedServer::Make(script);
        CMailApp m;
        m.Use(server);
        m.SetAccount(1, "Home", CScriptedServer::HostCell(), "bob", "pw1");
        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1))) << m.Info(1);
        std::vector<std::string> got;
        // The sweep covers messages 1 and 2; the judge logs each view and lets it go unless it is
        // the spare, and the answer hook logs each DELE result.
        SMailboxSweep sweep;
        sweep.last = 2;
        sweep.deleteEach = c.deleteEach;
        sweep.judge = [&](const SMessageView& v) {
            got.push_back("view " + std::to_string(v.number));
            return v.number != c.spare;
        };
        sweep.answer = [&](long n, bool accepted, const std::string& line) {
            got.push_back("DELE " + std::to_string(n) + (accepted ? " accepted " : " refused ") + line);
        };
        // The sweep's end goes last in got, after every view and answer it handed out.
        got.push_back(MbEndName(box.Sweep(sweep)));
        EXPECT_EQ(got, c.want);
        box.Close();
        server->Finish();
        EXPECT_TRUE(server->Errors().empty()) << server->Errors().front();
        EXPECT_EQ(server->Received(), "CAPA\r\nUSER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\n" + c.sent);
        // The Info cell is looked at only for a failed sweep, where it must start with "Error - ".
        if (got.back() == "failed") {
            EXPECT_EQ(m.Info(1).rfind("Error - ", 0), 0u) << m.Info(1);
        }
    }
}

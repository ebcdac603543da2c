// APPEND against a scripted server: the message always goes as a literal,
// its bytes untouched, after the server's "+" (or at once with LITERAL+); a
// refusal before the literal sends none of it; what cannot be sent is
// refused before anything goes. And the APPEND date-time's form.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imap/session.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

namespace {

using AppendSrv = CFakePopServer;

// A line holding only ".", a bare LF, non-ASCII bytes and no final CRLF. The expected bytes show
// each going unchanged, with one CRLF written after the literal.
const std::string kAppendMessage = "Subject: back\r\n\r\nline\r\n.\r\nlone\nfrom\r\n\xC3\xA9 end";

// outcome is written as "OK", "NO " plus the refusal text, or "Failed", and sent is compared with
// every byte the server received.
struct SImapAppendCase {
    const char* name;
    std::string capabilities;   // in the greeting
    std::string folder, flags, date, message;
    AppendSrv::Script script;   // after the greeting
    std::string outcome;        // "OK", "NO <text>", "Failed"
    std::string code;           // the tagged response's code
    std::string sent;           // every byte the client wrote
};

std::vector<SImapAppendCase> ImapAppendCases() {
    // n is the message's byte count, written in the literal's braces. Without LITERAL+ the client
    // waits for "+" before the message; with it, "{n+}" and the message go together. The folder
    // name is quoted, and non-ASCII names go in IMAP's modified UTF-7. A NUL in the message or a
    // line end in the flags leaves nothing sent.
    const std::string n = std::to_string(kAppendMessage.size());
    return {
        {"a literal after the server's +", "IMAP4rev1", "INBOX", "\\Seen", "07-Dec-2026 10:00:00 +0100",
         kAppendMessage,
         {AppendSrv::Expect("a1 APPEND \"INBOX\" (\\Seen) \"07-Dec-2026 10:00:00 +0100\" {" + n + "}\r\n"),
          AppendSrv::Send("+ go ahead\r\n"), AppendSrv::Expect(kAppendMessage + "\r\n"),
          AppendSrv::Send("a1 OK [APPENDUID 7 12] appended\r\n")},
         "OK", "APPENDUID 7 12",
         "a1 APPEND \"INBOX\" (\\Seen) \"07-Dec-2026 10:00:00 +0100\" {" + n + "}\r\n" + kAppendMessage + "\r\n"},
        {"LITERAL+: everything at once, no flags and no date", "IMAP4rev1 LITERAL+", "Archive/2026", "", "",
         kAppendMessage,
         {AppendSrv::Expect("a1 APPEND \"Archive/2026\" {" + n + "+}\r\n" + kAppendMessage + "\r\n"),
          AppendSrv::Send("a1 OK done\r\n")},
         "OK", "", "a1 APPEND \"Archive/2026\" {" + n + "+}\r\n" + kAppendMessage + "\r\n"},
        {"a folder beyond ASCII, encoded", "IMAP4rev1", "Entw\xC3\xBCrfe", "", "", "x",
         {AppendSrv::Expect("a1 APPEND \"Entw&APw-rfe\" {1}\r\n"), AppendSrv::Send("+ \r\n"),
          AppendSrv::Expect("x\r\n"), AppendSrv::Send("a1 OK done\r\n")},
         "OK", "", "a1 APPEND \"Entw&APw-rfe\" {1}\r\nx\r\n"},
        {"refused before the literal: none of it is sent", "IMAP4rev1", "Gone", "", "", kAppendMessage,
         {AppendSrv::Expect("a1 APPEND \"Gone\" {" + n + "}\r\n"),
          AppendSrv::Send("a1 NO [TRYCREATE] no such folder\r\n")},
         "NO no such folder", "TRYCREATE", "a1 APPEND \"Gone\" {" + n + "}\r\n"},
        {"refused after the literal", "IMAP4rev1 LITERAL+", "INBOX", "", "", "x",
         {AppendSrv::Expect("a1 APPEND \"INBOX\" {1+}\r\nx\r\n"),
          AppendSrv::Send("a1 NO [OVERQUOTA] full\r\n")},
         "NO full", "OVERQUOTA", "a1 APPEND \"INBOX\" {1+}\r\nx\r\n"},
        {"a NUL in the message: nothing sent", "IMAP4rev1", "INBOX", "", "", std::string("a\0b", 3), {},
         "Failed", "", ""},
        {"a line end in the flags: nothing sent", "IMAP4rev1", "INBOX", "\\Seen\r\nx", "", "x", {}, "Failed",
         "", ""},
    };
}

// Lets gtest print a failing case by its name rather than its bytes.
void PrintTo(const SImapAppendCase& c, std::ostream* os) { *os << c.name; }

class ImapSessionAppend : public ::testing::TestWithParam<SImapAppendCase> {};

}  // namespace

TEST_P(ImapSessionAppend, SendsTheMessageAsItIsOrNothing) {
    const SImapAppendCase& c = GetParam();
    // The greeting carries CAPABILITY, so the session learns of LITERAL+ without a CAPABILITY
    // command, and APPEND is the first line it writes.
    AppendSrv::Script script{AppendSrv::Send("* OK [CAPABILITY " + c.capabilities + "] hi\r\n")};
    script.insert(script.end(), c.script.begin(), c.script.end());
    auto server = CScriptedServer::Make(script);
    CImapSession session;
    session.SetTransport(server->NewTransport());
    ASSERT_TRUE(session.Connect("imap.example.test", 143));
    ASSERT_TRUE(session.Greeting().Ok());
    const SImapResult r = session.Append(c.folder, c.flags, c.date, c.message);
    // Failed means the session refused before sending, with fault Invalid. The session must stay
    // open after a refusal or a failure.
    const std::string outcome = r.Ok() ? "OK" : r.Refused() ? "NO " + r.text : "Failed";
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(r.code, c.code);
    if (outcome == "Failed") EXPECT_EQ(r.fault, EImapFault::Invalid);
    EXPECT_TRUE(session.IsOpen());
    session.Close();
    server->Finish();
    EXPECT_EQ(server->Received(), c.sent);
    EXPECT_TRUE(server->Errors().empty()) << server->Errors().front();
}

INSTANTIATE_TEST_SUITE_P(Table, ImapSessionAppend, ::testing::ValuesIn(ImapAppendCases()),
                         [](const testing::TestParamInfo<SImapAppendCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

TEST(ImapSessionAppendDate, TheDateTimeIsWrittenAtItsOffset) {
    const struct {
        std::int64_t at;
        int offset;
        const char* text;
    } cases[] = {
        {0, 0, "01-Jan-1970 00:00:00 +0000"},
        {1796637600, 60, "07-Dec-2026 11:00:00 +0100"},
        {1796637600, -330, "07-Dec-2026 04:30:00 -0530"},
        {951782400, 0, "29-Feb-2000 00:00:00 +0000"},
        {-1, 0, "31-Dec-1969 23:59:59 +0000"},
    };
    // AppendDateText takes seconds since the Unix epoch and an offset in minutes, and writes local
    // time at that offset. 60 gives 11:00 +0100 and -330 gives 04:30 -0530 for the same instant.
    // -1 falls back to 23:59:59 on the day before.
    for (const auto& c : cases) EXPECT_EQ(CImapSession::AppendDateText(c.at, c.offset), c.text) << c.at;
}

// The IMAP session against a scripted server played in process: the faults
// and refusals a real server does not produce on demand, the exact bytes the
// client sends (and that it sends nothing where it must not), and the pure
// helpers (UID sets, folder names, the stored text).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imap/session.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using Srv = CFakePopServer;

namespace {

// Maps each fault to its enumerator's own spelling, so the table's expected outcomes read as
// "Failed NotOffered" or "Failed Bye". The switch has no default, so a new enumerator left out
// here can draw a compiler warning rather than pass unnoticed.
const char* ImapSessionFaultName(EImapFault f) {
    switch (f) {
    case EImapFault::None: return "None";
    case EImapFault::NotConnected: return "NotConnected";
    case EImapFault::ConnectFailed: return "ConnectFailed";
    case EImapFault::Closed: return "Closed";
    case EImapFault::TimedOut: return "TimedOut";
    case EImapFault::Stopped: return "Stopped";
    case EImapFault::Bye: return "Bye";
    case EImapFault::Unreadable: return "Unreadable";
    case EImapFault::OutOfBounds: return "OutOfBounds";
    case EImapFault::Injection: return "Injection";
    case EImapFault::NotOffered: return "NotOffered";
    case EImapFault::Invalid: return "Invalid";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// "OK text", "NO text", "BAD text" or "Failed <fault>".
std::string ImapSessionOutcome(const SImapResult& r) {
    // An answered command prints its status word and the server's text. An empty text still leaves
    // the space, which is why several cases expect "OK " or "OK  5:8".
    switch (r.status) {
    case EImapStatus::Ok: return "OK " + r.text;
    case EImapStatus::No: return "NO " + r.text;
    case EImapStatus::Bad: return "BAD " + r.text;
    // Only a result the server never answered falls through to the fault name. For example, status
    // Failed with fault Bye gives "Failed Bye".
    case EImapStatus::Failed: break;
    }
    return std::string("Failed ") + ImapSessionFaultName(r.fault);
}

// Flattens the views into one string, "[uid size header|text]" per view in arrival order, so a
// single comparison checks the order, the UIDs, the sizes and every byte. With the constants
// below, uid 1 gives "[1 56 " followed by the 36-byte header, "|" and the 20-byte text.
std::string ImapSessionViewsText(const std::vector<SImapMessageView>& views) {
    std::string s;
    for (const SImapMessageView& v : views)
        s += "[" + std::to_string(v.uid) + " " + std::to_string(v.size) + " " + v.header + "|" + v.text + "]";
    return s;
}

// One conversation: the server's script, how it hands its bytes over, what
// the client does after the greeting, and what must come of it.
struct SImapSessionCase {
    // Also the test's name (see the instantiation), so each name must be unique and made only of
    // letters, digits and underscores.
    const char* name;
    // Sent before the script by Conversation, whatever the case.
    std::string greeting;
    Srv::Script script;   // after the greeting
    // Null only where the greeting itself must fail. Conversation then checks the greeting alone.
    // The string argument receives the flattened views.
    std::function<std::string(CImapSession&, std::string& views)> act;
    // The string act returns, in ImapSessionOutcome's form plus whatever the act appends.
    std::string outcome;
    std::string sent;            // every byte the client wrote
    std::string views = "";      // what reached the view callback
    // Whether the session must still be open after act. Faults such as Bye, TimedOut, Injection
    // and Unreadable are expected to leave it closed.
    bool openAfter = true;
    // Handed to the scripted server as its readPiece. Zero keeps the server's default. The cases
    // that need bytes handed over in small pieces set 1 (literals split at every byte) or 7.
    std::size_t readPiece = 0;
};

// The FETCH of one view: header and body as literals.
std::string ImapSessionFetch(int seq, int uid, const std::string& header, const std::string& text) {
    // RFC822.SIZE is header plus text, and each {n} count is that literal's exact byte length,
    // because the client reads exactly n bytes after the CRLF. A count that is off desynchronises
    // the parse. "<0>" matches the origin of the partial fetch the client asks for.
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " RFC822.SIZE " +
           std::to_string(header.size() + text.size()) + " BODY[HEADER] {" + std::to_string(header.size()) +
           "}\r\n" + header + " BODY[TEXT]<0> {" + std::to_string(text.size()) + "}\r\n" + text + ")\r\n";
}

// 21 + 13 + 2 = 36 bytes. With the 20-byte text below, that makes the 56 seen in the expected
// views.
const std::string kImapSessionHeader = "From: a@example.org\r\nSubject: Hi\r\n\r\n";
const std::string kImapSessionText = "line one\r\nline two\r\n";
// The exact line FetchViews({1, 2}, kViewTextBytes) must write as the first command after the
// greeting. The cases therefore also pin the partial length it sends to 16384.
const std::string kViewCommand12 =
    "a1 UID FETCH 1:2 (UID RFC822.SIZE BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0.16384>)\r\n";

// Captures the UIDs by value, so the returned act still owns them after this helper returns. Its
// callback accepts every view, so the fetch is never cut short by the caller.
std::function<std::string(CImapSession&, std::string&)> ImapSessionFetchViews(std::vector<std::uint32_t> uids) {
    return [uids](CImapSession& s, std::string& views) {
        std::vector<SImapMessageView> got;
        const SImapResult r = s.FetchViews(uids, CImapSession::kViewTextBytes, [&](SImapMessageView& v) {
            got.push_back(v);
            return true;
        });
        views = ImapSessionViewsText(got);
        return ImapSessionOutcome(r);
    };
}

// Untagged responses that each pass every cap, and together go on and on.
std::string ImapSessionManyUntagged(int n) {
    // Each line is 18 bytes, far below any per-line cap. Fifty of them make 900 bytes, past the
    // 500-byte budget set by the case that uses them.
    std::string s;
    for (int i = 0; i < n; ++i) s += "* OK still going\r\n";
    return s;
}

std::vector<SImapSessionCase> ImapSessionCases() {
    // FETCH responses for sequence numbers 1 and 2 with UIDs 1 and 2, in that order.
    const std::string both = ImapSessionFetch(1, 1, kImapSessionHeader, kImapSessionText) +
                             ImapSessionFetch(2, 2, kImapSessionHeader, kImapSessionText);
    // What the callback must have seen for the two responses: 56 = 36 + 20 for each.
    const std::string bothViews = "[1 56 " + kImapSessionHeader + "|" + kImapSessionText + "][2 56 " +
                                  kImapSessionHeader + "|" + kImapSessionText + "]";
    // Each entry fills the fields in declaration order. The entries leave views, openAfter and
    // readPiece at their defaults unless they need otherwise.
    return {
        {"MoveWithoutMoveCopiesMarksAndExpungesOnlyThose",
         "* OK [CAPABILITY IMAP4rev1 UIDPLUS] hi\r\n",
         {Srv::Expect("a1 UID COPY 3:5,9 \"Junk\"\r\n"), Srv::Send("a1 OK copied\r\n"),
          Srv::Expect("a2 UID STORE 3:5,9 +FLAGS.SILENT (\\Deleted)\r\n"), Srv::Send("a2 OK stored\r\n"),
          Srv::Expect("a3 UID EXPUNGE 3:5,9\r\n"), Srv::Send("* 3 EXPUNGE\r\na3 OK gone\r\n")},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.MoveMessages({9, 5, 4, 3, 4}, "Junk")); },
         "OK gone",
         "a1 UID COPY 3:5,9 \"Junk\"\r\na2 UID STORE 3:5,9 +FLAGS.SILENT (\\Deleted)\r\n"
         "a3 UID EXPUNGE 3:5,9\r\n"},
        {"MoveWithMoveIsOneCommand",
         "* OK [CAPABILITY IMAP4rev1 MOVE] hi\r\n",
         {Srv::Expect("a1 UID MOVE 7 \"Spam &AOQ-\"\r\n"), Srv::Send("a1 OK moved\r\n")},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.MoveMessages({7}, "Spam \xc3\xa4")); },
         "OK moved", "a1 UID MOVE 7 \"Spam &AOQ-\"\r\n"},
        {"NeitherMoveNorUidplusTouchesNothing",
         "* OK [CAPABILITY IMAP4rev1] hi\r\n",
         {},
         [](CImapSession& s, std::string&) {
             // No script follows the greeting, and the expected bytes are empty. So none of these
             // four calls may write a byte when the capabilities name neither MOVE nor UIDPLUS.
             std::string outcome = ImapSessionOutcome(s.MoveMessages({1}, "Junk"));
             outcome += "; " + ImapSessionOutcome(s.DeleteMessages({1}));
             outcome += "; " + ImapSessionOutcome(s.UidExpunge({1}));
             return outcome + "; " + ImapSessionOutcome(s.UidMove({1}, "Junk"));
         },
         "Failed NotOffered; Failed NotOffered; Failed NotOffered; Failed NotOffered", ""},
        {"DeleteWithUidplusExpungesOnlyThose",
         "* OK [CAPABILITY IMAP4rev1 UIDPLUS] hi\r\n",
         {Srv::Expect("a1 UID STORE 2 +FLAGS.SILENT (\\Deleted)\r\n"), Srv::Send("a1 OK\r\n"),
          Srv::Expect("a2 UID EXPUNGE 2\r\n"), Srv::Send("a2 NO [EXPUNGEISSUED] not now\r\n")},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.DeleteMessages({2})); },
         "NO not now", "a1 UID STORE 2 +FLAGS.SILENT (\\Deleted)\r\na2 UID EXPUNGE 2\r\n"},
        {"LoginDisabledSendsNoCredential",
         "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] hi\r\n",
         {},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.LogIn("me", "secret")); },
         "Failed NotOffered", ""},
        {"StartTlsNotOfferedEndsTheSession",
         "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n",
         {Srv::ExpectClosed()},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.StartTls("imap.example.test", {})); },
         "Failed NotOffered", "", "", false},
        {"StartTlsRefusedEndsTheSession",
         "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] hi\r\n",
         {Srv::Expect("a1 STARTTLS\r\n"), Srv::Send("a1 NO not today\r\n"), Srv::ExpectClosed()},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.StartTls("imap.example.test", {})); },
         "NO not today", "a1 STARTTLS\r\n", "", false},
        {"BytesAfterStartTlsOkAreAnInjection",
         "* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n",
         {Srv::Expect("a1 STARTTLS\r\n"),
          Srv::Send("a1 OK Begin TLS now\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n"),
          Srv::ExpectClosed()},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.StartTls("imap.example.test", {})); },
         "Failed Injection", "a1 STARTTLS\r\n", "", false},
        {"HalfALineAfterStartTlsOkIsAnInjectionToo",
         "* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n",
         {Srv::Expect("a1 STARTTLS\r\n"), Srv::Send("a1 OK Begin TLS now\r\n* O"), Srv::ExpectClosed()},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.StartTls("imap.example.test", {})); },
         "Failed Injection", "a1 STARTTLS\r\n", "", false},
        {"ByeInTheMiddleOfAFetch",
         "* OK hi\r\n",
         {Srv::Expect(kViewCommand12),
          Srv::Send(ImapSessionFetch(1, 1, kImapSessionHeader, kImapSessionText) + "* BYE shutting down\r\n"),
          Srv::ExpectClosed()},
         ImapSessionFetchViews({1, 2}), "Failed Bye", kViewCommand12,
         "[1 56 " + kImapSessionHeader + "|" + kImapSessionText + "]", false},
        {"LiteralsSplitAtEveryByte",
         "* OK hi\r\n",
         {Srv::Expect(kViewCommand12), Srv::Send(both + "a1 OK done\r\n")},
         ImapSessionFetchViews({2, 1}), "OK done", kViewCommand12, bothViews, true, 1},
        {"ViewsKeepOnlyWhatWasAskedOnce",
         "* OK hi\r\n",
         {Srv::Expect(kViewCommand12),
          Srv::Send("* 1 FETCH (UID 1 FLAGS ())\r\n" + ImapSessionFetch(3, 3, "X: 3\r\n\r\n", "") + both +
                    ImapSessionFetch(1, 1, "X: again\r\n\r\n", "") + "a1 OK done\r\n")},
         ImapSessionFetchViews({1, 2}), "OK done", kViewCommand12, bothViews},
        {"AHundredMegabyteLiteralIsRefusedOnItsCount",
         "* OK hi\r\n",
         {Srv::Expect(kViewCommand12),
          Srv::Send("* 1 FETCH (UID 1 RFC822.SIZE 100000000 BODY[HEADER] {100000000}\r\nFrom: x\r\n"),
          Srv::ExpectClosed()},
         ImapSessionFetchViews({1, 2}), "Failed Unreadable", kViewCommand12, "", false},
        {"ASilentServerTimesOut",
         "* OK hi\r\n",
         {Srv::Expect(kViewCommand12), Srv::Silent()},
         ImapSessionFetchViews({1, 2}), "Failed TimedOut", kViewCommand12, "", false},
        {"AnAnswerToATagNeverSentEndsTheSession",
         "* OK hi\r\n",
         {Srv::Expect("a1 CAPABILITY\r\n"), Srv::Send("a7 OK what\r\n"), Srv::ExpectClosed()},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.Capability()); },
         "Failed Unreadable", "a1 CAPABILITY\r\n", "", false},
        {"LoginQuotesAndWaitsForTheServerBeforeALiteral",
         "* OK [CAPABILITY IMAP4rev1] hi\r\n",
         {Srv::Expect("a1 LOGIN \"a\\\"b\\\\c\" {5}\r\n"), Srv::Send("+ go on\r\n"),
          Srv::Expect("p\xc3\xa4ss\r\n"), Srv::Send("a1 OK [CAPABILITY IMAP4rev1 MOVE] in\r\n")},
         [](CImapSession& s, std::string&) {
             // The quote and backslash in the user name go escaped inside quotes. The non-ASCII
             // password goes as a 5-byte literal, sent only after the server's "+ go on". The
             // CAPABILITY code in the tagged OK replaces the capabilities, so MOVE is known
             // without a second command.
             const std::string outcome = ImapSessionOutcome(s.LogIn("a\"b\\c", "p\xc3\xa4ss"));
             return outcome + (s.HasCapability("MOVE") ? " +MOVE" : "");
         },
         "OK in +MOVE", "a1 LOGIN \"a\\\"b\\\\c\" {5}\r\np\xc3\xa4ss\r\n"},
        {"LoginSendsALiteralAtOnceWithLiteralPlusAndAsksCapabilitiesAfter",
         "* OK [CAPABILITY IMAP4rev1 LITERAL+] hi\r\n",
         {Srv::Expect("a1 LOGIN \"me\" {2+}\r\n\r\n\r\n"), Srv::Send("a1 OK in\r\n"),
          Srv::Expect("a2 CAPABILITY\r\n"), Srv::Send("* CAPABILITY IMAP4rev1 UIDPLUS\r\na2 OK\r\n")},
         [](CImapSession& s, std::string&) {
             // A password holding CR LF cannot be quoted, so it goes as a literal. LITERAL+ lets
             // the literal follow in the same write without waiting. Because the tagged OK carries
             // no CAPABILITY code, the client asks with a2 itself.
             const std::string outcome = ImapSessionOutcome(s.LogIn("me", "\r\n"));
             return outcome + (s.HasCapability("UIDPLUS") ? " +UIDPLUS" : "");
         },
         "OK in +UIDPLUS", "a1 LOGIN \"me\" {2+}\r\n\r\n\r\na2 CAPABILITY\r\n"},
        {"PlainWithoutSaslIrWaitsForTheContinuation",
         "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n",
         {Srv::Expect("a1 AUTHENTICATE PLAIN\r\n"), Srv::Send("+ \r\n"), Srv::Expect("AG1lAHB3\r\n"),
          Srv::Send("a1 OK [CAPABILITY IMAP4rev1] in\r\n")},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.LogIn("me", "pw")); },
         "OK in", "a1 AUTHENTICATE PLAIN\r\nAG1lAHB3\r\n"},
        {"ARefusedTokenIsAcknowledgedAndItsErrorKept",
         "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] hi\r\n",
         {Srv::Expect("a1 AUTHENTICATE XOAUTH2 dXNlcj1tZQFhdXRoPUJlYXJlciB0AQE=\r\n"),
          Srv::Send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), Srv::Expect("\r\n"), Srv::Send("a1 NO refused\r\n")},
         [](CImapSession& s, std::string&) {
             // With SASL-IR the initial response rides on the AUTHENTICATE line. The server's "+"
             // challenge is answered with an empty line so the exchange can end. Challenge() then
             // holds the error the server sent, in the form the expected outcome spells out.
             const std::string outcome = ImapSessionOutcome(s.LogInWithToken("me", "t", "imap.example.test", 993));
             return outcome + " " + s.Challenge();
         },
         "NO refused {\"status\":\"401\"}", "a1 AUTHENTICATE XOAUTH2 dXNlcj1tZQFhdXRoPUJlYXJlciB0AQE=\r\n\r\n"},
        {"ExamineWithoutUidvalidityFails",
         "* OK hi\r\n",
         {Srv::Expect("a1 EXAMINE \"INBOX\"\r\n"), Srv::Send("* 3 EXISTS\r\na1 OK [READ-ONLY] done\r\n"),
          Srv::ExpectClosed()},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.Examine("INBOX")); },
         "Failed Unreadable", "a1 EXAMINE \"INBOX\"\r\n", "", false},
        {"ExamineCollectsTheFolderState",
         "* OK hi\r\n",
         {Srv::Expect("a1 EXAMINE \"Entw&APw-rfe\"\r\n"),
          Srv::Send("* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 77] v\r\n* OK [UIDNEXT 9] n\r\n"
                    "a1 OK [READ-ONLY] done\r\n")},
         [](CImapSession& s, std::string&) {
             // The name goes in modified UTF-7 on the wire. The state is read from the untagged
             // responses: EXISTS 3, UIDVALIDITY 77 and UIDNEXT 9, plus the READ-ONLY code of the
             // tagged OK. That gives "3/77/9 read-only"; RECENT is not reported.
             const SImapFolderState f = s.Examine("Entw\xc3\xbcrfe");
             return ImapSessionOutcome(f) + " " + std::to_string(f.exists) + "/" + std::to_string(f.uidValidity) +
                    "/" + std::to_string(f.uidNext) + (f.readOnly ? " read-only" : "");
         },
         "OK done 3/77/9 read-only", "a1 EXAMINE \"Entw&APw-rfe\"\r\n"},
        {"JunkFolderFromSpecialUse",
         "* OK [CAPABILITY IMAP4rev1 SPECIAL-USE] hi\r\n",
         {Srv::Expect("a1 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n"),
          Srv::Send("* LIST () \".\" INBOX\r\n* LIST (\\HasNoChildren \\Junk) \".\" \"&BBoEPgRABDcEOAQ9BDA-\"\r\n"
                    "a1 OK listed\r\n")},
         [](CImapSession& s, std::string&) {
             // With SPECIAL-USE offered, the LIST asks for RETURN (SPECIAL-USE). Junk() picks the
             // folder marked \Junk. Its name stays in wire form, and display holds the decoded
             // UTF-8 the expected outcome shows.
             const SImapFolderList l = s.ListSpecialUse();
             const SImapFolder* junk = l.Junk();
             return ImapSessionOutcome(l) + " " + (junk ? junk->name + "=" + junk->display : "none");
         },
         "OK listed &BBoEPgRABDcEOAQ9BDA-=\xd0\x9a\xd0\xbe\xd1\x80\xd0\xb7\xd0\xb8\xd0\xbd\xd0\xb0",
         "a1 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n"},
        {"AnAnswerPastItsBudgetIsCutOff",
         "* OK hi\r\n",
         {Srv::Expect("a1 CAPABILITY\r\n"), Srv::Send(ImapSessionManyUntagged(50) + "a1 OK\r\n"),
          Srv::ExpectClosed()},
         [](CImapSession& s, std::string&) {
             // 50 lines of 18 bytes come to 900 bytes, past the 500 allowed. So the command fails
             // OutOfBounds and the connection ends, even though a well-formed tagged OK follows.
             s.SetCommandBudget(500);
             return ImapSessionOutcome(s.Capability());
         },
         "Failed OutOfBounds", "a1 CAPABILITY\r\n", "", false, 7},
        {"AResponseTricklingInIsCutOff",
         "* OK hi\r\n",
         {Srv::Expect(kViewCommand12), Srv::Send("* 1 FETCH (UID 1 RFC822.SIZE 40 BODY[HEADER] {40}\r\n"),
          Srv::Trickle("From: a@example.org\r\nSubject: slow\r\n\r\n", 200)},
         [](CImapSession& s, std::string& views) {
             // Bytes keep arriving, but the header literal trickles in too slowly for the rate
             // bound. The fetch is cut off as OutOfBounds rather than waiting out each short
             // silence.
             s.SetRateBound(1000ms, 20);
             return ImapSessionFetchViews({1, 2})(s, views);
         },
         "Failed OutOfBounds", kViewCommand12, "", false},
        {"AServerThinkingBetweenResponsesIsOnlyTimedBySilence",
         "* OK hi\r\n",
         {Srv::Expect(kViewCommand12),
          Srv::Send(ImapSessionFetch(1, 1, kImapSessionHeader, kImapSessionText)), Srv::Wait(30000),
          Srv::Send(ImapSessionFetch(2, 2, kImapSessionHeader, kImapSessionText)), Srv::Wait(30000),
          Srv::Send("a1 OK done\r\n")},
         [](CImapSession& s, std::string& views) {
             // Same rate bound, but every response arrives whole, and the pauses fall between
             // responses. The pauses are 30 seconds each, taking Wait in milliseconds as the
             // silence test's comment does, and shorter than the minute of silence allowed. So the
             // fetch completes.
             s.SetRateBound(1000ms, 20);
             return ImapSessionFetchViews({1, 2})(s, views);
         },
         "OK done", kViewCommand12,
         "[1 56 " + kImapSessionHeader + "|" + kImapSessionText + "][2 56 " + kImapSessionHeader + "|" +
             kImapSessionText + "]"},
        {"LogoutTakesAByeAndAClose",
         "* OK hi\r\n",
         {Srv::Expect("a1 LOGOUT\r\n"), Srv::Send("* BYE see you\r\n"), Srv::Close()},
         [](CImapSession& s, std::string&) { return ImapSessionOutcome(s.Logout()); },
         "OK see you", "a1 LOGOUT\r\n", "", false},
        {"PreauthNeedsNoLogIn",
         "* PREAUTH [CAPABILITY IMAP4rev1 MOVE] welcome back\r\n",
         {Srv::Expect("a1 CAPABILITY\r\n"), Srv::Send("+ more please\r\n"), Srv::ExpectClosed()},
         [](CImapSession& s, std::string&) {
             // PREAUTH and the CAPABILITY code in the greeting are both taken before any command
             // is sent.
             std::string outcome = s.PreAuthenticated() && s.HasCapability("MOVE") ? "preauth; " : "; ";
             // A continuation for a command that was whole is out of turn.
             return outcome + ImapSessionOutcome(s.Capability());
         },
         "preauth; Failed Unreadable", "a1 CAPABILITY\r\n", "", false},
        {"WithoutSpecialUseAPlainListsAttributesStillCount",
         "* OK [CAPABILITY IMAP4rev1] hi\r\n",
         {Srv::Expect("a1 LIST \"\" \"*\"\r\n"),
          Srv::Send("* LIST (\\HasNoChildren) \"/\" Junk-ish\r\n* LIST (\\Junk) \"/\" {4}\r\nSpam\r\na1 OK\r\n"),
          Srv::Expect("a2 LIST \"\" \"*\"\r\n"), Srv::Send("* LIST () \"/\" INBOX\r\na2 OK none\r\n")},
         [](CImapSession& s, std::string&) {
             // The first listing has no SPECIAL-USE return option, yet the \Junk attribute still
             // marks the folder. Its name arrives as a 4-byte literal. "Junk-ish" has no \Junk and
             // does not count.
             const SImapFolderList first = s.ListSpecialUse();
             // The second listing has no \Junk folder, and the first listing's answer is not
             // carried over, so Junk() is null.
             const SImapFolderList second = s.ListSpecialUse();
             return std::string(first.Junk() ? first.Junk()->name : "none") + "; " +
                    (second.Junk() ? second.Junk()->name : "none") + " " + ImapSessionOutcome(second);
         },
         "Spam; none OK none", "a1 LIST \"\" \"*\"\r\na2 LIST \"\" \"*\"\r\n"},
        {"AMoveNamesWhereEachMessageWentFromItsUntaggedCopyuid",
         "* OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] hi\r\n",
         {Srv::Expect("a1 UID MOVE 4,9:10 \"Junk\"\r\n"),
          Srv::Send("* OK [COPYUID 77 4,9:10 30:32] moved\r\n* 1 EXPUNGE\r\n* 2 EXPUNGE\r\n* 2 EXPUNGE\r\n"
                    "a1 OK done\r\n")},
         [](CImapSession& s, std::string&) {
             // The COPYUID code in the untagged OK maps the source set 4,9:10 onto 30:32 position
             // by position: 4→30, 9→31, 10→32. UID 5 was never moved, so TargetOf gives 0. The
             // EXPUNGE lines are absorbed without changing the outcome.
             SImapCopyUids copied;
             const std::string outcome = ImapSessionOutcome(s.MoveMessages({4, 9, 10}, "Junk", &copied));
             return outcome + " " + std::to_string(copied.uidValidity) + ": " +
                    std::to_string(copied.TargetOf(4)) + " " + std::to_string(copied.TargetOf(9)) + " " +
                    std::to_string(copied.TargetOf(10)) + " " + std::to_string(copied.TargetOf(5));
         },
         "OK done 77: 30 31 32 0", "a1 UID MOVE 4,9:10 \"Junk\"\r\n"},
        {"ACopyNamesThemInItsTaggedOk",
         "* OK [CAPABILITY IMAP4rev1 UIDPLUS] hi\r\n",
         {Srv::Expect("a1 UID COPY 3 \"Junk\"\r\n"), Srv::Send("a1 OK [COPYUID 5 3 8] copied\r\n"),
          Srv::Expect("a2 UID STORE 3 +FLAGS.SILENT (\\Deleted)\r\n"), Srv::Send("a2 OK\r\n"),
          Srv::Expect("a3 UID EXPUNGE 3\r\n"), Srv::Send("a3 OK\r\n")},
         [](CImapSession& s, std::string&) {
             // Here COPYUID comes in the COPY step's tagged OK, giving 3→8 under UIDVALIDITY 5.
             // The last step's OK has no text, so the outcome is "OK" followed by two spaces
             // before "5:8".
             SImapCopyUids copied;
             const std::string outcome = ImapSessionOutcome(s.MoveMessages({3}, "Junk", &copied));
             return outcome + " " + std::to_string(copied.uidValidity) + ":" + std::to_string(copied.TargetOf(3));
         },
         "OK  5:8",
         "a1 UID COPY 3 \"Junk\"\r\na2 UID STORE 3 +FLAGS.SILENT (\\Deleted)\r\na3 UID EXPUNGE 3\r\n"},
        {"StatesTakeOnlyTheUidsAskedForAndNotAFlagUpdate",
         "* OK hi\r\n",
         {Srv::Expect("a1 UID FETCH 4,9 (UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n"),
          Srv::Send("* 1 FETCH (UID 4 FLAGS (\\Deleted \\Seen) BODY[HEADER.FIELDS (MESSAGE-ID)] {19}\r\n"
                    "Message-ID: <a@b>\r\n)\r\n"
                    "* 2 FETCH (UID 5 FLAGS () BODY[HEADER.FIELDS (MESSAGE-ID)] {2}\r\n\r\n)\r\n"
                    "* 3 FETCH (UID 9 FLAGS (\\Deleted))\r\na1 OK done\r\n")},
         [](CImapSession& s, std::string&) {
             // The UIDs go sorted as "4,9". UID 5 was not asked for and is dropped. UID 9's answer
             // carries only FLAGS, a flag update without the asked header item, so it yields no
             // state. Has("\\deleted") matches the server's "\Deleted".
             const SImapStates states = s.FetchStates({9, 4}, "HEADER.FIELDS (MESSAGE-ID)");
             std::string out = ImapSessionOutcome(states);
             for (const SImapMessageState& m : states.messages)
                 out += " [" + std::to_string(m.uid) + (m.Has("\\deleted") ? " deleted " : " ") + m.header + "]";
             return out;
         },
         "OK done [4 deleted Message-ID: <a@b>\r\n]",
         "a1 UID FETCH 4,9 (UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n"},
        {"AGreetingByeEndsWithTheServersWords",
         "* BYE too many connections\r\n",
         {},
         nullptr, "Failed Bye", "", "", false},
    };
}

// Lets GoogleTest print a case by its name alone, instead of a byte dump of the script and the
// std::function.
void PrintTo(const SImapSessionCase& c, std::ostream* os) { *os << c.name; }

class ImapSessionScripted : public ::testing::TestWithParam<SImapSessionCase> {};

// Runs one table entry: greeting, then the case's script; the act, or a greeting-only check; then
// close and compare what the server read.
TEST_P(ImapSessionScripted, Conversation) {
    const SImapSessionCase& c = GetParam();
    // The greeting always goes first, so each case's script starts with the first command the
    // client sends.
    Srv::Script script{Srv::Send(c.greeting)};
    script.insert(script.end(), c.script.begin(), c.script.end());
    auto server = CScriptedServer::Make(script);
    // Set before the session is given its transport, so every read, the greeting's included, is
    // cut into these pieces.
    server->readPiece = c.readPiece;
    CImapSession session;
    session.SetTransport(server->NewTransport());
    ASSERT_TRUE(session.Connect("imap.example.test", 143));
    const SImapResult greeting = session.Greeting();
    std::string views, outcome;
    // Only the greeting-BYE entry has no act. There the greeting must fail with the server's words
    // as its text.
    if (c.act) {
        ASSERT_TRUE(greeting.Ok()) << greeting.text;
        outcome = c.act(session, views);
    } else {
        outcome = ImapSessionOutcome(greeting);
        EXPECT_EQ(greeting.text, "too many connections");
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(views, c.views);
    EXPECT_EQ(session.IsOpen(), c.openAfter);
    // Closing the client first lets the server's script reach its end, including any ExpectClosed,
    // before Finish. Received then holds everything the client wrote.
    session.Close();
    server->Finish();
    EXPECT_EQ(server->Received(), c.sent);
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(server->Errors().empty()) << server->Errors().front();
}

// Names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(Table, ImapSessionScripted, ::testing::ValuesIn(ImapSessionCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that sends a whole keep-alive line now and then, and never the
// answer, holds a command no longer than a silent one: only what serves the
// command starts its silence clock again. The answer's own data arriving at
// the same pace does (AServerThinkingBetweenResponsesIsOnlyTimedBySilence).
TEST(ImapSessionSilence, KeepAliveLinesDoNotHoldACommand) {
    // The client is asked for one UID STORE. The server then alternates plain and ALERT keep-alive
    // lines, 20 pauses of 20 seconds each (400 s in all), before the tagged answer.
    Srv::Script script{Srv::Send("* OK hi\r\n"), Srv::Expect("a1 UID STORE 4 +FLAGS.SILENT (\\Deleted)\r\n")};
    for (int i = 0; i < 20; ++i) {
        script.push_back(Srv::Wait(20000));
        script.push_back(Srv::Send(i % 2 ? "* OK [ALERT] still working\r\n" : "* OK still working\r\n"));
    }
    script.push_back(Srv::Send("a1 OK done at last\r\n"));
    auto server = CScriptedServer::Make(script);
    CImapSession session;
    session.SetTransport(server->NewTransport());
    ASSERT_TRUE(session.Connect("imap.example.test", 143));
    ASSERT_TRUE(session.Greeting().Ok());
    // Taken after the greeting, so only the time spent on the command is measured.
    const auto before = server->Elapsed();
    // Keep-alives do not restart the silence clock, so the command times out although the server
    // is never silent for a full kTimeout.
    EXPECT_EQ(ImapSessionOutcome(session.UidStore({4}, "+FLAGS.SILENT (\\Deleted)")), "Failed TimedOut");
    // Given up a minute after the command went, not 400 seconds later.
    EXPECT_GE(server->Elapsed() - before, CImapSession::kTimeout);
    // Five seconds of slack above kTimeout. Giving up anywhere near the 400 s total would fail
    // here.
    EXPECT_LT(server->Elapsed() - before, CImapSession::kTimeout + std::chrono::seconds(5));
    EXPECT_FALSE(session.IsOpen());
    EXPECT_TRUE(server->Errors().empty()) << server->Errors().front();
}

// Every view command goes at once, ahead of the answers: the round trip is
// paid once, whatever the number of chunks.
TEST(ImapSessionViews, EveryChunkGoesAtOnce) {
    std::vector<std::uint32_t> uids;
    // 4 × kChunkUids UIDs make exactly four chunks.
    for (std::uint32_t u = 1; u <= 4 * CImapSession::kChunkUids; ++u) uids.push_back(u);
    // Builds the expected line for tag an with a 100-byte text cap, matching the 100 passed to
    // FetchViews below.
    auto command = [](int n, const std::string& set) {
        return "a" + std::to_string(n) + " UID FETCH " + set +
               " (UID RFC822.SIZE BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0.100>)\r\n";
    };
    // The expected ranges 1:500 … 1501:2000 are written for chunks of 500, so a different chunk
    // size fails at compile time rather than as a confusing mismatch.
    static_assert(CImapSession::kChunkUids == 500);
    // One Expect holds all four commands, and nothing is answered before all four have arrived, so
    // the client must send them ahead of any answer. Only UIDs 7 and 1600 return data; a3 and a4
    // are answered with a bare OK.
    auto server = CScriptedServer::Make(Srv::Script{
        Srv::Send("* OK hi\r\n"),
        Srv::Expect(command(1, "1:500") + command(2, "501:1000") + command(3, "1001:1500") +
                    command(4, "1501:2000")),
        Srv::Send(ImapSessionFetch(1, 7, "A: 1\r\n\r\n", "x") + "a1 OK\r\n" +
                  ImapSessionFetch(2, 1600, "A: 2\r\n\r\n", "y") + "a2 OK\r\na3 OK\r\na4 OK\r\n")});
    CImapSession session;
    session.SetTransport(server->NewTransport());
    ASSERT_TRUE(session.Connect("imap.example.test", 143));
    ASSERT_TRUE(session.Greeting().Ok());
    std::vector<std::uint32_t> seen;
    std::vector<std::size_t> progress;
    const SImapResult r = session.FetchViews(
        uids, 100,
        [&](SImapMessageView& v) {
            seen.push_back(v.uid);
            return true;
        },
        [&](std::size_t done, std::size_t total) {
            EXPECT_EQ(total, uids.size());
            progress.push_back(done);
        });
    // The last tagged OK carries no text, hence the trailing space.
    EXPECT_EQ(ImapSessionOutcome(r), "OK ");
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{7, 1600}));
    EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2}));
    server->Finish();
    EXPECT_TRUE(server->Errors().empty()) << server->Errors().front();
}

// Command lines that would not fit the socket buffers (UIDs far apart make
// long sets) go as answers make room: those within kCommandBytesAhead at
// once, the next when the first is answered. A caller that has enough (its
// callback says false) gets no further command sent; the answers on the way
// are still read to their ends, and the connection stays in step.
TEST(ImapSessionViews, LongCommandsWaitForRoomAndACallbackSayingEnoughSendsNoMore) {
    std::vector<std::uint32_t> uids;
    // UIDs 1000002, 1000004, … leave no runs to compress. So each 500-UID set lists every number,
    // 7 digits plus a comma, about 4000 bytes per line, over 40 chunks.
    for (std::uint32_t u = 1; u <= 40 * CImapSession::kChunkUids; ++u) uids.push_back(1000000 + 2 * u);
    const std::string items = " (UID RFC822.SIZE BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0.100>)";
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < uids.size(); k += CImapSession::kChunkUids) {
        const std::vector<std::uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(k),
                                               uids.begin() + static_cast<std::ptrdiff_t>(k + CImapSession::kChunkUids));
        lines.push_back("UID FETCH " + CImapSession::UidSetText(chunk) + items);
    }
    std::string first;
    std::size_t ahead = 0, sent = 0;
    // Mirrors the client's rule: the first line always goes (ahead is 0), and each further line
    // only while the total stays within kCommandBytesAhead.
    while (sent < lines.size() && (ahead == 0 || ahead + lines[sent].size() <= CImapSession::kCommandBytesAhead)) {
        const std::string line = "a" + std::to_string(sent + 1) + " " + lines[sent] + "\r\n";
        first += line;
        ahead += line.size();
        ++sent;
    }
    // At least two lines must go at once, and more than one must remain, or the test would not
    // show a line waiting for room.
    ASSERT_GE(sent, 2u);
    ASSERT_LT(sent + 1, lines.size());
    // The one line the client may add once a1's answer frees room.
    const std::string next = "a" + std::to_string(sent + 1) + " " + lines[sent] + "\r\n";
    std::string rest;
    // Bare OKs for a2 through the tag of next: every command already sent must still be answered
    // and read.
    for (std::size_t k = 2; k <= sent + 1; ++k) rest += "a" + std::to_string(k) + " OK\r\n";
    // The next tag after all the views, proving tags stay in step after the caller stopped.
    const std::string after = "a" + std::to_string(sent + 2) + " CAPABILITY\r\n";
    // Answering a1 must release exactly next. After the second view the callback says stop, so
    // nothing more is expected until the CAPABILITY.
    auto server = CScriptedServer::Make(Srv::Script{
        Srv::Send("* OK hi\r\n"), Srv::Expect(first),
        Srv::Send(ImapSessionFetch(1, static_cast<int>(uids[0]), "A: 1\r\n\r\n", "x") + "a1 OK\r\n"),
        Srv::Expect(next),
        Srv::Send(ImapSessionFetch(2, static_cast<int>(uids[1]), "A: 2\r\n\r\n", "y") + rest),
        Srv::Expect(after), Srv::Send("a" + std::to_string(sent + 2) + " OK\r\n")});
    CImapSession session;
    session.SetTransport(server->NewTransport());
    ASSERT_TRUE(session.Connect("imap.example.test", 143));
    ASSERT_TRUE(session.Greeting().Ok());
    std::vector<std::uint32_t> seen;
    std::size_t lastDone = 0;
    const SImapResult r = session.FetchViews(
        uids, 100,
        [&](SImapMessageView& v) {
            seen.push_back(v.uid);
            // True after the first view, false after the second, so the caller has enough at two.
            return seen.size() < 2;
        },
        [&](std::size_t done, std::size_t) { lastDone = done; });
    EXPECT_EQ(ImapSessionOutcome(r), "OK ");
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{uids[0], uids[1]}));
    EXPECT_EQ(lastDone, 2u);
    // Succeeds only if every outstanding tagged OK was consumed and the tag counter moved on to
    // the expected number.
    EXPECT_EQ(ImapSessionOutcome(session.Capability()), "OK ");
    session.Close();
    server->Finish();
    // Nothing beyond the lines ahead, the one released line and the CAPABILITY was written.
    EXPECT_EQ(server->Received(), first + next + after);
    EXPECT_TRUE(server->Errors().empty()) << server->Errors().front();
}

// Stop ends a wait and the connection (nothing after it could be matched
// to its command), and is not looked at while the session is unstoppable.
TEST(ImapSessionViews, StopEndsTheWaitUnlessUnstoppable) {
    for (const bool stoppable : {true, false}) {
        // The server waits half a second before answering. Stoppable, it instead expects the
        // client to close. Unstoppable, it answers.
        Srv::Script script{Srv::Send("* OK hi\r\n"), Srv::Expect("a1 CAPABILITY\r\n"), Srv::Wait(500)};
        script.push_back(stoppable ? Srv::ExpectClosed() : Srv::Send("a1 OK listed\r\n"));
        auto server = CScriptedServer::Make(script);
        CImapSession session;
        session.SetTransport(server->NewTransport());
        int asked = 0;
        // Always asks to stop, and counts how often it was consulted.
        session.SetStopTest([&] { return ++asked > 0; });
        session.SetStoppable(stoppable);
        ASSERT_TRUE(session.Connect("imap.example.test", 143));
        ASSERT_TRUE(session.Greeting().Ok());
        EXPECT_EQ(ImapSessionOutcome(session.Capability()), stoppable ? "Failed Stopped" : "OK listed");
        EXPECT_EQ(session.IsOpen(), !stoppable);
        // An unstoppable session must never even call the stop test.
        EXPECT_EQ(asked > 0, stoppable);
        session.Close();
        server->Finish();
        EXPECT_TRUE(server->Errors().empty()) << server->Errors().front();
    }
}

// UidSetText sorts, drops duplicates and joins consecutive UIDs into a:b runs. The empty set gives
// "", and a run ending at the largest 32-bit UID is still written as one range.
TEST(ImapSessionNames, UidSetsAreCompact) {
    struct SCase {
        std::vector<std::uint32_t> uids;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{5}, "5"},
        {{1, 2, 3, 4, 5, 7, 9, 10, 11, 12}, "1:5,7,9:12"},
        {{12, 9, 10, 11, 7, 7, 5, 4, 3, 2, 1}, "1:5,7,9:12"},
        {{4294967294u, 4294967295u, 1}, "1,4294967294:4294967295"},
    };
    for (const SCase& c : cases) EXPECT_EQ(CImapSession::UidSetText(c.uids), c.text);
}

TEST(ImapSessionNames, FolderNamesInModifiedUtf7) {
    struct SCase {
        const char* utf8;
        const char* sent;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"Spam & Ham", "Spam &- Ham"},
        {"\xf0\x9f\x98\x80", "&2D3eAA-"},
        {"\xd0\x9a\xd0\xbe\xd1\x80\xd0\xb7\xd0\xb8\xd0\xbd\xd0\xb0", "&BBoEPgRABDcEOAQ9BDA-"},
        {"a\tb", "a&AAk-b"},
    };
    // Each pair must hold both ways: encoding gives the wire form, and decoding that form succeeds
    // and returns the same UTF-8 bytes. "&" on its own encodes as "&-".
    for (const SCase& c : cases) {
        EXPECT_EQ(CImapSession::EncodeFolderName(c.utf8), c.sent) << c.utf8;
        std::string back;
        EXPECT_TRUE(CImapSession::DecodeFolderName(c.sent, back)) << c.sent;
        EXPECT_EQ(back, c.utf8) << c.sent;
    }
    // Names no server may send: unended shifts, shifted ASCII, lone halves
    // of a surrogate pair, bits left over, bytes beyond ASCII.
    for (const char* bad : {"&APw", "&AGE-", "&2D0-", "&3gA-", "&APx-", "&A-", "caf\xc3\xa9", "a&-&ZeVnLIqe"}) {
        std::string out;
        EXPECT_FALSE(CImapSession::DecodeFolderName(bad, out)) << bad;
    }
}

// The stored text is what POP3's TOP would have given: header, then the
// body's first lines, with the size line of a server that names it.
TEST(ImapSessionStoredText, CutAsTopCutsIt) {
    // 21 + 12 + 2 = 35 bytes.
    const std::string header = "From: a@example.org\r\nSubject: s\r\n\r\n";
    struct SCase {
        const char* name;
        std::string text;
        std::uint64_t size;
        int lines;
        std::size_t cap;
        std::string body;   // what follows the header
    } cases[] = {
        {"no lines", "one\r\ntwo\r\n", 0, 0, 65536, ""},
        {"two of three", "one\r\ntwo\r\nthree\r\n", 0, 2, 65536, "one\r\ntwo\r\n"},
        {"more than there are", "one\r\ntwo\r\n", 0, 10, 65536, "one\r\ntwo\r\n"},
        {"a whole body's last line gets its line end", "one\r\ntwo", 0, 10, 65536, "one\r\ntwo\r\n"},
        {"a line cut by the byte cap stays cut", "one\r\ntw", 100, 10, 65536, "one\r\ntw"},
        {"the cap", "one\r\ntwo\r\n", 0, 10, 20, ""},
        {"an empty body", "", 0, 10, 65536, ""},
    };
    // The expected text is the POP3-style status line with the view's size, the header and the
    // case's body, cut to the cap. In "the cap", size 35 + 10 = 45 gives the 15-byte line "+OK 45
    // octets\r\n", so a cap of 20 keeps it and the header's first 5 bytes.
    for (SCase& c : cases) {
        SImapMessageView v;
        v.header = header;
        v.text = c.text;
        // A size of zero means the text is the whole body. A size past header plus text, 100 here,
        // marks a text cut by the view's byte cap. So its unfinished last line is not given a line
        // end, while a whole body's last line is.
        v.size = c.size ? c.size : header.size() + c.text.size();
        std::string expected = "+OK " + std::to_string(v.size) + " octets\r\n" + header + c.body;
        if (expected.size() > c.cap) expected.resize(c.cap);
        EXPECT_EQ(ImapStoredText(v, c.lines, c.cap), expected) << c.name;
    }
}

}  // namespace

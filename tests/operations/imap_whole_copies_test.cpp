// Whole copies over IMAP against a scripted server: what is asked (which
// UIDs, in which commands, a large message in ranges), what the caller is
// handed (the bytes as sent, in pieces, once per message), and how refusals
// and broken answers end. Only an account that deletes fetches anything.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "mailbox/imap_mailbox.h"
#include "operations/mail_commands.h"
#include "operations/row_port.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

namespace {

using WholeSrv = CFakePopServer;

// The mailbox's own range size, so the expected partial FETCHes follow it: a message listed at
// kWholeTestRange + 1000 bytes is asked for as <0.kWholeTestRange>, then
// <kWholeTestRange.kWholeTestRange>, and the second answer brings only the 1000 bytes that are
// left.
constexpr std::size_t kWholeTestRange = CImapMailbox::kWholeRange;

// A message of `n` bytes with CR LF line ends and bytes a text cleaner would
// touch (a lone LF, a lone CR, a NUL, 8-bit), so that "as sent" is checked.
std::string WholeTestText(std::size_t n, char fill) {
    // The head is 37 bytes: 18 of header and blank line, 14 with the lone LF and lone CR, the NUL,
    // then four more.
    std::string head = "Subject: whole\r\n\r\nline\nlone\rcr\r\n";
    head.push_back('\0');
    head += "\xC3\xA9\r\n";
    // If `n` is below 37, only a prefix is kept. For n=10 that is "Subject: w"; for n=30 it stops
    // after "cr", so the 30-byte text still holds the lone LF and lone CR but not the NUL.
    std::string text = head.substr(0, std::min(n, head.size()));
    while (text.size() < n) text.push_back(text.size() % 80 == 78 ? '\r' : text.size() % 80 == 79 ? '\n' : fill);
    return text;
}

// An IMAP literal: the count is of bytes, so the NUL, the lone CR and the 8-bit bytes all count.
// The 10-byte text gets "{10}\r\n" before it.
std::string WholeTestLiteral(const std::string& text) {
    return "{" + std::to_string(text.size()) + "}\r\n" + text;
}

// One row of the table. The message numbers 1, 2 and 3 map to UIDs 4, 5 and 9 through the listing
// that WholeTestLogIn builds from `sizes`.
struct SWholeCopyCase {
    const char* name;
    std::vector<std::uint64_t> sizes;   // listed sizes of UIDs 4, 5, 9 (messages 1, 2, 3)
    std::vector<long> numbers;          // asked for
    WholeSrv::Script script;            // after the listing (tags from a5 on)
    EMailboxEnd end;
    std::map<long, std::string> whole;  // messages handed on whole, with their text
    std::map<long, std::string> notWhole;   // refused: a part of the reason
    // Compared with all the bytes received after the listing, so a command asked twice, or in
    // another form, fails the row.
    std::string sent;                   // every byte sent after the listing
};

const std::string kWholeA = WholeTestText(10, 'a');
const std::string kWholeC = WholeTestText(30, 'c');
// Exactly one range long, and with kWholeBigRest it adds up to the listed size of message 2 in the
// ranged rows.
const std::string kWholeBigFirst = WholeTestText(kWholeTestRange, 'b');
const std::string kWholeBigRest = WholeTestText(1000, 'r');

std::vector<SWholeCopyCase> WholeCopyCases() {
    // The asked numbers become UIDs in one set: 1 and 3 give "4,9", while 1 and 2 give the range
    // "4:5". Untagged answers for UIDs not asked, answers with only FLAGS, and a second BODY for a
    // UID already answered must hand nothing on. A refused command names each of its messages with
    // the server's words. A refused range or a cut literal ends the call as Failed, and nothing
    // more is asked.
    return {
        {"small messages in one command; a flag change and a UID not asked for are passed over",
         {10, 20, 30}, {1, 3},
         {WholeSrv::Expect("a5 UID FETCH 4,9 (UID BODY.PEEK[])\r\n"),
          WholeSrv::Send("* 3 FETCH (UID 9 FLAGS (\\Seen))\r\n* 2 FETCH (UID 5 BODY[] {3}\r\nxyz)\r\n"
                         "* 3 FETCH (UID 9 BODY[] " + WholeTestLiteral(kWholeC) + ")\r\n"
                         "* 1 FETCH (UID 4 BODY[] " + WholeTestLiteral(kWholeA) + ")\r\n"
                         "* 1 FETCH (UID 4 BODY[] {3}\r\nxyz)\r\na5 OK done\r\n")},
         EMailboxEnd::Done, {{1, kWholeA}, {3, kWholeC}}, {},
         "a5 UID FETCH 4,9 (UID BODY.PEEK[])\r\n"},
        {"a message the server sends nothing of (gone meanwhile) is not whole", {10, 20, 30}, {1, 3},
         {WholeSrv::Expect("a5 UID FETCH 4,9 (UID BODY.PEEK[])\r\n"),
          WholeSrv::Send("* 1 FETCH (UID 4 BODY[] " + WholeTestLiteral(kWholeA) + ")\r\na5 OK done\r\n")},
         EMailboxEnd::Done, {{1, kWholeA}}, {{3, "sent no text"}},
         "a5 UID FETCH 4,9 (UID BODY.PEEK[])\r\n"},
        {"a refused command: each of its messages is not whole, with the server's words",
         {10, 20, 30}, {1, 2},
         {WholeSrv::Expect("a5 UID FETCH 4:5 (UID BODY.PEEK[])\r\n"),
          WholeSrv::Send("a5 NO [UNAVAILABLE] try later\r\n")},
         EMailboxEnd::Done, {}, {{1, "try later"}, {2, "try later"}},
         "a5 UID FETCH 4:5 (UID BODY.PEEK[])\r\n"},
        {"a message above the range is fetched in ranges, the others together",
         {10, kWholeTestRange + 1000, 30}, {1, 2, 3},
         {WholeSrv::Expect("a5 UID FETCH 4 (UID BODY.PEEK[])\r\n"),
          WholeSrv::Send("* 1 FETCH (UID 4 BODY[] " + WholeTestLiteral(kWholeA) + ")\r\na5 OK done\r\n"),
          WholeSrv::Expect("a6 UID FETCH 5 (UID BODY.PEEK[]<0." + std::to_string(kWholeTestRange) + ">)\r\n"),
          WholeSrv::Send("* 2 FETCH (UID 5 BODY[]<0> " + WholeTestLiteral(kWholeBigFirst) + ")\r\na6 OK\r\n"),
          WholeSrv::Expect("a7 UID FETCH 5 (UID BODY.PEEK[]<" + std::to_string(kWholeTestRange) + "." +
                           std::to_string(kWholeTestRange) + ">)\r\n"),
          WholeSrv::Send("* 2 FETCH (UID 5 BODY[]<" + std::to_string(kWholeTestRange) + "> " +
                         WholeTestLiteral(kWholeBigRest) + ")\r\na7 OK\r\n"),
          WholeSrv::Expect("a8 UID FETCH 9 (UID BODY.PEEK[])\r\n"),
          WholeSrv::Send("* 3 FETCH (UID 9 BODY[] " + WholeTestLiteral(kWholeC) + ")\r\na8 OK done\r\n")},
         EMailboxEnd::Done, {{1, kWholeA}, {2, kWholeBigFirst + kWholeBigRest}, {3, kWholeC}}, {},
         "a5 UID FETCH 4 (UID BODY.PEEK[])\r\na6 UID FETCH 5 (UID BODY.PEEK[]<0." +
             std::to_string(kWholeTestRange) + ">)\r\na7 UID FETCH 5 (UID BODY.PEEK[]<" +
             std::to_string(kWholeTestRange) + "." + std::to_string(kWholeTestRange) +
             ">)\r\na8 UID FETCH 9 (UID BODY.PEEK[])\r\n"},
        {"a range refused after the first: the call fails, nothing more is asked",
         {10, kWholeTestRange + 1000, 30}, {2, 3},
         {WholeSrv::Expect("a5 UID FETCH 5 (UID BODY.PEEK[]<0." + std::to_string(kWholeTestRange) + ">)\r\n"),
          WholeSrv::Send("* 2 FETCH (UID 5 BODY[]<0> " + WholeTestLiteral(kWholeBigFirst) + ")\r\na5 OK\r\n"),
          WholeSrv::Expect("a6 UID FETCH 5 (UID BODY.PEEK[]<" + std::to_string(kWholeTestRange) + "." +
                           std::to_string(kWholeTestRange) + ">)\r\n"),
          WholeSrv::Send("a6 NO gone\r\n"), WholeSrv::ExpectClosed()},
         EMailboxEnd::Failed, {}, {},
         "a5 UID FETCH 5 (UID BODY.PEEK[]<0." + std::to_string(kWholeTestRange) + ">)\r\na6 UID FETCH 5 (UID BODY.PEEK[]<" +
             std::to_string(kWholeTestRange) + "." + std::to_string(kWholeTestRange) + ">)\r\n"},
        {"the connection ends inside a literal: the call fails", {10, 20, 30}, {1, 3},
         {WholeSrv::Expect("a5 UID FETCH 4,9 (UID BODY.PEEK[])\r\n"),
          WholeSrv::Send("* 1 FETCH (UID 4 BODY[] " + WholeTestLiteral(kWholeA) + ")\r\n"
                         "* 3 FETCH (UID 9 BODY[] {30}\r\nonly part"),
          WholeSrv::Close()},
         EMailboxEnd::Failed, {{1, kWholeA}}, {}, "a5 UID FETCH 4,9 (UID BODY.PEEK[])\r\n"},
    };
}

// gtest prints a failing parameter with this, so only the row's name is shown rather than its
// bytes.
void PrintTo(const SWholeCopyCase& c, std::ostream* os) { *os << c.name; }

class ImapWholeCopies : public ::testing::TestWithParam<SWholeCopyCase> {};

// Log-in with UIDPLUS, a read-only EXAMINE and a listing of UIDs 4, 5 and 9 with the given sizes,
// which must have three entries. It uses tags a1 to a4, so each row's script starts at a5.
WholeSrv::Script WholeTestLogIn(const std::vector<std::uint64_t>& sizes) {
    return {
        WholeSrv::Send("* OK ready\r\n"),
        WholeSrv::Expect("a1 CAPABILITY\r\n"),
        WholeSrv::Send("* CAPABILITY IMAP4rev1\r\na1 OK done\r\n"),
        WholeSrv::Expect("a2 LOGIN \"me\" \"pw\"\r\n"),
        WholeSrv::Send("a2 OK [CAPABILITY IMAP4rev1 UIDPLUS] in\r\n"),
        WholeSrv::Expect("a3 EXAMINE \"INBOX\"\r\n"),
        WholeSrv::Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\na3 OK [READ-ONLY] done\r\n"),
        WholeSrv::Expect("a4 UID FETCH 1:* (UID RFC822.SIZE)\r\n"),
        WholeSrv::Send("* 1 FETCH (UID 4 RFC822.SIZE " + std::to_string(sizes[0]) + ")\r\n* 2 FETCH (UID 5 RFC822.SIZE " +
                       std::to_string(sizes[1]) + ")\r\n* 3 FETCH (UID 9 RFC822.SIZE " +
                       std::to_string(sizes[2]) + ")\r\na4 OK done\r\n"),
    };
}

}  // namespace

TEST_P(ImapWholeCopies, HandsOnEachMessageAsSentOrSaysWhyNot) {
    const SWholeCopyCase& c = GetParam();
    WholeSrv::Script script = WholeTestLogIn(c.sizes);
    script.insert(script.end(), c.script.begin(), c.script.end());
    auto server = CScriptedServer::Make(script);
    CMailApp m;
    m.Use(server);
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "pw");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
    // The Delete action is what lets CanFetchWhole answer true, as the action test below shows.
    m.app.Accounts().sheet.SetCellText(1, AccountCol::JunkAction, "Delete");
    CRowPort port(m.Mail(), 1);
    CImapMailbox box(port.Setup());
    ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1))) << m.Info(1);
    EXPECT_TRUE(box.CanFetchWhole());
    // Drops the log-in's bytes, so the comparison at the end sees only what FetchWhole sent.
    server->TakeReceived();

    // `open` gathers each message's pieces as they come. `whole` and `notWhole` hold the single
    // answer for each message.
    std::map<long, std::string> open, whole, notWhole;
    // The largest piece ever handed over. Even a range of kWholeTestRange bytes must arrive in
    // pieces no larger than kWholePiece.
    std::size_t largestPiece = 0;
    const EMailboxEnd end = box.FetchWhole(
        c.numbers,
        [&](long n, std::string_view piece) {
            largestPiece = std::max(largestPiece, piece.size());
            // Once a message is answered, no further piece of it may come, including from a
            // duplicate BODY the server sends later.
            EXPECT_FALSE(whole.count(n) || notWhole.count(n)) << "a piece after the end of " << n;
            open[n].append(piece);
        },
        [&](long n, bool isWhole, const std::string& line) {
            EXPECT_FALSE(whole.count(n) || notWhole.count(n)) << "answered twice: " << n;
            // The text handed on is what the pieces added up to when the answer came.
            if (isWhole) whole[n] = open[n];
            else notWhole[n] = line;
        });
    EXPECT_EQ(end, c.end);
    EXPECT_LE(largestPiece, CImapMailbox::kWholePiece);
    ASSERT_EQ(whole.size(), c.whole.size());
    // EXPECT_TRUE with == keeps gtest from printing texts that are up to a whole range long,
    // holding NULs and bare CRs; it names only the message.
    for (const auto& [n, text] : c.whole) EXPECT_TRUE(whole[n] == text) << "message " << n;
    ASSERT_EQ(notWhole.size(), c.notWhole.size());
    // A row gives only part of the reason, so each reason is matched as a substring of the line it
    // came in.
    for (const auto& [n, part] : c.notWhole)
        EXPECT_NE(notWhole[n].find(part), std::string::npos) << n << ": " << notWhole[n];
    // A failed call leaves the mailbox closed; a Done call leaves it open for Close.
    EXPECT_EQ(box.IsOpen(), c.end != EMailboxEnd::Failed);
    EXPECT_TRUE(server->TakeReceived() == c.sent);
    if (box.IsOpen()) box.Close();
    server->Finish();
    EXPECT_TRUE(server->Errors().empty()) << testing::PrintToString(server->Errors());
}

// gtest test names allow only letters, digits and underscores, so rows are named by their index,
// and PrintTo shows the full name.
INSTANTIATE_TEST_SUITE_P(Table, ImapWholeCopies, ::testing::ValuesIn(WholeCopyCases()),
                         [](const testing::TestParamInfo<SWholeCopyCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// Only an account that deletes fetches whole copies: what is moved to Junk
// stays on the server.
TEST(ImapWholeCopiesAction, OnlyADeletingAccountFetchesWhole) {
    // An empty action is also covered, with "Move to Junk": neither fetches whole copies.
    const struct {
        const char* action;
        bool fetches;
    } cases[] = {{"Delete", true}, {"Move to Junk", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // The script ends at the listing, since only CanFetchWhole after Open is checked here.
        auto server = CScriptedServer::Make(WholeTestLogIn({10, 20, 30}));
        CMailApp m;
        m.Use(server);
        m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "pw");
        m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
        m.app.Accounts().sheet.SetCellText(1, AccountCol::JunkAction, c.action);
        CRowPort port(m.Mail(), 1);
        CImapMailbox box(port.Setup());
        ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1))) << m.Info(1);
        EXPECT_EQ(box.CanFetchWhole(), c.fetches);
        box.Close();
    }
}

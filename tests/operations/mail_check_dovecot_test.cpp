// Checks against the private Dovecot that scripts/test starts: what the
// Header list holds afterwards is compared with what the server itself
// reports through the fixture's own POP3 client (ServerUids, ServerHeaders).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_app.h"
#include "support/dovecot.h"
#include "support/event_log.h"
#include "support/recording_transport.h"
#include "support/layers.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A message with the given sender and subject and `bodyLines` numbered body
// lines ("Body line 1" ...). LF line ends, as a Maildir file has them.
std::string Message(const std::string& from, const std::string& subject, int bodyLines = 3,
                    bool returnPath = true) {
    std::string m;
    if (returnPath) m += "Return-Path: <" + from + ">\n";
    m += "From: \"Sender Name\" <" + from + ">\n";
    m += "To: someone@example.org\n";
    m += "Subject: " + subject + "\n";
    m += "Date: Mon, 06 Jan 2003 10:11:12 +0100\n";
    m += "\n";
    for (int i = 1; i <= bodyLines; ++i) m += "Body line " + std::to_string(i) + "\n";
    return m;
}

// The first line a check stores for `text` from Dovecot, whose TOP reply
// carries no size: the size LIST gives, each line end counted as CR LF.
std::string SizeLine(const std::string& text) {
    std::size_t octets = text.size();
    for (char c : text) octets += c == '\n';
    return "+OK " + std::to_string(octets) + " octets\r\n";
}

}  // namespace

class MailCheckDovecotTest : public CDovecotFixture {
protected:
    void SetAccount(int row, const std::string& name, const SUser& user,
                    const std::string& check = "check") {
        m.SetAccount(row, name, HostPort(), user.name, user.password, check);
    }

    CMailApp m;
};

// Every message listed once, in server order, with its sender, subject and
// the server's own unique id; the stored text is the whole TOP reply.
TEST_F(MailCheckDovecotTest, ListsEveryMessageOfOneAccount) {
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"Alice@Example.COM", "Meeting AT Noon"},
        {"bob@example.net", "Cheap \xc3\x9c" "BER offer"},   // UTF-8 survives lowering
        {"carol@example.org", "no return path"},
        {"dave@example.org", ". a subject after a dot"},
    };
    std::vector<std::string> sizeLines;   // "+OK <LIST size> octets"
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string text = Message(sent[i].first, sent[i].second, 3, i != 2) +
                                 ".dotted body line\n";
        Deliver(user_.name, text);
        sizeLines.push_back(SizeLine(text));
    }
    const std::vector<std::string> uids = ServerUids(user_.name, user_.password);
    const std::vector<std::string> heads = ServerHeaders(user_.name, user_.password);
    ASSERT_EQ(uids.size(), sent.size());
    SetAccount(1, "Home", user_);
    const CEventLog& told = LogEvents(m.Mail());

    const SCheckResult result = m.Mail().CheckMarkedAccounts();
    EXPECT_TRUE(result.ok);

    EXPECT_TRUE(m.ui.boxes.empty());
    EXPECT_FALSE(m.SocketOpen());
    EXPECT_EQ(m.Check(1), "checked");
    // The server's count, the count listed, and the summary of the check.
    const std::vector<std::string> counts = told.Replies(EServerReply::Count);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].rfind("OK 4 ", 0), 0u) << counts[0];
    const std::vector<SMailProgress> listing = told.Of(EMailPhase::Listing);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].account, "Home");
    EXPECT_EQ(listing[0].total, 4);
    EXPECT_EQ(result.summary.end, ECheckEnd::Checked);
    EXPECT_EQ(result.summary.marked, 1);
    EXPECT_EQ(result.summary.listed, 4);
    EXPECT_EQ(result.summary.failures, 0);
    EXPECT_EQ(m.HeaderStatus(), CWindowWords::CheckTotalText(result.summary));
    ASSERT_EQ(m.Rows(), 4);
    for (int r = 1; r <= 4; ++r) {
        SCOPED_TRACE(r);
        const auto& [from, subject] = sent[static_cast<std::size_t>(r - 1)];
        EXPECT_EQ(m.Row(r, MessageCol::From), "sender name (" + Lower(from) + ")");
        EXPECT_EQ(m.Row(r, MessageCol::Subject), Lower(subject));
        EXPECT_EQ(m.Row(r, MessageCol::Uid), uids[static_cast<std::size_t>(r - 1)]);
        EXPECT_EQ(m.Row(r, MessageCol::For), "Home");
        EXPECT_EQ(m.Row(r, MessageCol::Date), "06 jan 2003");
        EXPECT_EQ(m.app.Headers().MessageNumberOfRow(r), r);
        // The reply line (Dovecot's bare "+OK" with the size LIST gave),
        // the header, the blank line, three body lines and the unstuffed
        // dotted line, as the server sent them; the cells above come from
        // the lowered form.
        EXPECT_EQ(m.Stored(r), sizeLines[static_cast<std::size_t>(r - 1)] +
                                   heads[static_cast<std::size_t>(r - 1)] +
                                   "Body line 1\r\nBody line 2\r\nBody line 3\r\n"
                                   ".dotted body line\r\n");
    }
    EXPECT_EQ(m.Row(3, MessageCol::ReturnPath), "");
}

// Two accounts: their messages follow each other, each row carries its own
// account's name (the user name where the Name cell is empty) and its own
// server's ids.
TEST_F(MailCheckDovecotTest, ListsTheMessagesOfTwoAccountsInTurn) {
    const SUser second = LeaseUser();
    for (int i = 1; i <= 3; ++i)
        Deliver(user_.name, Message("a" + std::to_string(i) + "@one.org", "first " + std::to_string(i)));
    for (int i = 1; i <= 2; ++i)
        Deliver(second.name, Message("b" + std::to_string(i) + "@two.org", "second " + std::to_string(i)));
    const auto uidsA = ServerUids(user_.name, user_.password);
    const auto uidsB = ServerUids(second.name, second.password);
    SetAccount(1, "One", user_);
    SetAccount(2, "", second);
    const CEventLog& told = LogEvents(m.Mail());

    const SCheckResult result = m.Mail().CheckMarkedAccounts();
    EXPECT_TRUE(result.ok);

    EXPECT_EQ(m.Check(1), "checked");
    EXPECT_EQ(m.Check(2), "checked");
    // The account status line is left with the last account's count.
    const std::vector<SMailProgress> listing = told.Of(EMailPhase::Listing);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[1].account, second.name);
    EXPECT_EQ(listing[1].total, 2);
    EXPECT_EQ(result.summary.marked, 2);
    EXPECT_EQ(result.summary.listed, 5);
    EXPECT_EQ(result.summary.failures, 0);
    EXPECT_EQ(m.HeaderStatus(), CWindowWords::CheckTotalText(result.summary));
    ASSERT_EQ(m.Rows(), 5);
    for (int r = 1; r <= 5; ++r) {
        SCOPED_TRACE(r);
        const bool first = r <= 3;
        const int k = first ? r : r - 3;
        EXPECT_EQ(m.Row(r, MessageCol::Subject),
                  (first ? "first " : "second ") + std::to_string(k));
        EXPECT_EQ(m.Row(r, MessageCol::For), first ? "One" : second.name);
        EXPECT_EQ(m.Row(r, MessageCol::Uid),
                  (first ? uidsA : uidsB)[static_cast<std::size_t>(k - 1)]);
    }

    // A second check starts the numbers again from 1 and lists the same.
    EXPECT_TRUE(m.Mail().CheckMarkedAccounts());
    EXPECT_EQ(m.Rows(), 5);
    EXPECT_EQ(m.Row(4, MessageCol::Subject), "second 1");
}

TEST_F(MailCheckDovecotTest, EmptyMailbox) {
    SetAccount(1, "Home", user_);
    const CEventLog& told = LogEvents(m.Mail());

    const SCheckResult result = m.Mail().CheckMarkedAccounts();
    EXPECT_TRUE(result.ok);

    EXPECT_EQ(told.Replies(EServerReply::Count), std::vector<std::string>{"OK 0 0"});
    // The account ended with nothing listed, which its status line says.
    ASSERT_EQ(told.accountEnds.size(), 1u);
    EXPECT_EQ(told.accountEnds[0].account, "Home");
    EXPECT_EQ(told.accountEnds[0].listed, 0);
    EXPECT_FALSE(told.accountEnds[0].failed);
    EXPECT_EQ(m.Check(1), "checked");
    EXPECT_EQ(m.Rows(), 0);
    EXPECT_EQ(result.summary.listed, 0);
    EXPECT_EQ(m.HeaderStatus(), CWindowWords::CheckTotalText(result.summary));
    EXPECT_FALSE(m.SocketOpen());
}

// A refused password shows the server's own line in the Info cell and no
// message box; an unknown host shows the box and marks the row again.
TEST_F(MailCheckDovecotTest, WrongPasswordAndUnknownHost) {
    Deliver(user_.name, Message("a@b.org", "never listed"));
    m.SetAccount(1, "Home", HostPort(), user_.name, "wrong1");
    const CEventLog& told = LogEvents(m.Mail());

    const SCheckResult result = m.Mail().CheckMarkedAccounts();
    EXPECT_FALSE(result.ok);

    // The server's own line is why, as it said it.
    ASSERT_EQ(told.logInFailures.size(), 1u);
    EXPECT_EQ(told.logInFailures[0].row, 1);
    EXPECT_EQ(told.logInFailures[0].kind, EMailFailure::LogInRefused);
    EXPECT_EQ(told.logInFailures[0].detail, ELogInDetail::ServerLine);
    EXPECT_EQ(told.logInFailures[0].words, "ERR [AUTH] Authentication failed.");
    EXPECT_TRUE(m.ui.boxes.empty());
    EXPECT_EQ(m.Check(1), "check");
    // The status line names the account and the server's reason.
    EXPECT_EQ(result.summary.end, ECheckEnd::AccountFailed);
    EXPECT_EQ(result.summary.failedAccount, "Home");
    EXPECT_EQ(m.Status(), CWindowWords::CheckEndStatusText(result));
    EXPECT_EQ(m.Rows(), 0);
    EXPECT_FALSE(m.SocketOpen());

    // An empty label: the resolver refuses it without asking any server.
    CMailApp other;
    other.SetAccount(1, "Away", "unknown-host..invalid", user_.name, user_.password, "checked");
    const CEventLog& toldOther = LogEvents(other.Mail());
    EXPECT_FALSE(other.Mail().CheckMarkedAccounts());
    // Told once, with the host it could not find (the box names it).
    ASSERT_EQ(toldOther.logInFailures.size(), 1u);
    EXPECT_EQ(toldOther.logInFailures[0].kind, EMailFailure::HostNotFound);
    EXPECT_EQ(toldOther.logInFailures[0].host, "unknown-host..invalid");
    EXPECT_EQ(other.ui.boxes.size(), 1u);
    EXPECT_EQ(other.Check(1), "check");
    EXPECT_FALSE(other.SocketOpen());
}

// The TOP line count decides how many body lines come with the header: none
// for 0, twenty of thirty for 20.
TEST_F(MailCheckDovecotTest, TopLineCountDecidesTheBodyLines) {
    const std::string text = Message("a@b.org", "thirty lines", 30);
    Deliver(user_.name, text);
    const std::string header = ServerHeaders(user_.name, user_.password).at(0);
    SetAccount(1, "Home", user_);
    const struct {
        int lines;
        int last;   // the last body line present
    } cases[] = {{0, 0}, {20, 20}, {10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        m.app.Context().topLineCount = c.lines;
        ASSERT_TRUE(m.Mail().CheckMarkedAccounts());
        ASSERT_EQ(m.Rows(), 1);
        std::string expected = SizeLine(text) + header;
        for (int i = 1; i <= c.last; ++i) expected += "Body line " + std::to_string(i) + "\r\n";
        EXPECT_EQ(m.Stored(1), expected);
    }
}

// Stop pressed while a log-in reply is awaited (Dovecot takes its time over
// a wrong password, so that wait surely pumps).
TEST_F(MailCheckDovecotTest, StopDuringALogInWait) {
    m.SetAccount(1, "Home", HostPort(), user_.name, "wrong1");
    m.ui.onPump = [&] {
        m.app.Context().stopFlag = true;
        return true;
    };

    const CEventLog& told = LogEvents(m.Mail());

    const SCheckResult result = m.Mail().CheckMarkedAccounts();
    EXPECT_FALSE(result.ok);

    EXPECT_TRUE(result.stopped);
    ASSERT_EQ(told.logInFailures.size(), 1u);
    EXPECT_EQ(told.logInFailures[0].kind, EMailFailure::Stopped);
    EXPECT_EQ(m.Status(), CWindowWords::CheckEndStatusText(result));
    EXPECT_EQ(m.Check(1), "check");
    EXPECT_TRUE(m.ui.boxes.empty());
    EXPECT_FALSE(m.SocketOpen());
}

// Rows 1, 3 and 5 marked, row 3 incomplete: row 1 is checked, row 3 says
// so and keeps its mark, and row 5 is still checked; the summary counts the
// two checked and names the one that failed.
TEST_F(MailCheckDovecotTest, ARowFailingValidationDoesNotStopTheOthers) {
    Deliver(user_.name, Message("a@b.org", "for row one"));
    SetAccount(1, "One", user_);
    SetAccount(3, "Three", user_);
    m.app.Accounts().sheet.SetCellText(3, AccountCol::Host, "");
    SetAccount(5, "Five", user_);
    const CEventLog& told = LogEvents(m.Mail());

    const SCheckResult result = m.Mail().CheckMarkedAccounts();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.marked, 3);
    EXPECT_EQ(result.checked, 2);

    EXPECT_EQ(m.Check(1), "checked");
    EXPECT_EQ(m.Check(3), "check");
    // Row 3's cells would not do, and it was told to be entered again.
    ASSERT_FALSE(told.logInFailures.empty());
    EXPECT_EQ(told.logInFailures.back().row, 3);
    EXPECT_EQ(told.logInFailures.back().kind, EMailFailure::NotValid);
    EXPECT_EQ(told.logInFailures.back().detail, ELogInDetail::NotReady);
    EXPECT_EQ(m.Cell(3, AccountCol::Host), "Enter Host name!!!");
    EXPECT_EQ(m.Check(5), "checked");
    EXPECT_EQ(result.summary.marked, 3);
    EXPECT_EQ(result.summary.failures, 1);
    EXPECT_EQ(result.summary.listed, 2);
    EXPECT_EQ(m.HeaderStatus(), CWindowWords::CheckTotalText(result.summary));
    ASSERT_EQ(m.Rows(), 2);
    EXPECT_EQ(m.Row(1, MessageCol::For), "One");
    EXPECT_EQ(m.Row(2, MessageCol::For), "Five");
}

// A double-click checks one account and numbers its messages after those
// already listed.
TEST_F(MailCheckDovecotTest, CheckThisAccountAddsAfterTheListedRows) {
    Deliver(user_.name, Message("a@b.org", "only one"));
    SetAccount(1, "One", user_, "");
    SetAccount(2, "Two", user_, "");
    const CEventLog& told = LogEvents(m.Mail());

    m.Mail().CheckThisAccount(1, 1);
    m.Mail().CheckThisAccount(2, 2);   // not the check column: nothing
    m.Mail().CheckThisAccount(2, 1);

    EXPECT_EQ(m.Check(1), "checked");
    EXPECT_EQ(m.Check(2), "checked");
    ASSERT_EQ(m.Rows(), 2);
    EXPECT_EQ(m.Row(1, MessageCol::For), "One");
    EXPECT_EQ(m.Row(2, MessageCol::For), "Two");
    EXPECT_EQ(m.app.Headers().MessageNumberOfRow(2), 2);
    // The last account's end is the Header line.
    ASSERT_EQ(told.accountEnds.size(), 2u);
    EXPECT_EQ(told.accountEnds[1].account, "Two");
    EXPECT_EQ(told.accountEnds[1].listed, 1);
    EXPECT_EQ(told.accountEnds[1].handed, 1);
    EXPECT_EQ(m.HeaderStatus(), CWindowWords::CheckAccountText(told.accountEnds[1]));
}

// Dovecot lists PIPELINING: a check with the program's window (every TOP
// on the way at once) and with a window of 100 (more messages than it holds,
// so it is refilled) lists exactly what a check one TOP at a time lists,
// cell for cell and stored text for stored text; the Size cell comes from
// LIST, since Dovecot's TOP line holds no size.
TEST_F(MailCheckDovecotTest, APipelinedCheckListsWhatASequentialOneDoes) {
    const int kMessages = 230;
    for (int i = 1; i <= kMessages; ++i)
        Deliver(user_.name, Message("s" + std::to_string(i) + "@example.org",
                                    "Number " + std::to_string(i), i % 17, i % 5 != 0) +
                                (i % 3 == 0 ? ".leading dot\n" : ""));
    SetAccount(1, "Home", user_);

    auto listed = [&](SPipelineWindow window) {
        m.Mail().SetPipelineWindow(window);
        EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
        EXPECT_TRUE(m.ui.boxes.empty());
        std::vector<std::string> out;
        for (int r = 1; r <= m.Rows(); ++r) {
            std::string row;
            for (int c = 1; c <= MessageCol::Count; ++c) row += m.Row(r, c) + "\t";
            out.push_back(row + m.Stored(r));
        }
        return out;
    };
    const std::vector<std::string> sequential = listed({1, 1});
    const std::vector<std::string> pipelined = listed(SPipelineWindow{});
    const std::vector<std::string> refilled = listed(SPipelineWindow{100, SPipelineWindow{}.bytes});
    ASSERT_EQ(sequential.size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(pipelined, sequential);
    EXPECT_EQ(refilled, sequential);
    EXPECT_NE(m.Row(1, MessageCol::Size), "");
}

// Dovecot lists PIPELINING before the log-in: the check sends CAPA, then the
// log-in with the CAPA after it, UIDL, STAT and LIST in one write, and its
// first TOPs in the third; one command at a time it would be the eighth.
// What it lists is what the server holds.
TEST_F(MailCheckDovecotTest, TheLogInAndTheListingsTakeTwoRoundTrips) {
    for (int i = 1; i <= 3; ++i)
        Deliver(user_.name, Message("s" + std::to_string(i) + "@example.org", "Number " + std::to_string(i)));
    SetAccount(1, "Home", user_);
    auto turns = std::make_shared<CTurnRecordingTransport::Turns>();
    m.Use([turns] { return std::make_unique<CTurnRecordingTransport>(std::make_unique<CSocketTransport>(), turns); });

    EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
    EXPECT_TRUE(m.ui.boxes.empty());
    EXPECT_EQ(m.Rows(), 3);
    EXPECT_EQ(m.Row(3, MessageCol::Subject), "number 3");
    ASSERT_GE(turns->size(), 3u);
    EXPECT_EQ((*turns)[0], "CAPA\r\n");
    const std::string& logIn = (*turns)[1];
    EXPECT_TRUE(logIn.rfind("AUTH PLAIN ", 0) == 0 || logIn.rfind("USER ", 0) == 0) << logIn;
    const std::string listings = "CAPA\r\nUIDL\r\nSTAT\r\nLIST\r\n";
    ASSERT_GE(logIn.size(), listings.size());
    EXPECT_EQ(logIn.substr(logIn.size() - listings.size()), listings);
    EXPECT_EQ((*turns)[2].rfind("TOP 1 10\r\nTOP 2 10\r\nTOP 3 10\r\n", 0), 0u) << (*turns)[2];
}

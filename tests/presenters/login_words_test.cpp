// The log-in's words: its steps and its failures reach the window's
// presenter as typed events, and the presenter writes the window's texts
// from them. Then a real log-in against the scripted server, whose failure
// must arrive typed with the server's own words, and read the same in the
// window as it always did.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mailbox/mail_events.h"
#include "presenters/window_words.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/words_bench.h"
#include "support/layers.h"

namespace {

// The presenter's bench with row 2's Info cell reading "before" too.
struct SLogInWordsBench : SWordsBench {
    SLogInWordsBench() { m.app.Accounts().sheet.SetCellText(2, AccountCol::Info, "before"); }
};

SMailProgress LogInWordsStep(ELogInStep step, const std::string& detail = std::string()) {
    SMailProgress p;
    p.phase = EMailPhase::LoggingIn;
    p.step = step;
    p.detail = detail;
    p.row = 2;
    p.account = "Work";
    p.host = "pop.example";
    return p;
}

SLogInFailure LogInWordsFailure(EMailFailure kind, const std::string& words,
                                ELogInDetail detail = ELogInDetail::None) {
    SLogInFailure f;
    f.row = 2;
    f.kind = kind;
    f.detail = detail;
    f.account = "Work";
    f.host = "pop.example";
    f.words = words;
    return f;
}

// Keeps the log-in's events, and tells the window as well.
class CLogInWordsRecorder : public CWindowWords {
public:
    using CWindowWords::CWindowWords;
    void Progress(const SMailProgress& p) override {
        if (p.phase == EMailPhase::LoggingIn) steps.push_back(p.step);
        CWindowWords::Progress(p);
    }
    void LogInFailed(const SLogInFailure& f) override {
        failures.push_back(f);
        CWindowWords::LogInFailed(f);
    }
    std::vector<ELogInStep> steps;
    std::vector<SLogInFailure> failures;
};

}  // namespace

TEST(LogInWordsTest, EachStepOfTheLogInReadsAsTheWindowSaysIt) {
    const struct {
        SMailProgress event;
        const char* info;            // "before": left alone
        const char* accountStatus;
    } cases[] = {
        {LogInWordsStep(ELogInStep::Validating), "Checking this account...", "before"},
        {LogInWordsStep(ELogInStep::Starting), "Logging in...", "before"},
        {LogInWordsStep(ELogInStep::HostFound), "Connecting...", "before"},
        {LogInWordsStep(ELogInStep::Waiting), "Waiting...Click Stop to abort", "before"},
        {LogInWordsStep(ELogInStep::Securing), "Asking for a secure connection...", "before"},
        {LogInWordsStep(ELogInStep::SendingUser), "Sending User's info...", "before"},
        {LogInWordsStep(ELogInStep::SendingUser, "AUTH PLAIN"), "Sending User's info (AUTH PLAIN)...",
         "before"},
        {LogInWordsStep(ELogInStep::SendingUser, "OAuth2"), "Sending User's info (OAuth2)...", "before"},
        {LogInWordsStep(ELogInStep::SendingPassword), "Sending User's Password...", "before"},
        {LogInWordsStep(ELogInStep::ListingIds), "before",
         "Checking UIDL for: Work on pop.example, Connected"},
        {LogInWordsStep(ELogInStep::OpeningFolder, "INBOX"), "before",
         "Opening INBOX for: Work on pop.example, Connected"},
    };
    for (const auto& c : cases) {
        SLogInWordsBench b;
        b.words.Progress(c.event);
        SCOPED_TRACE(c.info);
        EXPECT_EQ(b.m.Info(2), c.info);
        EXPECT_EQ(b.m.Status(), c.accountStatus);
        EXPECT_EQ(b.m.HeaderStatus(), "before");
    }
}

TEST(LogInWordsTest, AFailedLogInReadsAsTheWindowSaysIt) {
    const char* const kHostBox =
        "Error - Could not find Host: pop.example. Please check the line and try again.\r\n\r\n"
        "You may have to run the Dailer manually.";
    const struct {
        SLogInFailure event;
        const char* info;
        const char* accountStatus;   // "before": left alone
        const char* why;             // as a sentence of its own takes it
        const char* box;             // nullptr: none
    } cases[] = {
        {LogInWordsFailure(EMailFailure::NotValid, "", ELogInDetail::MissingCells), "Error!!!", "before",
         "Error!!!", nullptr},
        {LogInWordsFailure(EMailFailure::NotValid, "", ELogInDetail::ControlBytes), "Error!!!",
         "Error - Host, User and PassWord may not hold line breaks or tabs", "Error!!!", nullptr},
        {LogInWordsFailure(EMailFailure::NotValid, "", ELogInDetail::NotReady), "Error - please re-enter",
         "before", "please re-enter", nullptr},
        {LogInWordsFailure(EMailFailure::Stopped, ""), "Stopped by user", "before", "Stopped by user",
         nullptr},
        {LogInWordsFailure(EMailFailure::HostNotFound, ""), "Error - Could not find Host or not connected",
         "before", "Could not find Host or not connected", kHostBox},
        {LogInWordsFailure(EMailFailure::ConnectFailed, "Connection refused"),
         "Error: Work - Not able to connect to Host: pop.example (Connection refused)",
         "Error: Work - Not able to connect to Host: pop.example (Connection refused)",
         "Error: Work - Not able to connect to Host: pop.example (Connection refused)", nullptr},
        {LogInWordsFailure(EMailFailure::ConnectFailed, ""),
         "Error: Work - Not able to connect to Host: pop.example",
         "Error: Work - Not able to connect to Host: pop.example",
         "Error: Work - Not able to connect to Host: pop.example", nullptr},
        {LogInWordsFailure(EMailFailure::Insecure, "no STLS"), "Error - no STLS",
         "Error: Work - no STLS - Host: pop.example", "no STLS", nullptr},
        // The certificate's own account of why, with the one the server showed.
        {LogInWordsFailure(EMailFailure::Certificate,
                           "The server's certificate is not trusted: it is self-signed. (certificate "
                           "sha256:ab)"),
         "Error - The server's certificate is not trusted: it is self-signed. (certificate sha256:ab)",
         "Error: Work - The server's certificate is not trusted: it is self-signed. (certificate "
         "sha256:ab) - Host: pop.example",
         "The server's certificate is not trusted: it is self-signed. (certificate sha256:ab)", nullptr},
        {LogInWordsFailure(EMailFailure::Certificate,
                           "The server's certificate changed since you trusted it. (trusted sha256:01, "
                           "now sha256:02)"),
         "Error - The server's certificate changed since you trusted it. (trusted sha256:01, now "
         "sha256:02)",
         "Error: Work - The server's certificate changed since you trusted it. (trusted sha256:01, "
         "now sha256:02) - Host: pop.example",
         "The server's certificate changed since you trusted it. (trusted sha256:01, now sha256:02)",
         nullptr},
        {LogInWordsFailure(EMailFailure::TimedOut, "No answer in 30 seconds"),
         "Error - No answer in 30 seconds", "Error: Work - No answer in 30 seconds - Host: pop.example",
         "No answer in 30 seconds", nullptr},
        // The password store's words carry the window's prefix already,
        // and may come without it.
        {LogInWordsFailure(EMailFailure::Credentials, "Error - the keyring is locked"),
         "Error - the keyring is locked", "Error: Work - the keyring is locked - Host: pop.example",
         "the keyring is locked", nullptr},
        {LogInWordsFailure(EMailFailure::Credentials, "the command failed"), "the command failed",
         "Error: Work - the command failed - Host: pop.example", "the command failed", nullptr},
        // A POP server's refusal is its own line, in both places.
        {LogInWordsFailure(EMailFailure::LogInRefused, "-ERR [AUTH] Authentication failed.",
                           ELogInDetail::ServerLine),
         "-ERR [AUTH] Authentication failed.", "-ERR [AUTH] Authentication failed.",
         "-ERR [AUTH] Authentication failed.", nullptr},
        // An IMAP server's refusal goes into the window's sentence.
        {LogInWordsFailure(EMailFailure::LogInRefused, "Authentication failed."),
         "Error - Authentication failed.", "Error: Work - Authentication failed. - Host: pop.example",
         "Authentication failed.", nullptr},
        {LogInWordsFailure(EMailFailure::ServerError, "-ERR go away", ELogInDetail::GreetingRefused),
         "-ERR go away", "-ERR go away", "-ERR go away", "Wrong PassWord - Please re-enter and try again."},
    };
    for (const auto& c : cases) {
        SLogInWordsBench b;
        b.words.LogInFailed(c.event);
        SCOPED_TRACE(c.info);
        EXPECT_EQ(b.m.Info(2), c.info);
        EXPECT_EQ(b.m.Status(), c.accountStatus);
        EXPECT_EQ(CWindowWords::LogInFailureWhy(c.event), c.why);
        EXPECT_EQ(b.m.ui.BoxTexts(),
                  c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
    }
}

TEST(LogInWordsTest, WhyAnAccountFailedPrefersTheChecksOwnFault) {
    SCheckFault listing;
    listing.kind = EMailFailure::MalformedListing;
    listing.serverWords = "line 3 has no id";
    const SLogInFailure lost = LogInWordsFailure(EMailFailure::ConnectionLost, "Connection reset by peer");
    const struct {
        SLogInFailure failure;
        SCheckFault fault;
        const char* why;
    } cases[] = {
        {SLogInFailure(), SCheckFault(), ""},
        {lost, SCheckFault(), "Connection reset by peer"},
        {SLogInFailure(), listing,
         "The server's UIDL listing is malformed: line 3 has no id; no message was listed"},
        // A fault of the check closes a connection that stood: it is why.
        {lost, listing, "The server's UIDL listing is malformed: line 3 has no id; no message was listed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CWindowWords::AccountFailureWhy(c.failure, c.fault), c.why);
    }
}

// A real check: the steps in their order, the failure typed with the
// server's words, kept on the outcome, and the window's texts as before.
TEST(LogInWordsTest, ACheckTellsItsLogInTypedAndTheWindowReadsTheSame) {
    using Srv = CFakePopServer;
    const std::vector<ELogInStep> kUpToPassword = {
        ELogInStep::Validating, ELogInStep::Starting,    ELogInStep::HostFound,
        ELogInStep::Waiting,    ELogInStep::SendingUser, ELogInStep::SendingPassword};
    const struct {
        const char* what;
        Srv::Script script;   // empty: the row lacks its password
        std::vector<ELogInStep> steps;
        std::vector<EMailFailure> told;   // the failures the port was told, in order
        ELogInDetail detail;              // of the last
        const char* words;                // of the last: the reply line without its sign
        const char* info;
        const char* accountStatus;
    } cases[] = {
        {"missing cell", {}, {ELogInStep::Validating},
         {EMailFailure::NotValid, EMailFailure::NotValid}, ELogInDetail::NotReady, "",
         "Error - please re-enter", "Error: Work - please re-enter"},
        {"refused password", WordsRefusedPasswordScript(), kUpToPassword, {EMailFailure::LogInRefused}, ELogInDetail::ServerLine,
         "ERR [AUTH] Authentication failed.", "ERR [AUTH] Authentication failed.",
         "Error: Work - ERR [AUTH] Authentication failed."},
        {"refused greeting", {Srv::Send("-ERR go away\r\n"), Srv::ExpectClosed()},
         {ELogInStep::Validating, ELogInStep::Starting, ELogInStep::HostFound, ELogInStep::Waiting},
         {EMailFailure::ServerError}, ELogInDetail::GreetingRefused, "ERR go away", "ERR go away",
         "Error: Work - ERR go away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMailApp m;
        m.SetAccount(1, "Work", "pop.example", "bob", c.script.empty() ? "" : "pw1");
        auto server = CScriptedServer::Make(c.script);
        m.Use(server);
        auto recorder = std::make_unique<CLogInWordsRecorder>(m.Mail());
        CLogInWordsRecorder& seen = *recorder;
        m.Mail().SetEvents(std::move(recorder));
        const SCheckResult result = m.Mail().CheckMarkedAccounts();
        EXPECT_EQ(seen.steps, c.steps);
        std::vector<EMailFailure> told;
        for (const SLogInFailure& f : seen.failures) told.push_back(f.kind);
        EXPECT_EQ(told, c.told);
        ASSERT_FALSE(seen.failures.empty());
        EXPECT_EQ(seen.failures.back().detail, c.detail);
        EXPECT_EQ(seen.failures.back().words, c.words);
        EXPECT_EQ(seen.failures.back().row, 1);
        ASSERT_EQ(result.accounts.size(), 1u);
        EXPECT_EQ(result.accounts[0].logInFailure.kind, c.told.back());
        EXPECT_EQ(result.accounts[0].logInFailure.words, c.words);
        EXPECT_EQ(m.Info(1), c.info);
        EXPECT_EQ(result.accounts[0].info, c.info);
        EXPECT_EQ(m.Status(), c.accountStatus);
        EXPECT_FALSE(m.SocketOpen());
    }
}

// A row tells what its last conversation ran into, and only that: a password
// refused by one check is forgotten by the next, whether that one goes
// through or fails for a reason of its own, for the failure's kind and the
// failure the port was told alike.
TEST(LogInWordsTest, ARowTellsOnlyWhatItsLastConversationRanInto) {
    using Srv = CFakePopServer;
    const char* const kCapa = "+OK\r\nTOP\r\nUIDL\r\n.\r\n";
    const Srv::Script refused = WordsRefusedPasswordScript();
    Srv::Script through = WordsUpToPassScript();
    for (const auto& step : {Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapa),
                             Srv::Expect("UIDL\r\n"), Srv::Send("+OK\r\n.\r\n"),
                             Srv::Expect("STAT\r\n"), Srv::Send("+OK 0 0\r\n"), Srv::ExpectClosed()})
        through.push_back(step);
    const struct {
        const char* what;
        Srv::Script second;                // empty: the row lacks its password then
        EMailFailure failure;              // FailureOf(1) after the second check
        std::optional<EMailFailure> told;  // LogInFailureOf(1)'s kind after it
    } cases[] = {
        {"through", through, EMailFailure::None, std::nullopt},
        {"missing password", {}, EMailFailure::NotValid, EMailFailure::NotValid},
        {"refused greeting", {Srv::Send("-ERR go away\r\n"), Srv::ExpectClosed()},
         EMailFailure::ServerError, EMailFailure::ServerError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMailApp m;
        m.SetAccount(1, "Work", "pop.example", "bob", "pw1");
        std::vector<Srv::Script> sessions = {refused};
        if (!c.second.empty()) sessions.push_back(c.second);
        auto server = CScriptedServer::Make(sessions);
        m.Use(server);
        const SCheckResult first = m.Mail().CheckMarkedAccounts();
        ASSERT_EQ(first.accounts.size(), 1u);
        ASSERT_EQ(first.accounts[0].failure, EMailFailure::LogInRefused);
        ASSERT_EQ(first.accounts[0].logInFailure.kind, EMailFailure::LogInRefused);

        m.SetAccount(1, "Work", "pop.example", "bob", c.second.empty() ? "" : "pw1");
        const SCheckResult second = m.Mail().CheckMarkedAccounts();
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        ASSERT_EQ(second.accounts.size(), 1u);
        EXPECT_EQ(second.accounts[0].failure, c.failure);
        const SLogInFailure& told = second.accounts[0].logInFailure;
        EXPECT_EQ(told.kind != EMailFailure::None ? std::optional<EMailFailure>(told.kind) : std::nullopt, c.told);
    }
}

// What a server said that the user reads as it stands: POP3's greeting and
// log-in replies go to the row and the line, IMAP's each to one of them;
// POP3's count is named in the row.
TEST(LogInWordsTest, TheServersOwnWordsStandInTheRowAndOnTheLine) {
    auto reply = [](EServerReply of, EProtocol protocol, const std::string& line, std::size_t countEnd = 0) {
        SServerReply r;
        r.of = of;
        r.protocol = protocol;
        r.row = 2;
        r.account = "Work";
        r.line = line;
        r.countEnd = countEnd;
        return r;
    };
    const struct {
        SServerReply reply;
        const char* accountStatus;   // "before": left alone
        const char* info;            // nullptr: left alone
    } cases[] = {
        {reply(EServerReply::Greeting, EProtocol::Pop3, "OK POP3 ready"), "OK POP3 ready", "OK POP3 ready"},
        {reply(EServerReply::Greeting, EProtocol::Imap, "OK IMAP ready"), "OK IMAP ready", nullptr},
        {reply(EServerReply::LogIn, EProtocol::Pop3, "OK Logged in."), "OK Logged in.", "OK Logged in."},
        {reply(EServerReply::LogIn, EProtocol::Imap, "OK Logged in"), "before", "OK Logged in"},
        {reply(EServerReply::Count, EProtocol::Pop3, "OK 2 320", 4), "OK 2 320", "OK 2 messages, size 320"},
        {reply(EServerReply::Count, EProtocol::Pop3, "OK 0 0", 4), "OK 0 0", "OK 0 messages, size 0"},
        {reply(EServerReply::Count, EProtocol::Pop3, "OK 10 52344", 5), "OK 10 52344",
         "OK 10 messages, size 52344"},
        // A count the program could not read, or one without a size: as it stands.
        {reply(EServerReply::Count, EProtocol::Pop3, "OK lots"), "OK lots", "OK lots"},
        {reply(EServerReply::Count, EProtocol::Pop3, "OK 4", 4), "OK 4", "OK 4"},
    };
    for (const auto& c : cases) {
        SWordsBench b;
        const std::string infoBefore = b.m.Info(2);
        b.words.ServerReply(c.reply);
        SCOPED_TRACE(c.reply.line);
        EXPECT_EQ(b.m.Status(), c.accountStatus);
        EXPECT_EQ(b.m.Info(2), c.info ? std::string(c.info) : infoBefore);
    }
}

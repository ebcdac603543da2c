// The IMAP session against the private Dovecot: the log-in over every way of
// connecting, the views of delivered messages (the same stored text as a POP3
// check makes of them, and nothing marked \Seen), and the UID commands that
// change the folder, each checked from a second connection and the Maildir.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "imap/session.h"
#include "net/socket_transport.h"
#include "support/dovecot.h"
#include "support/layers.h"

using namespace std::chrono_literals;

namespace {

enum class EImapDovecotWay { Plain, Imaps, StartTls };

class ImapSessionDovecot : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        if (ImapPort() == 0 || ImapsPort() == 0)
            GTEST_SKIP() << "the private Dovecot was started without IMAP";
    }

    // A session greeted and asked for its capabilities, secured as `way`
    // says; nullptr (and a failure) when any step fails.
    static std::unique_ptr<CImapSession> Open(EImapDovecotWay way, const std::string& host = Host()) {
        auto s = std::make_unique<CImapSession>();
        s->SetTransport(std::make_unique<CSocketTransport>());
        s->SetTimeout(10s);
        STlsSettings tls;
        tls.caFile = CaFile();
        const bool started = way == EImapDovecotWay::Imaps ? s->ConnectTls(host, ImapsPort(), tls)
                                                           : s->Connect(host, ImapPort());
        if (!started) {
            ADD_FAILURE() << "no connection to " << host;
            return nullptr;
        }
        SImapResult r = s->Greeting();
        if (r.Ok()) r = s->Capability();
        if (r.Ok() && way == EImapDovecotWay::StartTls) r = s->StartTls(host, tls);
        if (!r.Ok()) {
            EXPECT_TRUE(r.Ok()) << r.text;
            return nullptr;
        }
        return s;
    }

    // A session logged in as `user` over plain IMAP, `folder` examined.
    static std::unique_ptr<CImapSession> Examined(const SUser& user, const std::string& folder,
                                                  SImapFolderState* state = nullptr) {
        auto s = Open(EImapDovecotWay::Plain);
        if (!s) return nullptr;
        const SImapResult login = s->LogIn(user.name, user.password);
        EXPECT_TRUE(login.Ok()) << login.text;
        const SImapFolderState examined = s->Examine(folder);
        EXPECT_TRUE(examined.Ok()) << examined.text;
        if (state) *state = examined;
        return login.Ok() && examined.Ok() ? std::move(s) : nullptr;
    }

    static std::vector<std::uint32_t> Uids(CImapSession& s) {
        const SImapListing listing = s.ListMessages();
        EXPECT_TRUE(listing.Ok()) << listing.text;
        std::vector<std::uint32_t> uids;
        for (const SImapMessageSize& m : listing.messages) uids.push_back(m.uid);
        return uids;
    }

    // The Subject lines of the messages, in UID order, from their headers.
    static std::vector<std::string> Subjects(CImapSession& s) {
        std::vector<std::string> subjects;
        const SImapResult r = s.FetchViews(Uids(s), 0, [&](SImapMessageView& v) {
            const std::size_t at = v.header.find("Subject: ");
            subjects.push_back(
                at == std::string::npos ? "" : v.header.substr(at + 9, v.header.find('\r', at) - at - 9));
            return true;
        });
        EXPECT_TRUE(r.Ok()) << r.text;
        return subjects;
    }

    static std::string Message(int n, int bodyLines) {
        std::string m = "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
                        "@example.org>\r\nTo: qm@example.org\r\nSubject: Message " + std::to_string(n) +
                        "\r\nDate: Mon, 7 Dec 2026 10:0" + std::to_string(n % 10) +
                        ":00 +0000\r\nMessage-ID: <m" + std::to_string(n) + "@example.org>\r\n\r\n";
        for (int i = 1; i <= bodyLines; ++i)
            m += "Line " + std::to_string(i) + " of message " + std::to_string(n) + "\r\n";
        return m;
    }

    // The flags in the names of the Maildir's files (":2,S" holds \Seen).
    static std::string MaildirFlags(const std::string& folder) {
        std::string flags;
        for (const char* sub : {"/cur", "/new"}) {
            if (DIR* d = ::opendir((folder + sub).c_str())) {
                while (dirent* e = ::readdir(d)) {
                    const std::string name = e->d_name;
                    const std::size_t info = name.find(":2,");
                    if (info != std::string::npos) flags += name.substr(info + 3);
                }
                ::closedir(d);
            }
        }
        return flags;
    }

    static std::size_t MaildirCount(const std::string& folder) {
        std::size_t n = 0;
        for (const char* sub : {"/cur", "/new"}) {
            if (DIR* d = ::opendir((folder + sub).c_str())) {
                while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
                ::closedir(d);
            }
        }
        return n;
    }
};

// Every way in and every log-in, to the same folder.
TEST_F(ImapSessionDovecot, LogsInEveryWay) {
    Deliver(user_.name, Message(1, 2));
    const SUser symbols = SymbolsUser();
    const SUser oauth = OAuthUser();
    struct SCase {
        const char* name;
        EImapDovecotWay way;
        enum { Auto, LoginCommand, Token } how;
        SUser user;
        bool secured;
    } cases[] = {
        {"plain, AUTHENTICATE PLAIN", EImapDovecotWay::Plain, SCase::Auto, user_, false},
        {"plain, LOGIN", EImapDovecotWay::Plain, SCase::LoginCommand, user_, false},
        {"IMAPS, AUTHENTICATE PLAIN", EImapDovecotWay::Imaps, SCase::Auto, user_, true},
        {"STARTTLS, AUTHENTICATE PLAIN", EImapDovecotWay::StartTls, SCase::Auto, user_, true},
        {"STARTTLS, LOGIN", EImapDovecotWay::StartTls, SCase::LoginCommand, user_, true},
        {"LOGIN with a password beyond ASCII (a literal)", EImapDovecotWay::Plain, SCase::LoginCommand,
         symbols, false},
        {"OAuth2 token over IMAPS", EImapDovecotWay::Imaps, SCase::Token, oauth, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.user.name.empty()) continue;   // a server started without the OAuth2 user
        auto s = Open(c.way);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Secured(), c.secured);
        if (c.secured) EXPECT_FALSE(s->TlsProtocol().empty());
        // After STARTTLS the capabilities were asked again, over TLS.
        EXPECT_FALSE(s->HasCapability("STARTTLS") && c.way == EImapDovecotWay::StartTls);
        const SImapResult login = c.how == SCase::Token
                                      ? s->LogInWithToken(c.user.name, c.user.password, Host(), ImapsPort())
                                  : c.how == SCase::LoginCommand ? s->Login(c.user.name, c.user.password)
                                                                 : s->LogIn(c.user.name, c.user.password);
        ASSERT_TRUE(login.Ok()) << login.text;
        // What the server offers once logged in.
        EXPECT_TRUE(s->HasCapability("MOVE"));
        EXPECT_TRUE(s->HasCapability("UIDPLUS"));
        const SImapFolderState inbox = s->Examine("INBOX");
        ASSERT_TRUE(inbox.Ok()) << inbox.text;
        EXPECT_TRUE(inbox.readOnly);
        if (c.user.name == user_.name) EXPECT_EQ(inbox.exists, 1u);
        const SImapResult bye = s->Logout();
        EXPECT_TRUE(bye.Ok()) << bye.text;
        EXPECT_FALSE(s->IsOpen());
    }
}

TEST_F(ImapSessionDovecot, RefusesAWrongPasswordAndABadCertificate) {
    auto s = Open(EImapDovecotWay::Plain);
    ASSERT_TRUE(s);
    const SImapResult login = s->LogIn(user_.name, "not the password");
    EXPECT_EQ(login.status, EImapStatus::No) << login.text;
    EXPECT_TRUE(s->IsOpen());

    const std::string expired = FaultHost("EXPIRED");
    if (expired.empty()) return;
    CImapSession tls;
    tls.SetTransport(std::make_unique<CSocketTransport>());
    tls.SetTimeout(10s);
    STlsSettings settings;
    settings.caFile = CaFile();
    ASSERT_TRUE(tls.ConnectTls(expired, ImapsPort(), settings));
    const SImapResult greeting = tls.Greeting();
    EXPECT_EQ(greeting.fault, EImapFault::ConnectFailed) << greeting.text;
    EXPECT_TRUE(tls.CertificateProblem().has_value());
    EXPECT_FALSE(tls.IsOpen());

    // The same certificate met through STARTTLS ends the connection before
    // a log-in could be sent.
    CImapSession upgraded;
    upgraded.SetTransport(std::make_unique<CSocketTransport>());
    upgraded.SetTimeout(10s);
    ASSERT_TRUE(upgraded.Connect(expired, ImapPort()));
    ASSERT_TRUE(upgraded.Greeting().Ok());
    ASSERT_TRUE(upgraded.Capability().Ok());
    const SImapResult started = upgraded.StartTls(expired, settings);
    EXPECT_EQ(started.fault, EImapFault::ConnectFailed) << started.text;
    EXPECT_TRUE(upgraded.CertificateProblem().has_value());
    EXPECT_FALSE(upgraded.IsOpen());
    EXPECT_EQ(upgraded.LogIn(user_.name, user_.password).fault, EImapFault::NotConnected);
}

// The views are the delivered files, the stored text is the one a POP3
// check makes of the same message, and nothing becomes \Seen.
TEST_F(ImapSessionDovecot, ViewsMatchTheFilesAndPop3AndLeaveNothingSeen) {
    std::vector<std::string> files = {Message(1, 3), Message(2, 0), Message(3, 40)};
    // A body line that POP3 must dot-stuff, a last line without its line
    // end, and a body past the view's byte cap.
    files.push_back(Message(4, 1) + ".dot line\r\n..two dots\r\nno line end");
    std::string big = Message(5, 0);
    while (big.size() < 3 * CImapSession::kViewTextBytes) big += std::string(70, 'x') + "\r\n";
    files.push_back(big);
    for (const std::string& f : files) Deliver(user_.name, f);

    SImapFolderState first;
    auto s = Examined(user_, "INBOX", &first);
    ASSERT_TRUE(s);
    EXPECT_EQ(first.exists, files.size());
    const SImapListing listing = s->ListMessages();
    ASSERT_TRUE(listing.Ok()) << listing.text;
    ASSERT_EQ(listing.messages.size(), files.size());
    std::vector<std::uint32_t> uids;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(listing.messages[i].size, files[i].size()) << i;
        uids.push_back(listing.messages[i].uid);
    }
    std::vector<SImapMessageView> views;
    std::size_t lastProgress = 0;
    const SImapResult fetched = s->FetchViews(
        uids, CImapSession::kViewTextBytes,
        [&](SImapMessageView& v) {
            views.push_back(v);
            return true;
        },
        [&](std::size_t done, std::size_t) { lastProgress = done; });
    ASSERT_TRUE(fetched.Ok()) << fetched.text;
    EXPECT_EQ(lastProgress, files.size());
    ASSERT_EQ(views.size(), files.size());
    const int lines = 5;
    const std::vector<std::string> pop3 = ServerTopTexts(user_.name, user_.password, lines);
    ASSERT_EQ(pop3.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i + 1));
        const std::size_t split = files[i].find("\r\n\r\n") + 4;
        EXPECT_EQ(views[i].uid, uids[i]);
        EXPECT_EQ(views[i].header, files[i].substr(0, split));
        EXPECT_EQ(views[i].text, files[i].substr(split, CImapSession::kViewTextBytes));
        EXPECT_EQ(ImapStoredText(views[i], lines, 64 * 1024), pop3[i]);
    }
    ASSERT_TRUE(s->Logout().Ok());
    // EXAMINE alone keeps \Seen off; the views peek even where the folder
    // was selected read-write, as it is for cleaning.
    auto selected = Open(EImapDovecotWay::Plain);
    ASSERT_TRUE(selected);
    ASSERT_TRUE(selected->LogIn(user_.name, user_.password).Ok());
    ASSERT_TRUE(selected->Select("INBOX").Ok());
    ASSERT_TRUE(selected->FetchViews(uids, 100, [](SImapMessageView&) { return true; }).Ok());
    ASSERT_TRUE(selected->Logout().Ok());

    // A second connection: the same UIDVALIDITY, and no message \Seen.
    SImapFolderState second;
    auto again = Examined(user_, "INBOX", &second);
    ASSERT_TRUE(again);
    EXPECT_EQ(second.uidValidity, first.uidValidity);
    std::size_t flagged = 0;
    const SImapResult flags = again->UidFetch(uids, "(UID FLAGS)", [&](const SImapValue& data) {
        const SImapValue* f = data.Find("FLAGS");
        ASSERT_TRUE(f);
        ++flagged;
        for (const SImapValue& flag : f->items) EXPECT_FALSE(flag.IsAtom("\\Seen"));
    });
    ASSERT_TRUE(flags.Ok()) << flags.text;
    EXPECT_EQ(flagged, files.size());
    EXPECT_EQ(MaildirFlags(Maildir(user_.name)).find('S'), std::string::npos);
}

// Exactly the UIDs given go to Junk; the others stay, as a second
// connection and the Maildir see it.
TEST_F(ImapSessionDovecot, MovesExactlyTheGivenUidsToJunk) {
    for (int n = 1; n <= 5; ++n) Deliver(user_.name, Message(n, 1));
    auto s = Open(EImapDovecotWay::Plain);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->LogIn(user_.name, user_.password).Ok());
    ASSERT_TRUE(s->Select("INBOX").Ok());
    const std::vector<std::uint32_t> uids = Uids(*s);
    ASSERT_EQ(uids.size(), 5u);
    const SImapFolderList folders = s->ListSpecialUse();
    ASSERT_TRUE(folders.Ok()) << folders.text;
    ASSERT_TRUE(folders.Junk());
    const std::string junk = folders.Junk()->display;
    EXPECT_EQ(junk, "Junk");
    const SImapResult moved = s->MoveMessages({uids[1], uids[3]}, junk);
    ASSERT_TRUE(moved.Ok()) << moved.text;
    ASSERT_TRUE(s->Logout().Ok());

    auto inbox = Examined(user_, "INBOX");
    ASSERT_TRUE(inbox);
    EXPECT_EQ(Uids(*inbox), (std::vector<std::uint32_t>{uids[0], uids[2], uids[4]}));
    EXPECT_EQ(Subjects(*inbox), (std::vector<std::string>{"Message 1", "Message 3", "Message 5"}));
    auto spam = Examined(user_, junk);
    ASSERT_TRUE(spam);
    EXPECT_EQ(Subjects(*spam), (std::vector<std::string>{"Message 2", "Message 4"}));
    EXPECT_EQ(MaildirCount(Maildir(user_.name) + "/.Junk"), 2u);
}

// UID STORE and UID EXPUNGE remove exactly the given messages: one that
// another program marked \Deleted stays; UID COPY leaves the original.
TEST_F(ImapSessionDovecot, StoreAndUidExpungeDeleteExactlyThose) {
    for (int n = 1; n <= 4; ++n) Deliver(user_.name, Message(n, 1));
    auto s = Open(EImapDovecotWay::Plain);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->LogIn(user_.name, user_.password).Ok());
    const SImapFolderState state = s->Select("INBOX");
    ASSERT_TRUE(state.Ok()) << state.text;
    EXPECT_FALSE(state.readOnly);
    const std::vector<std::uint32_t> uids = Uids(*s);
    ASSERT_EQ(uids.size(), 4u);
    // Another program's mark, which a plain EXPUNGE would act on.
    const SImapResult marked = s->UidStore({uids[0]}, "+FLAGS.SILENT (\\Deleted)");
    ASSERT_TRUE(marked.Ok()) << marked.text;
    const SImapResult copied = s->UidCopy({uids[1]}, "Junk");
    ASSERT_TRUE(copied.Ok()) << copied.text;
    const SImapResult deleted = s->DeleteMessages({uids[2]});
    ASSERT_TRUE(deleted.Ok()) << deleted.text;
    ASSERT_TRUE(s->Logout().Ok());

    SImapFolderState after;
    auto inbox = Examined(user_, "INBOX", &after);
    ASSERT_TRUE(inbox);
    EXPECT_EQ(after.uidValidity, state.uidValidity);
    EXPECT_EQ(Uids(*inbox), (std::vector<std::uint32_t>{uids[0], uids[1], uids[3]}));
    auto spam = Examined(user_, "Junk");
    ASSERT_TRUE(spam);
    EXPECT_EQ(Subjects(*spam), (std::vector<std::string>{"Message 2"}));
}

// A folder name beyond ASCII is created and listed under its own name.
TEST_F(ImapSessionDovecot, CreatesAndListsAFolderBeyondAscii) {
    auto s = Open(EImapDovecotWay::Plain);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->LogIn(user_.name, user_.password).Ok());
    const std::string name = "Entw\xc3\xbcrfe \xe6\x97\xa5\xe6\x9c\xac & Co";
    const SImapResult created = s->Create(name);
    ASSERT_TRUE(created.Ok()) << created.text;
    const SImapFolderList list = s->ListSpecialUse();
    ASSERT_TRUE(list.Ok()) << list.text;
    bool found = false;
    for (const SImapFolder& f : list.folders) {
        if (f.display != name) continue;
        found = true;
        EXPECT_EQ(f.name, CImapSession::EncodeFolderName(name));
    }
    EXPECT_TRUE(found);
    SImapFolderState state;
    EXPECT_TRUE(Examined(user_, name, &state));
    EXPECT_EQ(state.exists, 0u);
}

}  // namespace

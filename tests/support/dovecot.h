#pragma once
// The private Dovecot POP3 and IMAP server that scripts/test starts
// (scripts/dovecot-ctl), as a test sees it: where it listens, the Maildirs
// behind it (each user's Junk folder is the Maildir's ".Junk"), and a small
// POP3 client of its own to check what the server holds, independent of the
// program's POP3 code.
//
// Where it is: the variables QM_DOVECOT_PORT, QM_DOVECOT_DIR and
// QM_DOVECOT_MAIL (scripts/test exports them to ctest). Without them the
// env file of an instance started by hand with `scripts/dovecot-ctl start`
// in the default build-test folder is read instead. A test that needs the
// server and finds none is skipped, with the reason.
//
// Sharing the server. ctest runs test programs, and the test cases of one
// program, in parallel, so a test never picks a mailbox by name. It derives
// from CDovecotFixture, whose SetUp leases one of the users qmtest1 ..
// qmtest8 (an exclusive lock on a file per user in the server's folder, held
// until TearDown) and empties its mailbox. A test that needs a second
// account leases one more with LeaseUser(). A fixture that derives from it
// and has a SetUp of its own calls CDovecotFixture::SetUp() first and
// returns when IsSkipped(). The user "demo" (password
// "demo") is for demonstrations by hand and is never leased.
//
// Messages are delivered straight into the Maildir. Dovecot numbers new
// messages by the time stamp in their file names, and Deliver() makes those
// strictly increasing, so the server's message 1 is the first delivered.

#include <gtest/gtest.h>

#include <string>
#include <vector>

class CDovecotFixture : public ::testing::Test {
public:
    struct SUser {
        std::string name;
        std::string password;
    };

    // The server's address is known and it greets with "+OK".
    static bool Available();
    // Why Available() is false ("" when it is true).
    static std::string UnavailableReason();

    static std::string Host();       // "127.0.0.1"
    static int Port();
    static std::string HostPort();   // "127.0.0.1:PORT", as an account's Host cell takes it
    // POP3 over TLS (the plain port offers STLS too): its port (0 when not
    // known), the authority its certificate verifies with ("" when not
    // known), and the loopback address where both ports show a faulty
    // certificate instead: "EXPIRED", "OTHERHOST", "SELFSIGNED",
    // "UNTRUSTED" or "NOTYET" ("" when not known).
    static int TlsPort();
    static std::string CaFile();
    // IMAP on the same users and Maildirs: the plain port (it offers
    // STARTTLS) and the port of IMAP over TLS; 0 when not known.
    static int ImapPort();
    static int ImapsPort();
    static std::string FaultHost(const std::string& fault);

    // The test users' names and passwords: User(1) is {"qmtest1", "secret1"}.
    static constexpr int kUsers = 8;
    static SUser User(int n);
    // A user whose password holds blanks, symbols and a letter beyond ASCII
    // (UTF-8): {"qmsymbols", "p@ss w0rd \"\xc3\xbc" "ber\" #1!"}. It is not
    // leased: only one test logs in as it.
    static SUser SymbolsUser();
    // The user who logs in with an OAuth2 token only (AUTH XOAUTH2 or
    // OAUTHBEARER), with the one token the server takes for it as the
    // password: QM_DOVECOT_OAUTH_USER and QM_DOVECOT_OAUTH_TOKEN. Both empty
    // when the server was started without them. Not leased: only one test
    // logs in as it.
    static SUser OAuthUser();

    // <mail folder>/<user>/Maildir
    static std::string Maildir(const std::string& user);
    // Removes every message and Dovecot's index and UID list. The next
    // messages get new UIDL ids, different from any the mailbox had.
    static void ClearMailbox(const std::string& user);
    // Adds one message (its bytes exactly as given) after those delivered
    // before. Fails the test when the file cannot be written.
    static void Deliver(const std::string& user, const std::string& rfc822Bytes);

    // What the server reports, through a POP3 session of our own (USER, PASS,
    // then UIDL, STAT or TOP, then QUIT; 10 s receive time-out). On any
    // failure the test fails with the server's line and these return an
    // empty list, or -1.
    static std::vector<std::string> ServerUids(const std::string& user, const std::string& password);
    static int ServerCount(const std::string& user, const std::string& password);
    // The header of every message in server order (TOP n 0, without the
    // "+OK" line and the final "."), lines ended by CR LF as sent.
    static std::vector<std::string> ServerHeaders(const std::string& user,
                                                  const std::string& password);
    // What a POP3 check stores of every message, in server order: "+OK
    // <LIST size> octets", CR LF, then TOP n `lines` as sent (without the
    // "+OK" line and the final ".", dots unstuffed).
    static std::vector<std::string> ServerTopTexts(const std::string& user,
                                                   const std::string& password, int lines);
    // Tries to log in; true on "+OK" to PASS. error gets the failing line.
    static bool ServerLogin(const std::string& user, const std::string& password,
                            std::string* error = nullptr);

protected:
    void SetUp() override;
    void TearDown() override;

    // Leases one more user with an empty mailbox, held until TearDown.
    SUser LeaseUser();

    // The user this test leased in SetUp.
    SUser user_;

private:
    std::vector<int> leases_;
};

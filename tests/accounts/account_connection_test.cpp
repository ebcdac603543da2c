// The account table's connection settings: account files from before the
// Security column, files written now (read by this program and by a reader
// that knows only the first eight columns), the row menu, typed cells and
// trusted certificates.

#include "accounts/account_table.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "support/account_lists.h"
#include "support/layers.h"

using AccountConnectionTest = CAccountsFixture;

namespace {

// A fingerprint in the form the Certificate cell holds after any accepted input: the lowercase
// "sha256:" prefix and 64 lowercase hex digits. The upper-case and colon-separated inputs below
// are expected to come back as exactly this string.
const std::string kPin = "sha256:" + std::string(64, 'c');

// An account file as a program without the Security column wrote it: the
// eight headings and the account cells, nothing beyond column 8.
CSheet OldFile(const std::vector<std::string>& hosts) {
    // Only the eight headings an older program wrote. Loading is expected to add the Security and
    // Certificate headings itself.
    static const char* const kHeadings[8] = {"Check", "Name", "Host", "User",
                                              "Email Address", "PassWord", "Info", "Remark"};
    CSheet file;
    for (int c = 1; c <= 8; ++c) file.SetColumnHeading(c, kHeadings[c - 1]);
    // Rows count from 1, one per host. An empty host still gets a row with a name, user and
    // password, so there is a row that has an account but nothing to connect to.
    int r = 0;
    for (const std::string& host : hosts) {
        ++r;
        file.SetCellText(r, AccountCol::Name, "n" + std::to_string(r));
        file.SetCellText(r, AccountCol::Host, host);
        file.SetCellText(r, AccountCol::User, "u");
        file.SetCellText(r, AccountCol::Email, "u@example.org");
        file.SetCellText(r, AccountCol::Password, "***");
        // The password is kept scrambled in Info, while the Password cell only shows "***".
        // Loading unscrambles Info into the table's passwords by row.
        file.SetCellText(r, AccountCol::Info, ScramblePassword("abc"));
    }
    return file;
}

// Right-clicks the row's Check cell and keeps only the entries whose ids lie from UseTls to
// ForgetCertificate, so other row commands stay out of the comparisons. The right click also makes
// this row the one the next OnAccountCommand acts on; the forget step of the certificate case
// relies on that.
std::vector<std::pair<int, std::string>> Entries(CAccountTable& a, int row) {
    std::vector<std::pair<int, std::string>> out;
    for (const SMenuEntry& m : a.OnAccountRightClick(row, AccountCol::Check))
        if (m.id >= AccountRowCmd::UseTls && m.id <= AccountRowCmd::ForgetCertificate)
            out.push_back({m.id, m.text});
    return out;
}

}  // namespace

// The port comes three ways: no port (110 results), ":110" and ":995". Every one loads with
// Security "None (plain text)", so even the 995 account keeps connecting unencrypted.
TEST_F(AccountConnectionTest, AccountsOfAnOldFileConnectAsBeforeAndShowItAsNotEncrypted) {
    ASSERT_TRUE(OldFile({"pop.a.example", "pop.b.example:110", "pop.c.example:995", ""})
                    .WriteFile(Path("old.vts")));
    CAccountTable& a = app.Accounts();
    a.LoadAccounts(Path("old.vts"));
    // No message box appears: a file without the new columns is not an error.
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(a.sheet.ColumnHeading(AccountCol::Security), "Security");
    EXPECT_EQ(a.sheet.ColumnHeading(AccountCol::Certificate), "Certificate");
    EXPECT_GT(a.sheet.ColumnWidth(AccountCol::Security), 0);

    const struct {
        int row;
        const char* host;
        int port;
    } cases[] = {{1, "pop.a.example", 110}, {2, "pop.b.example", 110}, {3, "pop.c.example", 995}};
    for (const auto& c : cases) {
        EXPECT_EQ(a.sheet.CellText(c.row, AccountCol::Security), "None (plain text)") << c.row;
        const auto s = a.ConnectionOf(c.row);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->host, c.host);
        EXPECT_EQ(s->port, c.port);
        EXPECT_EQ(s->security, ESecurity::None);
    }
    // passwords is indexed by row number: row 1's Info cell unscrambles to "abc".
    EXPECT_EQ(a.passwords[1], "abc");
    // A row without a host has nothing to connect with and no setting.
    EXPECT_EQ(a.sheet.CellText(4, AccountCol::Security), "");
    EXPECT_FALSE(a.ConnectionOf(4));
}

TEST_F(AccountConnectionTest, TheRowMenuSwitchesAnOldAccountToAnEncryptedConnection) {
    ASSERT_TRUE(OldFile({"pop.a.example", "pop.b.example:110", "pop.c.example:143"})
                    .WriteFile(Path("old.vts")));
    CAccountTable& a = app.Accounts();
    a.LoadAccounts(Path("old.vts"));
    using E = std::vector<std::pair<int, std::string>>;
    // Row 1 is set to plain text, so its menu offers only the two encrypted settings, in this
    // order.
    EXPECT_EQ(Entries(a, 1), (E{{AccountRowCmd::UseTls, "Connect with TLS (encrypted)"},
                                {AccountRowCmd::UseStartTls, "Connect with STARTTLS (encrypted)"}}));

    // Each case runs on the state the previous one left, so row 2 goes to TLS, then STARTTLS, then
    // plain text. When the Host cell has 110 and the row switches to TLS, the port is dropped from
    // the cell and 995 is used. Another port, such as 143, stays in the cell and is used.
    const struct {
        int row;
        int command;
        const char* host;   // the Host cell after the switch
        int port;
        ESecurity security;
    } cases[] = {
        {1, AccountRowCmd::UseTls, "pop.a.example", 995, ESecurity::Tls},
        // 110 is the plain port: with TLS it would never answer.
        {2, AccountRowCmd::UseTls, "pop.b.example", 995, ESecurity::Tls},
        {2, AccountRowCmd::UseStartTls, "pop.b.example", 110, ESecurity::StartTls},
        {2, AccountRowCmd::UsePlainText, "pop.b.example", 110, ESecurity::None},
        {3, AccountRowCmd::UseTls, "pop.c.example:143", 143, ESecurity::Tls},   // its own port stays
        {3, AccountRowCmd::UseStartTls, "pop.c.example:143", 143, ESecurity::StartTls},
    };
    for (const auto& c : cases) {
        // Cleared on each round, so every switch must mark the accounts as changed again.
        a.accountsChanged = false;
        // The right click picks the row that the following command applies to.
        ASSERT_FALSE(a.OnAccountRightClick(c.row, AccountCol::Check).empty());
        a.OnAccountCommand(c.command);
        EXPECT_EQ(a.sheet.CellText(c.row, AccountCol::Host), c.host) << c.row;
        const auto s = a.ConnectionOf(c.row);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->port, c.port) << c.row << " " << c.command;
        EXPECT_EQ(s->security, c.security);
        EXPECT_TRUE(a.accountsChanged);
        // The menu offers the other two settings.
        for (const auto& e : Entries(a, c.row))
            EXPECT_NE(e.second, c.security == ESecurity::Tls ? "Connect with TLS (encrypted)"
                                : c.security == ESecurity::None
                                    ? "Connect in Plain Text (not encrypted)"
                                    : "Connect with STARTTLS (encrypted)");
    }
    // A port of 995 goes when the account turns to STARTTLS.
    a.sheet.SetCellText(1, AccountCol::Host, "pop.a.example:995");
    // A host with ":995" loses the port when it switches to STARTTLS, so the port then follows the
    // setting.
    ASSERT_TRUE(a.SetSecurity(1, ESecurity::StartTls));
    EXPECT_EQ(a.sheet.CellText(1, AccountCol::Host), "pop.a.example");
    // Row 21 and a row without an account are both refused with false, and neither shows a message
    // box.
    EXPECT_FALSE(a.SetSecurity(21, ESecurity::Tls));
    EXPECT_FALSE(a.SetSecurity(5, ESecurity::Tls));   // no account there
    EXPECT_TRUE(ui.boxes.empty());
}

// Five accounts, each with a different way of reaching its setting: no port, plain port 110, IMAP
// port 143, and two set through SetSecurity.
TEST_F(AccountConnectionTest, ASavedFileKeepsEverySettingAndStaysReadableByAnEightColumnReader) {
    CAccountTable& a = app.Accounts();
    const char* const hosts[] = {"new.example", "new.example:110", "new.example:143",
                                 "chosen.example", "chosen.example:995"};
    for (int r = 1; r <= 5; ++r) {
        a.sheet.SetCellText(r, AccountCol::Name, "n" + std::to_string(r));
        a.sheet.SetCellText(r, AccountCol::Host, hosts[r - 1]);
        a.sheet.SetCellText(r, AccountCol::User, "u");
        ASSERT_TRUE(a.SetPassword(r, "pw" + std::to_string(r)));
    }
    // Row 4 is chosen as plain text. Row 5 becomes STARTTLS, and its ":995" is removed.
    ASSERT_TRUE(a.SetSecurity(4, ESecurity::None));
    ASSERT_TRUE(a.SetSecurity(5, ESecurity::StartTls));   // drops the 995
    ASSERT_TRUE(a.TrustCertificate(1, kPin));
    std::vector<SConnectionSettings> before;
    // The settings as the table works them out now, to compare with a fresh load of the saved
    // file.
    for (int r = 1; r <= 5; ++r) before.push_back(*a.ConnectionOf(r));
    EXPECT_EQ(before[0].security, ESecurity::Tls);
    EXPECT_EQ(before[1].security, ESecurity::StartTls);
    // 143 is IMAP's plain port: an account typed with it speaks IMAP, with STARTTLS.
    EXPECT_EQ(before[2].security, ESecurity::StartTls);

    // SaveAccounts is given the bare name while the reads use Path(...), so the table resolves the
    // name against the working folder.
    ASSERT_TRUE(a.SaveAccounts("new.vts"));
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(Path("new.vts"), bytes));
    // The format version an older reader accepts.
    EXPECT_EQ(bytes.rfind("QUILLMERE-SHEET 1\n", 0), 0u);

    // An eight-column reader reads the same sheet: its accounts are where
    // they were, the new cells lie beyond them.
    CSheet file;
    // A bare CSheet with no account logic reads the file, as a reader that knows only the sheet
    // format would.
    ASSERT_TRUE(file.ReadFile(Path("new.vts")));
    // Every account row gets an explicit Security cell. Rows whose setting came from the port have
    // that setting written out too.
    const char* const written[] = {"TLS", "STARTTLS", "STARTTLS", "None (plain text)", "STARTTLS"};
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(file.CellText(r, AccountCol::Host), a.sheet.CellText(r, AccountCol::Host));
        EXPECT_EQ(UnscramblePassword(file.CellText(r, AccountCol::Info)), "pw" + std::to_string(r));
        EXPECT_EQ(file.CellText(r, AccountCol::Security), written[r - 1]) << r;
    }
    // Only row 1 was given a fingerprint.
    EXPECT_EQ(file.CellText(1, AccountCol::Certificate), kPin);

    // A second context, with its own recording UI over the same working folder, loads the file
    // into fresh account lists. Nothing can come from the first table's memory.
    CRecordingUi ui2;
    CContext otherCtx(ui2);
    otherCtx.folder.InitWorkingDirectory(dir);
    SAccountLists other(otherCtx);
    other.accounts.LoadAccounts(Path("new.vts"));
    for (int r = 1; r <= 5; ++r) {
        const auto s = other.accounts.ConnectionOf(r);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->host, before[r - 1].host);
        EXPECT_EQ(s->port, before[r - 1].port) << r;
        EXPECT_EQ(s->security, before[r - 1].security) << r;
        EXPECT_EQ(s->pinnedFingerprint, before[r - 1].pinnedFingerprint) << r;
    }
    // The reload shows no message box either.
    EXPECT_TRUE(ui2.boxes.empty());
}

// Lowercase "starttls" is recognised and normalised to "STARTTLS". "plain" is none of the three
// accepted forms and loads as TLS. An upper-case fingerprint is stored in the lowercase form of
// kPin.
TEST_F(AccountConnectionTest, ASettingThatIsNoneOfTheThreeLoadsAsTls) {
    CSheet file = OldFile({"h", "h"});
    file.SetCellText(1, AccountCol::Security, "plain");
    file.SetCellText(2, AccountCol::Security, "starttls");
    std::string mixedCase = "SHA256:" + std::string(64, 'C');
    file.SetCellText(2, AccountCol::Certificate, mixedCase);
    ASSERT_TRUE(file.WriteFile(Path("odd.vts")));
    app.Accounts().LoadAccounts(Path("odd.vts"));
    EXPECT_EQ(app.Accounts().sheet.CellText(1, AccountCol::Security), "TLS");
    EXPECT_EQ(app.Accounts().sheet.CellText(2, AccountCol::Security), "STARTTLS");
    EXPECT_EQ(app.Accounts().sheet.CellText(2, AccountCol::Certificate), kPin);
}

// The file starts with the sheet header, but its content cannot be read. LoadAccounts shows
// exactly one message box and keeps what was typed.
TEST_F(AccountConnectionTest, AnUnreadableFileLeavesTheTypedAccountsAsTheyWere) {
    CAccountTable& a = app.Accounts();
    a.sheet.SetCellText(1, AccountCol::Host, "typed.example");
    ASSERT_TRUE(WriteFileAtomically(Path("cut.vts"), "QUILLMERE-SHEET 1\nT 1 3 x\n"));
    a.LoadAccounts(Path("cut.vts"));
    ASSERT_EQ(ui.boxes.size(), 1u);
    // The typed row keeps an empty Security cell. With no port in the host, ConnectionOf still
    // works out TLS.
    EXPECT_EQ(a.sheet.CellText(1, AccountCol::Security), "");
    EXPECT_EQ(a.ConnectionOf(1)->security, ESecurity::Tls);
}

TEST_F(AccountConnectionTest, TypedSecurityAndCertificateCellsAreCheckedAndWrittenInFull) {
    CAccountTable& a = app.Accounts();
    // 32 upper-case "CC" pairs joined by colons make 64 hex digits. This input is accepted and
    // must be stored as kPin.
    const std::string colonsUpper = [] {
        std::string s = "sha256:";
        for (int i = 0; i < 32; ++i) s += i ? ":CC" : "CC";
        return s;
    }();
    // Row 2 is edited each time. An accepted edit rewrites text into its stored form; a refused
    // one sets cancel and shows one message box. An empty Security cell is allowed and lets the
    // port decide again, while "ssl" and a too-short fingerprint are refused.
    const struct {
        int col;
        std::string typed;
        bool accepted;
        std::string stored;
    } cases[] = {
        {AccountCol::Security, "tls", true, "TLS"},
        {AccountCol::Security, "StartTLS", true, "STARTTLS"},
        {AccountCol::Security, "none", true, "None (plain text)"},
        {AccountCol::Security, "", true, ""},   // the port decides again
        {AccountCol::Security, "ssl", false, ""},
        {AccountCol::Certificate, colonsUpper, true, kPin},
        {AccountCol::Certificate, "", true, ""},
        {AccountCol::Certificate, "cc:cc", false, ""},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the count below sees only this edit's boxes.
        ui.boxes.clear();
        a.OnAccountCellClicked(2, c.col);
        std::string text = c.typed;
        bool cancel = false;
        a.OnAccountEditEnded(text, cancel);
        EXPECT_EQ(cancel, !c.accepted) << c.typed;
        EXPECT_EQ(ui.boxes.size(), c.accepted ? 0u : 1u) << c.typed;
        if (c.accepted) {
            EXPECT_EQ(text, c.stored) << c.typed;
        }
        // Editing these columns never sets the row's password.
        EXPECT_EQ(a.passwords[2], "");   // never taken for a password
    }
}

TEST_F(AccountConnectionTest, ATrustedCertificateIsKeptPerAccountUntilForgotten) {
    CAccountTable& a = app.Accounts();
    // Two accounts with hosts without ports.
    for (int r = 1; r <= 2; ++r) {
        a.sheet.SetCellText(r, AccountCol::Name, "Name" + std::to_string(r));
        a.sheet.SetCellText(r, AccountCol::Host, "pop.example.net");
        a.sheet.SetCellText(r, AccountCol::User, "jsmith");
    }
    // Row 0, row 21, a row without an account and a fingerprint without 64 digits are all refused.
    // None of them marks the accounts as changed.
    EXPECT_FALSE(a.TrustCertificate(0, kPin));
    EXPECT_FALSE(a.TrustCertificate(21, kPin));
    EXPECT_FALSE(a.TrustCertificate(4, kPin));              // no account there
    EXPECT_FALSE(a.TrustCertificate(2, "sha256:cc"));       // no fingerprint
    EXPECT_FALSE(a.accountsChanged);
    // The upper-case form is accepted and kept as kPin, for row 2 only.
    ASSERT_TRUE(a.TrustCertificate(2, "SHA256:" + std::string(64, 'C')));
    EXPECT_TRUE(a.accountsChanged);
    EXPECT_EQ(a.ConnectionOf(2)->pinnedFingerprint, kPin);
    EXPECT_EQ(a.ConnectionOf(1)->pinnedFingerprint, "");

    // While a fingerprint is kept, Forget is the last connection entry of the menu. This right
    // click also makes row 2 the target of the command below.
    auto entries = Entries(a, 2);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(),
              (std::pair<int, std::string>{AccountRowCmd::ForgetCertificate,
                                           "Forget the Trusted Certificate"}));
    a.OnAccountCommand(AccountRowCmd::ForgetCertificate);
    EXPECT_EQ(a.sheet.CellText(2, AccountCol::Certificate), "");
    EXPECT_EQ(a.ConnectionOf(2)->pinnedFingerprint, "");
    // Once the fingerprint is forgotten, the menu no longer offers to forget it.
    for (const auto& e : Entries(a, 2)) EXPECT_NE(e.first, AccountRowCmd::ForgetCertificate);
}

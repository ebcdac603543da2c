// Where an account's password comes from: the keyring (a memory store that
// can act locked or unreachable), the account file, a password command or an
// OAuth2 token command; what a typed password does in each store; the
// account file's new columns, old files, its mode, and a damaged file.

#include "accounts/account_credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "accounts/account_table.h"
#include "accounts/memory_secret_store.h"
#include "base/file_io.h"
#include "support/account_lists.h"
#include "support/layers.h"

namespace {

class AccountCredentialsTest : public CAccountsFixture {
protected:
    void SetUp() override {
        CAccountsFixture::SetUp();
        a().sheet.ClearAll();
        for (auto& p : a().passwords) p.clear();
        a().SetSecretStore(SharedStore());
    }
    CAccountTable& a() { return app.Accounts(); }
    // The fixture's store, as the table shares it (the fixture outlives it).
    std::shared_ptr<CSecretStore> SharedStore() {
        return std::shared_ptr<CSecretStore>(std::shared_ptr<void>(), &store);
    }
    void Fill(int row, const std::string& name, const std::string& host = "pop.example.org:995",
              const std::string& user = "ann") {
        a().sheet.SetCellText(row, AccountCol::Name, name);
        a().sheet.SetCellText(row, AccountCol::Host, host);
        a().sheet.SetCellText(row, AccountCol::User, user);
        a().sheet.SetCellText(row, AccountCol::Email, user + "@example.org");
    }
    SCredentialResult Of(int row) { return CAccountCredentials(a(), SharedStore()).CredentialsOf(row); }
    // Types `text` into the PassWord cell of `row`, as the grid does: the
    // cell takes the (possibly changed) text unless the edit was cancelled.
    std::string Type(int row, int col, const std::string& typed) {
        a().OnAccountCellClicked(row, col);
        std::string text = typed;
        bool cancel = false;
        a().OnAccountEditEnded(text, cancel);
        if (!cancel) a().sheet.SetCellText(row, col, text);
        return a().sheet.CellText(row, col);
    }
    static int ModeOf(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    CMemorySecretStore store;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(AccountCredentialsTest, AKeyringAccountReadsItsPasswordOrSaysWhatIsWrong) {
    Fill(1, "Work");
    ASSERT_TRUE(a().StorePassword(1, "pa$$ w0rd!\xc3\xa9", EPasswordStore::Keyring));
    EXPECT_EQ(a().sheet.CellText(1, AccountCol::PasswordStore), "keyring");
    // The keyring has it under user and host (without the port).
    SSecretResult inStore = store.Get({"ann", "POP.example.org", ""});
    ASSERT_TRUE(inStore.Ok());
    EXPECT_EQ(inStore.secret, "pa$$ w0rd!\xc3\xa9");

    // A later run has no password typed: it asks the keyring.
    a().passwords[1].clear();
    const struct {
        ESecretStatus simulated;
        bool ok;
        std::vector<std::string> said;   // parts of the error
    } cases[] = {
        {ESecretStatus::Ok, true, {}},
        {ESecretStatus::Locked, false, {"Work", store.Name(), "locked", "Unlock"}},
        {ESecretStatus::NoService,
         false,
         {"Work", store.Name(), "cannot be reached", "--password-command", "--password-store file"}},
        {ESecretStatus::Failed, false, {"Work", store.Name()}},
    };
    for (const auto& c : cases) {
        store.SimulateStatus(c.simulated);
        const SCredentialResult got = Of(1);
        EXPECT_EQ(got.ok, c.ok) << got.error;
        EXPECT_EQ(got.keyringStatus, c.simulated);
        EXPECT_EQ(got.kind, ECredentialKind::Password);
        EXPECT_EQ(got.secret, c.ok ? std::string("pa$$ w0rd!\xc3\xa9") : std::string());
        for (const auto& part : c.said) EXPECT_TRUE(Has(got.error, part)) << got.error << " / " << part;
    }
    store.SimulateStatus(ESecretStatus::Ok);

    // Nothing stored for another account on the same server.
    Fill(2, "Other", "pop.example.org", "bob");
    a().sheet.SetCellText(2, AccountCol::PasswordStore, "keyring");
    const SCredentialResult none = Of(2);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.keyringStatus, ESecretStatus::NotFound);
    EXPECT_TRUE(Has(none.error, "PassWord cell")) << none.error;

    // Without any keyring the account fails; it never takes a file password.
    a().SetSecretStore(nullptr);
    const SCredentialResult noKeyring = CAccountCredentials(a(), nullptr).CredentialsOf(1);
    EXPECT_FALSE(noKeyring.ok);
    EXPECT_TRUE(Has(noKeyring.error, "keyring")) << noKeyring.error;
}

TEST_F(AccountCredentialsTest, CommandsGiveAPasswordOrATokenOrTheirError) {
    Fill(1, "Scripted");
    Fill(2, "Outlook", "outlook.office365.com", "ann@outlook.example");
    Fill(3, "Broken");
    Fill(4, "Silent");
    ASSERT_TRUE(a().SetPasswordCommand(1, EPasswordStore::Command, "printf 'p@ss word\\n'"));
    ASSERT_TRUE(a().SetPasswordCommand(2, EPasswordStore::OAuth2Command, "echo tok.EN-123"));
    ASSERT_TRUE(a().SetPasswordCommand(3, EPasswordStore::Command, "echo no entry >&2; exit 3"));
    ASSERT_TRUE(a().SetPasswordCommand(4, EPasswordStore::OAuth2Command, "true"));
    EXPECT_FALSE(a().SetPasswordCommand(5, EPasswordStore::Keyring, "echo x"));
    EXPECT_FALSE(a().SetPasswordCommand(5, EPasswordStore::Command, ""));
    EXPECT_EQ(a().sheet.CellText(1, AccountCol::Password), "(command)");
    EXPECT_EQ(a().sheet.CellText(2, AccountCol::Password), "(token command)");

    const struct {
        int row;
        bool ok;
        ECredentialKind kind;
        const char* secretOrErrorPart;
    } cases[] = {
        {1, true, ECredentialKind::Password, "p@ss word"},
        {2, true, ECredentialKind::OAuth2Token, "tok.EN-123"},
        {3, false, ECredentialKind::Password, "no entry"},
        {4, false, ECredentialKind::OAuth2Token, "printed nothing"},
    };
    for (const auto& c : cases) {
        const SCredentialResult got = Of(c.row);
        EXPECT_EQ(got.ok, c.ok) << c.row << " " << got.error;
        EXPECT_EQ(got.kind, c.kind) << c.row;
        if (c.ok) EXPECT_EQ(got.secret, c.secretOrErrorPart);
        else EXPECT_TRUE(Has(got.error, c.secretOrErrorPart)) << got.error;
    }
    EXPECT_EQ(store.Calls(), 0);   // a command account never asks the keyring

    // A command that prints a line break inside cannot be sent.
    ASSERT_TRUE(a().SetPasswordCommand(1, EPasswordStore::Command, "printf 'a\\nb\\n'"));
    EXPECT_FALSE(Of(1).ok);
}

// An account read into a record asks for its password from the same place
// as its row does (what a dialog does for an account not saved yet); the
// password typed for it is the one given.
TEST_F(AccountCredentialsTest, ARecordAsksWhereItsRowAsks) {
    Fill(1, "Scripted");
    ASSERT_TRUE(a().SetPasswordCommand(1, EPasswordStore::Command, "printf 'p@ss word\\n'"));
    Fill(2, "Work");
    ASSERT_TRUE(a().StorePassword(2, "kept in the keyring", EPasswordStore::Keyring));
    a().passwords[2].clear();
    const CAccountCredentials credentials(a(), SharedStore());
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        const SCredentialRequest byRow = credentials.RequestOf(row);
        const SCredentialRequest byRecord = credentials.RequestOf(a().AccountAt(row), "");
        EXPECT_EQ(byRecord.store, byRow.store);
        EXPECT_EQ(byRecord.key.user, byRow.key.user);
        EXPECT_EQ(byRecord.key.host, byRow.key.host);
        EXPECT_EQ(byRecord.key.label, byRow.key.label);
        EXPECT_EQ(byRecord.command, byRow.command);
        EXPECT_EQ(CAccountCredentials::Resolve(byRecord).secret, CAccountCredentials::Resolve(byRow).secret);
    }
    SAccount typedIn;
    typedIn.user = "ann";
    typedIn.host = "pop.example.org:995";
    const SCredentialRequest typed = credentials.RequestOf(typedIn, "typed now");
    EXPECT_EQ(typed.store, EPasswordStore::Keyring);   // the table's default, with a keyring
    EXPECT_EQ(typed.key.host, "pop.example.org");
    EXPECT_EQ(CAccountCredentials::Resolve(typed).secret, "typed now");
}

TEST_F(AccountCredentialsTest, TheFileStoreKeepsItsRuleAndItsScramble) {
    Fill(1, "Old");
    a().sheet.SetCellText(1, AccountCol::PasswordStore, "file");
    EXPECT_FALSE(Of(1).ok);   // no password yet
    std::string error;
    EXPECT_FALSE(a().StorePassword(1, "pa$$w0rd!", EPasswordStore::File, &error));
    EXPECT_EQ(error, kFilePasswordRefusal);
    ASSERT_TRUE(a().StorePassword(1, "abc", EPasswordStore::File));
    EXPECT_EQ(store.Calls(), 0);
    const SCredentialResult got = Of(1);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.secret, "abc");

    ASSERT_TRUE(a().SaveAccounts("a.vts"));
    CSheet file;
    ASSERT_TRUE(file.ReadFile(Path("a.vts")));
    EXPECT_EQ(file.CellText(1, AccountCol::Info), ScramblePassword("abc"));
    EXPECT_EQ(file.CellText(1, AccountCol::PasswordStore), "file");
}

TEST_F(AccountCredentialsTest, ATypedPasswordGoesToTheRowsStoreOrIsRefusedWhereTyped) {
    Fill(1, "Work");
    const struct {
        const char* typed;
        ESecretStatus keyring;
        bool kept;
        const char* messagePart;
    } cases[] = {
        {"pa$$w0rd!", ESecretStatus::Ok, true, ""},
        {"with space \xe2\x82\xac", ESecretStatus::Ok, true, ""},
        {"line\nbreak", ESecretStatus::Ok, false, "line break"},
        {"car\rriage", ESecretStatus::Ok, false, "line break"},
        {"locked1", ESecretStatus::Locked, false, "locked"},
        {"nobus1", ESecretStatus::NoService, false, "--password-store file"},
    };
    std::string last = "first!";
    ASSERT_EQ(Type(1, AccountCol::Password, last), "******");
    for (const auto& c : cases) {
        ui.boxes.clear();
        store.SimulateStatus(c.keyring);
        const std::string shown = Type(1, AccountCol::Password, c.typed);
        store.SimulateStatus(ESecretStatus::Ok);
        if (c.kept) {
            last = c.typed;
            EXPECT_TRUE(ui.boxes.empty()) << c.typed;
            EXPECT_EQ(shown, std::string(last.size(), '*'));
        } else {
            ASSERT_EQ(ui.boxes.size(), 1u) << c.typed;
            EXPECT_TRUE(Has(ui.BoxTexts()[0], c.messagePart)) << ui.BoxTexts()[0];
            // Refused where typed: the cell keeps the previous asterisks,
            // never the text typed.
            EXPECT_EQ(shown, std::string(last.size(), '*')) << c.typed;
        }
        // What is sent is always the password typed last and kept, and the
        // keyring holds that one.
        EXPECT_EQ(Of(1).secret, last) << c.typed;
        EXPECT_EQ(store.Get(a().SecretKeyOf(1)).secret, last) << c.typed;
    }
}

TEST_F(AccountCredentialsTest, APasswordRetypedAfterAFailedLogInIsTheOneSent) {
    Fill(1, "Work");
    ASSERT_EQ(Type(1, AccountCol::Password, "wrong#1"), "*******");
    EXPECT_EQ(Of(1).secret, "wrong#1");
    // The server refused it; the user types the right one (a stale copy in
    // the keyring must not win, nor the first one).
    ASSERT_EQ(Type(1, AccountCol::Password, "right#2"), "*******");
    EXPECT_EQ(Of(1).secret, "right#2");
    a().passwords[1].clear();   // a later run reads the keyring
    EXPECT_EQ(Of(1).secret, "right#2");

    // In the file store the same: a refused retype shows an error and the
    // store keeps the last password it took.
    Fill(2, "Old");
    a().sheet.SetCellText(2, AccountCol::PasswordStore, "file");
    Type(2, AccountCol::Password, "first1");
    Type(2, AccountCol::Password, "second2");
    EXPECT_EQ(Of(2).secret, "second2");
}

TEST_F(AccountCredentialsTest, TheStoreCellsAreEditedWithTheirRules) {
    Fill(1, "Work");
    ui.boxes.clear();
    Type(1, AccountCol::PasswordStore, "vault");
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(a().sheet.CellText(1, AccountCol::PasswordStore), "");

    // A file password moves into the keyring when the cell says so.
    a().sheet.SetCellText(1, AccountCol::PasswordStore, "file");
    Type(1, AccountCol::Password, "abc");
    EXPECT_EQ(Type(1, AccountCol::PasswordStore, " Keyring "), "keyring");
    EXPECT_EQ(store.Get(a().SecretKeyOf(1)).secret, "abc");

    // A symbol password cannot go to the file: the choice is refused.
    Type(1, AccountCol::Password, "a$b");
    ui.boxes.clear();
    EXPECT_EQ(Type(1, AccountCol::PasswordStore, "file"), "keyring");
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{kFilePasswordRefusal});

    // A command typed makes the account a command account.
    Type(1, AccountCol::PasswordCommand, "pass show mail/work");
    EXPECT_EQ(a().sheet.CellText(1, AccountCol::PasswordStore), "command");
    EXPECT_EQ(a().sheet.CellText(1, AccountCol::Password), "(command)");
    EXPECT_EQ(a().passwords[1], "");
    ui.boxes.clear();
    EXPECT_EQ(Type(1, AccountCol::Password, "typed"), "(command)");
    EXPECT_EQ(ui.boxes.size(), 1u);
}

// --- the account file -----------------------------------------------------------------

TEST_F(AccountCredentialsTest, TheNewColumnsRoundTripAndAnOldFileKeepsItsPasswords) {
    Fill(1, "Keyring");
    Fill(2, "File");
    Fill(3, "Command");
    Fill(4, "Token");
    ASSERT_TRUE(a().StorePassword(1, "k!y", EPasswordStore::Keyring));
    ASSERT_TRUE(a().StorePassword(2, "f1le", EPasswordStore::File));
    ASSERT_TRUE(a().SetPasswordCommand(3, EPasswordStore::Command, "pass show x"));
    ASSERT_TRUE(a().SetPasswordCommand(4, EPasswordStore::OAuth2Command, "token-helper --user ann"));
    ASSERT_TRUE(a().SaveAccounts("new.vts"));

    CSheet file;
    ASSERT_TRUE(file.ReadFile(Path("new.vts")));
    EXPECT_EQ(file.CellText(1, AccountCol::Info), "");   // never in the file
    EXPECT_EQ(file.CellText(2, AccountCol::Info), ScramblePassword("f1le"));
    EXPECT_EQ(file.ColumnHeading(AccountCol::PasswordStore), "PassWord Store");
    EXPECT_EQ(file.ColumnHeading(AccountCol::OAuth2Command), "OAuth2 Token Command");

    CRecordingUi ui2;
    CContext otherCtx(ui2);
    otherCtx.folder.InitWorkingDirectory(dir);
    CAccountTable other(otherCtx);
    other.SetSecretStore(SharedStore());
    other.LoadAccounts(Path("new.vts"));
    const char* const stores[] = {"keyring", "file", "command", "oauth2"};
    for (int r = 1; r <= 4; ++r)
        EXPECT_EQ(other.sheet.CellText(r, AccountCol::PasswordStore), stores[r - 1]) << r;
    EXPECT_EQ(other.passwords[1], "");
    EXPECT_EQ(other.passwords[2], "f1le");
    EXPECT_EQ(other.sheet.CellText(3, AccountCol::PasswordCommand), "pass show x");
    EXPECT_EQ(other.sheet.CellText(4, AccountCol::OAuth2Command), "token-helper --user ann");
    EXPECT_EQ(CAccountCredentials(other, SharedStore()).CredentialsOf(1).secret, "k!y");
    EXPECT_EQ(CAccountCredentials(other, SharedStore()).CredentialsOf(2).secret, "f1le");
    EXPECT_TRUE(ui2.boxes.empty());

    // A file of a program without the store column: passwords in the file.
    CSheet old;
    old.SetCellText(1, AccountCol::Name, "Old");
    old.SetCellText(1, AccountCol::Host, "h");
    old.SetCellText(1, AccountCol::User, "u");
    old.SetCellText(1, AccountCol::Password, "***");
    old.SetCellText(1, AccountCol::Info, ScramblePassword("abc"));
    ASSERT_TRUE(old.WriteFile(Path("old.vts")));
    other.LoadAccounts(Path("old.vts"));
    EXPECT_EQ(other.sheet.CellText(1, AccountCol::PasswordStore), "file");
    EXPECT_EQ(other.passwords[1], "abc");
    EXPECT_EQ(other.sheet.ColumnHeading(AccountCol::PasswordStore), "PassWord Store");

    // A keyring account never takes a password from the file's Info cell.
    CSheet forged = file;
    forged.SetCellText(1, AccountCol::Info, ScramblePassword("planted"));
    ASSERT_TRUE(forged.WriteFile(Path("forged.vts")));
    other.LoadAccounts(Path("forged.vts"));
    EXPECT_EQ(other.passwords[1], "");
}

TEST_F(AccountCredentialsTest, TheFileIsWrittenOwnerOnlyAndAWiderOneIsTightened) {
    Fill(1, "Work");
    ASSERT_TRUE(a().SaveAccounts("acc.vts"));
    EXPECT_EQ(ModeOf(Path("acc.vts")), 0600);
    ASSERT_EQ(::chmod(Path("acc.vts").c_str(), 0644), 0);
    ASSERT_TRUE(a().SaveAccounts("acc.vts"));
    EXPECT_EQ(ModeOf(Path("acc.vts")), 0600);
}

TEST_F(AccountCredentialsTest, ADamagedAccountFileIsKeptAsideAndTheUserTold) {
    Fill(1, "Work");
    ASSERT_TRUE(a().StorePassword(1, "abc", EPasswordStore::File));
    ASSERT_TRUE(a().SaveAccounts("acc.vts"));
    std::string good;
    ASSERT_TRUE(ReadWholeFile(Path("acc.vts"), good));

    std::string damaged = good;
    damaged[0] = '\xff';   // the first bytes lost
    const std::string cases[] = {damaged, good.substr(0, good.size() / 2), ""};
    // Each damage gets a copy of its own: an earlier one is never replaced.
    const std::string copies[] = {"acc.vts.unreadable", "acc.vts.unreadable-2",
                                  "acc.vts.unreadable-3"};
    int n = 0;
    for (const auto& bytes : cases) {
        const std::string copy = copies[n++];
        ASSERT_TRUE(WriteFileAtomically(Path("acc.vts"), bytes));
        ui.boxes.clear();
        CRecordingUi ui2;
        CContext otherCtx(ui2);
        otherCtx.folder.InitWorkingDirectory(dir);
        CAccountTable other(otherCtx);
        other.LoadAccounts(Path("acc.vts"));
        EXPECT_FALSE(other.LoadError().empty());
        ASSERT_EQ(ui2.boxes.size(), 1u);
        EXPECT_TRUE(Has(ui2.BoxTexts()[0], "could not be read")) << ui2.BoxTexts()[0];
        EXPECT_TRUE(Has(ui2.BoxTexts()[0], copy)) << ui2.BoxTexts()[0];
        EXPECT_EQ(other.RowCount(), 0);
        std::string kept;
        ASSERT_TRUE(ReadWholeFile(Path(copy), kept));
        EXPECT_EQ(kept, bytes);
    }
    std::string first;
    ASSERT_TRUE(ReadWholeFile(Path(copies[0]), first));
    EXPECT_EQ(first, damaged);
}

TEST_F(AccountCredentialsTest, PasswordsLeaveTheFileOnlyWhenTheKeyringTookThem) {
    for (int r = 1; r <= 3; ++r) {
        Fill(r, "A" + std::to_string(r), "h" + std::to_string(r), "u");
        ASSERT_TRUE(a().StorePassword(r, "pw" + std::to_string(r), EPasswordStore::File));
    }
    ASSERT_TRUE(a().SaveAccounts("acc.vts"));
    EXPECT_EQ(a().FilePasswordCount(), 3);

    store.SimulateStatus(ESecretStatus::NoService);
    SPasswordMove move = a().MovePasswordsToKeyring("acc.vts");
    EXPECT_EQ(move.moved, 0);
    EXPECT_EQ(move.left, 3);
    EXPECT_TRUE(Has(move.error, "cannot be reached")) << move.error;
    CSheet file;
    ASSERT_TRUE(file.ReadFile(Path("acc.vts")));
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(file.CellText(r, AccountCol::Info), ScramblePassword("pw" + std::to_string(r)));

    store.SimulateStatus(ESecretStatus::Ok);
    move = a().MovePasswordsToKeyring("acc.vts");
    EXPECT_EQ(move.moved, 3);
    EXPECT_EQ(move.left, 0);
    EXPECT_EQ(a().FilePasswordCount(), 0);
    ASSERT_TRUE(file.ReadFile(Path("acc.vts")));
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(file.CellText(r, AccountCol::Info), "") << r;
        EXPECT_EQ(file.CellText(r, AccountCol::PasswordStore), "keyring") << r;
        EXPECT_EQ(store.Get(a().SecretKeyOf(r)).secret, "pw" + std::to_string(r));
    }
}

}  // namespace

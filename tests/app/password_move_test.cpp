// The offer, made once, to move the account file's passwords into the
// keyring: asked only where a keyring answers, remembered in the settings
// file whatever the answer, and told how many moved.

#include <gtest/gtest.h>

#include <memory>

#include "accounts/memory_secret_store.h"
#include "sheet/sheet.h"
#include "support/app_fixture.h"
#include "support/layers.h"

namespace {

// Writes an older account file with two scrambled passwords in the Info cell, gives the app an
// in-memory keyring, and starts it on that folder.
class PasswordMoveTest : public CAppFixture {
protected:
    void SetUp() override {
        CAppFixture::SetUp();
        // An account file of an earlier version: two passwords in it.
        CSheet old;
        for (int r = 1; r <= 2; ++r) {
            old.SetCellText(r, AccountCol::Name, "A" + std::to_string(r));
            old.SetCellText(r, AccountCol::Host, "pop" + std::to_string(r) + ".example.org");
            old.SetCellText(r, AccountCol::User, "u");
            old.SetCellText(r, AccountCol::Password, "***");
            old.SetCellText(r, AccountCol::Info, ScramblePassword("pw" + std::to_string(r)));
        }
        ASSERT_TRUE(old.WriteFile(Path(SWorkingFiles::kAccount)));
        auto owned = std::make_unique<CMemorySecretStore>();
        // The raw pointer is taken before ownership passes to the app, so the tests can look into
        // the store.
        store = owned.get();
        app.UseSecretStore(std::move(owned));
        app.Start(dir);
        // Boxes shown while starting are dropped, so each test counts only those of the offer.
        ui.boxes.clear();
    }
    CMemorySecretStore* store = nullptr;
};

TEST_F(PasswordMoveTest, AskedOnceMovesThePasswordsAndSaysHowMany) {
    app.OfferPasswordMove();
    // With no answer queued the passwords move: one box is the offer, the other the count.
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_NE(ui.boxes[0].text.find("2 account passwords are kept in the account file"), std::string::npos);
    EXPECT_EQ(ui.boxes[1].text, "2 passwords were moved into " + store->Name() + ".");
    EXPECT_EQ(store->Size(), 2u);
    CSheet file;
    ASSERT_TRUE(file.ReadFile(Path(SWorkingFiles::kAccount)));
    for (int r = 1; r <= 2; ++r) {
        EXPECT_EQ(file.CellText(r, AccountCol::Info), "");
        // Each moved password leaves the file, and the row records where it now is.
        EXPECT_EQ(file.CellText(r, AccountCol::PasswordStore), "keyring");
    }
    // Never again, also in a later run.
    CRecordingUi ui2;
    // A second core on the same folder asks nothing, so the settings file carries the answer
    // across runs.
    CAppCore later(ui2);
    later.UseSecretStore(std::make_unique<CMemorySecretStore>());
    later.Start(dir);
    later.OfferPasswordMove();
    EXPECT_TRUE(ui2.boxes.empty());
}

TEST_F(PasswordMoveTest, ANoKeepsThePasswordsInTheFileAndIsRemembered) {
    ui.QueueAnswer(EAnswer::No);
    app.OfferPasswordMove();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(store->Size(), 0u);
    EXPECT_EQ(app.Accounts().FilePasswordCount(), 2);
    // Asked again in the same run, nothing more is shown.
    app.OfferPasswordMove();
    EXPECT_EQ(ui.boxes.size(), 1u);
    CSettings settings(app.Context().folder);
    ASSERT_TRUE(settings.ReadSettingsFile());
    EXPECT_TRUE(settings.passwordMoveOffered);
}

TEST_F(PasswordMoveTest, WithoutAReachableKeyringNothingIsAskedYet) {
    // An unreachable or locked keyring asks nothing and leaves the flag unset, so the offer is
    // made once the keyring answers.
    for (ESecretStatus status : {ESecretStatus::NoService, ESecretStatus::Locked}) {
        store->SimulateStatus(status);
        app.OfferPasswordMove();
        EXPECT_TRUE(ui.boxes.empty());
        EXPECT_FALSE(app.Settings().passwordMoveOffered);
    }
    store->SimulateStatus(ESecretStatus::Ok);
    ui.QueueAnswer(EAnswer::No);
    app.OfferPasswordMove();
    EXPECT_EQ(ui.boxes.size(), 1u);
}

}  // namespace

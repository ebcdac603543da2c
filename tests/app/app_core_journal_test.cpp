// What the core adds around the deletion journal and the folder lock: the
// journal opened on first use in the working folder (a damaged one reported
// once), the "Deleted mail..." command, and one core at a time per folder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "base/file_io.h"
#include "app/command_bar.h"
#include "journal/deletion_journal.h"
#include "support/app_fixture.h"
#include "support/layers.h"

namespace {

using AppCoreJournalTest = CAppFixture;

}  // namespace

TEST_F(AppCoreJournalTest, TheJournalOpensOnFirstUseInTheWorkingFolderAndStaysOpen) {
    // Nothing in the fixture's folder creates the journal; the first Journal call does.
    EXPECT_FALSE(FileExists(Path(CDeletionJournal::kFileName)));
    CDeletionJournal* journal = app.Journal();
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->Path(), Path(CDeletionJournal::kFileName));
    EXPECT_TRUE(FileExists(journal->Path()));
    // Later calls hand back the same open journal instead of opening the file again.
    EXPECT_EQ(app.Journal(), journal);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(AppCoreJournalTest, ADamagedJournalIsReportedOnceAndAMissingFolderEveryTime) {
    // A file of 4096 filler bytes is not a journal the core can read, so opening it takes the
    // damaged path.
    ASSERT_TRUE(WriteFileAtomically(Path(CDeletionJournal::kFileName), std::string(4096, 'x')));
    ASSERT_NE(app.Journal(), nullptr);
    ASSERT_NE(app.Journal(), nullptr);
    // Two calls but one box: the damage is reported on the first open only.
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].text.find("was damaged"), std::string::npos) << ui.boxes[0].text;

    CRecordingUi otherUi;
    CAppCore other(otherUi);
    other.Start(Path("no such folder"));
    std::string error;
    // The optional pointer receives the reason for the failure; a missing folder gives no journal.
    EXPECT_EQ(other.Journal(&error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(other.Journal(), nullptr);
    // Unlike damage, a missing folder shows a box on every call, here two, and the first box
    // quotes the same reason.
    ASSERT_EQ(otherUi.boxes.size(), 2u);
    EXPECT_NE(otherUi.boxes[0].text.find(error), std::string::npos) << otherUi.boxes[0].text;
}

TEST_F(AppCoreJournalTest, DeletedMailCommandOpensTheWindow) {
    CCommandBar bar(app);
    bar.OnCommand(FrameCmd::DeletedMail);
    EXPECT_EQ(ui.deletedMailShown, 1);
}

TEST_F(AppCoreJournalTest, OneCoreAtATimeHoldsTheFolderUntilItGoes) {
    {
        CRecordingUi firstUi;
        CAppCore first(firstUi);
        first.Start(dir);
        // Start alone does not take the folder; TakeFolder does.
        EXPECT_FALSE(first.HoldsFolder());
        ASSERT_EQ(first.TakeFolder("first").state, EFolderLock::Taken);
        EXPECT_TRUE(first.HoldsFolder());
        EXPECT_EQ(first.TakeFolder("first").state, EFolderLock::Taken);   // again: still held

        const SFolderLockResult refused = app.TakeFolder("second");
        EXPECT_EQ(refused.state, EFolderLock::Busy);
        // Both cores live in this process, so the holder is this pid, with the program name the
        // holder passed.
        EXPECT_EQ(refused.holderPid, ::getpid());
        EXPECT_EQ(refused.holderProgram, "first");
        EXPECT_FALSE(app.HoldsFolder());
    }
    // Once first is destroyed at the end of the block the folder is free and the fixture's core
    // can take it.
    EXPECT_EQ(app.TakeFolder("second").state, EFolderLock::Taken);
    EXPECT_TRUE(app.HoldsFolder());
}

// The "Deleted mail" window over a journal recorded in a temporary working
// folder: what it lists, how the heading sorts and the search box filters,
// the text shown on a click, the keeping days, and its opening from the
// Headers menu.

#include "gui/deleted_mail_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/command_bar.h"
#include "journal/deletion_journal.h"
#include "identifier/keyword_table.h"
#include "identifier/learned_identifier.h"
#include "passes/tarnwick.h"
#include "gui/qt_user_interface.h"
#include "support/qt_application.h"
#include "support/layers.h"

namespace {

// The real Qt user interface, with message boxes recorded instead of shown.
class CQuietQtUi : public CQtUserInterface {
public:
    EAnswer MessageBox(const std::string& text, EButtons buttons, EIcon) override {
        boxes.push_back(text);
        return buttons == EButtons::YesNo ? yesNo : EAnswer::Ok;
    }
    void ShowHelpWizard(const std::string&) override {}
    // File dialogs are answered from `files`, first in first out.
    bool ChooseFile(const SFileDialog& dialog, std::string& path) override {
        dialogs.push_back(dialog);
        if (files.empty()) return false;
        path = files.front();
        files.erase(files.begin());
        return true;
    }
    std::vector<std::string> boxes;
    EAnswer yesNo = EAnswer::No;   // the answer to every Yes/No question
    std::vector<std::string> files;
    std::vector<SFileDialog> dialogs;
};

class DeletedMailWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQApplication();
        char tmpl[] = "/tmp/qm-deleted-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ui_.SetCore(&app_);
        previous_ = std::filesystem::current_path();
        app_.Start(dir_);   // works in dir_, as the program does

        CDeletionJournal journal;
        std::string error;
        ASSERT_TRUE(journal.Open(dir_, &error)) << error;
        // Recent: the core's journal purges by the real clock when it opens.
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        ASSERT_TRUE(journal.RecordConfirmedDeletion(
            {Entry(now - 3000, "Work", "uid-b", "Billing <bill@example.com>", "Your invoice", "SPAM",
                   "keyword \"invoice\" 60%", "Subject: Your invoice\r\n\r\nPay now.\r\n"),
             Entry(now - 2000, "Home", "uid-c", "Cousin <c@example.net>", "Photos", "SPAM*",
                   "marked by hand", "Subject: Photos\r\n\r\nCaf\xe9 pictures\r\n")},
            &error))
            << error;
        ASSERT_TRUE(journal.RecordConfirmedDeletion(
            {Entry(now - 1000, "Work", "uid-a", "Ads <ads@example.org>", "INVOICE overdue", "SPAM",
                   "keyword \"overdue\"", "Subject: INVOICE overdue\r\n\r\nClick.\r\n")},
            &error))
            << error;
    }
    void TearDown() override {
        // Back to where the test started before the folder goes, for the
        // tests that follow in this program.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

    static SJournalEntry Entry(std::int64_t at, const char* account, const char* uid, const char* from,
                               const char* subject, const char* status, const char* why, const char* text) {
        SJournalEntry e;
        e.deletedAt = at;
        e.account = account;
        e.uid = uid;
        e.from = from;
        e.subject = subject;
        e.date = "Wed, 01 May 2024 10:00:00 +0000";
        e.status = status;
        e.reasoning = why;
        e.storedText = text;
        return e;
    }
    static std::vector<std::string> Column(const CDeletedMailWindow& w, int column) {
        std::vector<std::string> cells;
        for (int r = 0; r < w.List()->rowCount(); ++r) cells.push_back(w.List()->item(r, column)->text().toStdString());
        return cells;
    }
    static void ClickRow(const CDeletedMailWindow& w, int row) {
        QTableWidget* list = w.List();
        const QRect cell = list->visualItemRect(list->item(row, CDeletedMailWindow::Subject));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    }

    std::string dir_;
    std::filesystem::path previous_;
    CQuietQtUi ui_;
    CAppCore app_{ui_};
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(DeletedMailWindowTest, ListsTheJournalNewestFirstAndSortsByTheHeading) {
    CDeletedMailWindow window(app_);
    window.show();
    ASSERT_EQ(window.List()->columnCount(), 6);
    Strings headings;
    for (int c = 0; c < window.List()->columnCount(); ++c)
        headings.push_back(window.List()->horizontalHeaderItem(c)->text().toStdString());
    EXPECT_EQ(headings, (Strings{"Time", "Account", "UID", "From", "Subject", "Status"}));
    EXPECT_EQ(Column(window, CDeletedMailWindow::Uid), (Strings{"uid-a", "uid-c", "uid-b"}));
    EXPECT_EQ(Column(window, CDeletedMailWindow::Account), (Strings{"Work", "Home", "Work"}));
    EXPECT_EQ(Column(window, CDeletedMailWindow::Status), (Strings{"SPAM", "SPAM*", "SPAM"}));
    EXPECT_NE(window.StatusLabel()->text().toStdString().find("3 deleted messages"), std::string::npos);

    QHeaderView* heading = window.List()->horizontalHeader();
    const QPoint uidHeading(heading->sectionViewportPosition(CDeletedMailWindow::Uid) + 5, heading->height() / 2);
    QTest::mouseClick(heading->viewport(), Qt::LeftButton, {}, uidHeading);
    const Strings byUid = Column(window, CDeletedMailWindow::Uid);
    EXPECT_TRUE(byUid == (Strings{"uid-a", "uid-b", "uid-c"}) || byUid == (Strings{"uid-c", "uid-b", "uid-a"}))
        << byUid[0];
    // Back to time, oldest first.
    window.List()->sortByColumn(CDeletedMailWindow::Time, Qt::AscendingOrder);
    EXPECT_EQ(Column(window, CDeletedMailWindow::Uid), (Strings{"uid-b", "uid-c", "uid-a"}));
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(DeletedMailWindowTest, TheSearchBoxKeepsMatchingFromOrSubjectIgnoringCase) {
    CDeletedMailWindow window(app_);
    window.show();
    QTest::keyClicks(window.SearchBox(), QStringLiteral("invoice"));
    EXPECT_EQ(Column(window, CDeletedMailWindow::Uid), (Strings{"uid-a", "uid-b"}));
    EXPECT_NE(window.StatusLabel()->text().toStdString().find("2 deleted messages found"), std::string::npos);

    window.SearchBox()->setText(QStringLiteral("example.NET"));
    EXPECT_EQ(Column(window, CDeletedMailWindow::Uid), (Strings{"uid-c"}));
    window.SearchBox()->setText(QStringLiteral("nothing like it"));
    EXPECT_EQ(window.List()->rowCount(), 0);
    window.SearchBox()->clear();
    EXPECT_EQ(window.List()->rowCount(), 3);
}

TEST_F(DeletedMailWindowTest, AClickShowsTheStoredTextAndWhyItWasDeleted) {
    CDeletedMailWindow window(app_);
    window.show();
    EXPECT_TRUE(window.Text()->toPlainText().isEmpty());
    ClickRow(window, 1);   // uid-c: a Latin-1 text
    EXPECT_EQ(window.Text()->toPlainText(), QStringLiteral("Subject: Photos\n\nCaf\u00e9 pictures\n"));
    EXPECT_EQ(window.Reason()->text(), QStringLiteral("Deleted from Home as SPAM*: marked by hand"));

    ClickRow(window, 0);
    EXPECT_TRUE(window.Text()->toPlainText().startsWith(QStringLiteral("Subject: INVOICE overdue")));
    // A search that keeps the entry keeps it shown.
    QTest::keyClicks(window.SearchBox(), QStringLiteral("overdue"));
    ASSERT_EQ(window.List()->rowCount(), 1);
    EXPECT_TRUE(window.Text()->toPlainText().startsWith(QStringLiteral("Subject: INVOICE overdue")));
}

TEST_F(DeletedMailWindowTest, TheSpinBoxSetsTheDaysKeptInTheJournal) {
    CDeletedMailWindow window(app_);
    EXPECT_EQ(window.KeepDays()->value(), CDeletionJournal::kDefaultRetentionDays);
    window.KeepDays()->setValue(7);
    window.KeepDays()->setValue(0);
    window.KeepDays()->setValue(12);
    CDeletionJournal journal;
    ASSERT_TRUE(journal.Open(dir_));
    EXPECT_EQ(journal.RetentionDays(), 12);
    // Lowering the days removes nothing at once: a spin box passes through
    // smaller numbers on the way to the one meant.
    EXPECT_EQ(window.List()->rowCount(), 3);

    CDeletedMailWindow reopened(app_);
    EXPECT_EQ(reopened.KeepDays()->value(), 12);
}

TEST_F(DeletedMailWindowTest, TheHeadersMenuOpensOneWindow) {
    QWidget frame;
    ui_.SetParentWindow(&frame);
    CCommandBar bar(app_);
    bar.OnCommand(FrameCmd::DeletedMail);
    auto* window = frame.findChild<CDeletedMailWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->List()->rowCount(), 3);
    window->close();
    bar.OnCommand(FrameCmd::DeletedMail);
    EXPECT_EQ(frame.findChildren<CDeletedMailWindow*>().size(), 1);
    EXPECT_TRUE(window->isVisible());
}

// An entry whose deletion the server never confirmed is shown as pending,
// in the list and above its text.
TEST_F(DeletedMailWindowTest, APendingEntryIsShownAsPending) {
    {
        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir_));
        std::vector<std::int64_t> ids;
        ASSERT_TRUE(journal.RecordPending(
            {Entry(static_cast<std::int64_t>(std::time(nullptr)), "Work", "uid-p", "P <p@example.org>",
                   "Unsure", "SPAM", "keyword \"unsure\"", "Subject: Unsure\r\n\r\nx\r\n")},
            ids));
    }
    CDeletedMailWindow window(app_);
    window.show();
    EXPECT_EQ(Column(window, CDeletedMailWindow::Status), (Strings{"SPAM (pending)", "SPAM", "SPAM*", "SPAM"}));
    ClickRow(window, 0);
    EXPECT_EQ(window.Reason()->text().toStdString().rfind("Pending (the server never confirmed", 0), 0u)
        << window.Reason()->text().toStdString();
}

namespace {

const std::string kWindowCopy =
    "Return-Path: <lena@example.org>\r\nFrom: Lena <lena@example.org>\r\nSubject: Tickets\r\n\r\n"
    "From row 12:\r\nseats 4 and 5\r\n";

std::string DeletedWindowRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Adds a deleted message with its whole copy; returns its id.
std::int64_t DeletedWindowRecordCopy(const std::string& dir) {
    CDeletionJournal journal;
    EXPECT_TRUE(journal.Open(dir));
    SJournalEntry e;
    e.deletedAt = static_cast<std::int64_t>(std::time(nullptr)) - 10;
    e.account = "Work";
    e.uid = "uid-t";
    e.from = "Lena <lena@example.org>";
    e.subject = "Tickets";
    e.status = "SPAM";
    e.storedText = "+OK 120 octets\r\nFrom: Lena <lena@example.org>\r\nSubject: Tickets\r\n\r\n";
    auto batch = journal.BeginPending();
    std::int64_t id = 0;
    EXPECT_TRUE(batch && batch->Add(e, id) && batch->StartCopy(id) && batch->AppendCopy(kWindowCopy) &&
                batch->FinishCopy() && batch->Commit());
    EXPECT_TRUE(journal.ConfirmDeleted({id}));
    return id;
}

int DeletedWindowRowOf(const CDeletedMailWindow& w, const char* uid) {
    for (int r = 0; r < w.List()->rowCount(); ++r)
        if (w.List()->item(r, CDeletedMailWindow::Uid)->text() == QLatin1String(uid)) return r;
    return -1;
}

void DeletedWindowClick(const CDeletedMailWindow& w, int row, Qt::KeyboardModifiers keys = {}) {
    QTableWidget* list = w.List();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, keys,
                      list->visualItemRect(list->item(row, CDeletedMailWindow::Subject)).center());
}

}  // namespace

// Save as: one message as the .eml file named (the extension added), the
// whole copy as the server sent it; several (ctrl+click) appended to an
// mbox file, and the one without a whole copy named.
// An IMAP account's message moved to Junk: the list and the reason line say
// where it went, apart from the pending and the deleted ones.
TEST_F(DeletedMailWindowTest, AMovedEntryIsShownAsMovedToJunk) {
    {
        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir_));
        std::vector<std::int64_t> ids;
        ASSERT_TRUE(journal.RecordPending(
            {Entry(static_cast<std::int64_t>(std::time(nullptr)), "Lists", "41", "M <m@example.org>",
                   "Moved away", "SPAM", "keyword \"away\"", "Subject: Moved away\r\n\r\nx\r\n")},
            ids));
        ASSERT_TRUE(journal.ConfirmMoved(ids));
    }
    CDeletedMailWindow window(app_);
    window.show();
    EXPECT_EQ(Column(window, CDeletedMailWindow::Status),
              (Strings{"SPAM (moved to Junk)", "SPAM", "SPAM*", "SPAM"}));
    ClickRow(window, 0);
    EXPECT_EQ(window.Reason()->text().toStdString().rfind("Moved to Junk (the message is in the junk folder", 0), 0u)
        << window.Reason()->text().toStdString();
    ClickRow(window, 1);
    EXPECT_EQ(window.Reason()->text().toStdString().rfind("Deleted from ", 0), 0u);
}

// Put back hands the selected entries to the work that puts them back, and
// tells what came of it: the count in the status line, each one not put
// back named in a box with why.
TEST_F(DeletedMailWindowTest, PutBackPutsTheSelectedBackAndNamesWhatCouldNot) {
    CDeletedMailWindow window(app_);
    window.show();
    std::vector<std::vector<std::int64_t>> asked;
    SPutBackResult answer;
    window.SetPutBackWork([&](CAppCore&, const std::vector<std::int64_t>& ids) {
        asked.push_back(ids);
        return answer;
    });
    // Nothing selected: asked for nothing.
    window.List()->clearSelection();
    window.List()->setCurrentItem(nullptr);
    window.PutBackButton()->click();
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes.back().find("Select the deleted messages to put back"), std::string::npos);

    ClickRow(window, 0);
    answer.putBack = 1;
    window.PutBackButton()->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], window.SelectedIds());
    EXPECT_EQ(asked[0].size(), 1u);
    EXPECT_EQ(window.StatusLabel()->text().toStdString(), "1 message put back on the server");
    EXPECT_EQ(ui_.boxes.size(), 1u);

    // Two, one of which could not go back.
    ClickRow(window, 0);
    QTest::mouseClick(window.List()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      window.List()->visualItemRect(window.List()->item(1, CDeletedMailWindow::Subject)).center());
    answer.putBack = 1;
    answer.notPutBack = {{window.SelectedIds().back(), "the server refused it: mailbox full"}};
    window.PutBackButton()->click();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].size(), 2u);
    ASSERT_EQ(ui_.boxes.size(), 2u);
    EXPECT_NE(ui_.boxes.back().find("\"" + window.List()->item(1, CDeletedMailWindow::Subject)->text().toStdString() +
                                    "\": the server refused it: mailbox full."),
              std::string::npos)
        << ui_.boxes.back();
}

TEST_F(DeletedMailWindowTest, SaveAsWritesOneAsEmlAndSeveralAsMbox) {
    DeletedWindowRecordCopy(dir_);
    CDeletedMailWindow window(app_);
    window.show();
    DeletedWindowClick(window, DeletedWindowRowOf(window, "uid-t"));
    ui_.files = {dir_ + "/tickets"};
    QTest::mouseClick(window.SaveAsButton(), Qt::LeftButton);
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_TRUE(ui_.dialogs[0].save);
    EXPECT_EQ(ui_.dialogs[0].filters.at(0).second, "*.eml");
    EXPECT_EQ(DeletedWindowRead(dir_ + "/tickets.eml"), kWindowCopy);
    EXPECT_TRUE(ui_.boxes.empty()) << ui_.boxes.front();
    EXPECT_NE(window.StatusLabel()->text().toStdString().find("1 message saved"), std::string::npos);

    DeletedWindowClick(window, DeletedWindowRowOf(window, "uid-a"), Qt::ControlModifier);
    ASSERT_EQ(window.SelectedIds().size(), 2u);
    ui_.files = {dir_ + "/both.mbox"};
    QTest::mouseClick(window.SaveAsButton(), Qt::LeftButton);
    ASSERT_EQ(ui_.dialogs.size(), 2u);
    EXPECT_EQ(ui_.dialogs[1].filters.at(0).second, "*.mbox");
    const std::string mbox = DeletedWindowRead(dir_ + "/both.mbox");
    EXPECT_NE(mbox.find("Subject: Tickets\n\n>From row 12:\nseats 4 and 5\n\n"), std::string::npos) << mbox;
    EXPECT_NE(mbox.find("Subject: INVOICE overdue\n\nClick.\n\n"), std::string::npos) << mbox;
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].find("\"INVOICE overdue\" has no whole copy"), std::string::npos) << ui_.boxes[0];

    // A dialog cancelled writes nothing.
    QTest::mouseClick(window.SaveAsButton(), Qt::LeftButton);
    EXPECT_EQ(ui_.boxes.size(), 1u);
}

// "That was good mail" learns the selected message as good and, with the
// box ticked (its default), keeps its sender; unticked, it keeps none.
TEST_F(DeletedMailWindowTest, GoodMailIsLearntAndItsSenderKeptByDefault) {
    DeletedWindowRecordCopy(dir_);
    CDeletedMailWindow window(app_);
    window.show();
    EXPECT_TRUE(window.KeepSenderBox()->isChecked());
    DeletedWindowClick(window, DeletedWindowRowOf(window, "uid-t"));
    QTest::mouseClick(window.GoodButton(), Qt::LeftButton);
    // Saving it as a file is offered; declined, nothing is written.
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].find("Save the message as a file, to put it back into your mail program?"),
              std::string::npos) << ui_.boxes[0];
    EXPECT_TRUE(ui_.dialogs.empty());
    EXPECT_NE(window.StatusLabel()->text().toStdString().find("Kept: lena@example.org"), std::string::npos)
        << window.StatusLabel()->text().toStdString();
    CKeywordIdentifier& id = app_.EnsureTarnwick().Identifier();
    EXPECT_EQ(id.keywords.CellText(1, KeywordCol::Pattern), "[From: Sender] lena@example.org");
    EXPECT_EQ(id.keywords.CellText(1, KeywordCol::Status), "Keep");
    ASSERT_NE(id.Learned(), nullptr);
    EXPECT_EQ(id.Learned()->Store().LearntClass("Work", "uid-t"), std::optional<bool>(false));

    // Accepted, the message is saved as it was on the server.
    window.KeepSenderBox()->setChecked(false);
    DeletedWindowClick(window, DeletedWindowRowOf(window, "uid-c"));
    ui_.yesNo = EAnswer::Yes;
    ui_.files = {dir_ + "/good.eml"};
    QTest::mouseClick(window.GoodButton(), Qt::LeftButton);
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/good.eml"));
    EXPECT_EQ(id.Learned()->Store().LearntClass("Home", "uid-c"), std::optional<bool>(false));
    EXPECT_EQ(id.keywords.CellText(1, KeywordCol::Pattern), "[From: Sender] lena@example.org");
    EXPECT_EQ(id.keywords.CellText(2, KeywordCol::Pattern), "");
}

// The size the copies may take is a journal setting, like the days.
TEST_F(DeletedMailWindowTest, TheSizeSpinBoxSetsTheCopiesLimit) {
    CDeletedMailWindow window(app_);
    EXPECT_EQ(window.KeepMb()->value(), CDeletionJournal::kDefaultCopyLimitMb);
    window.KeepMb()->setValue(300);
    CDeletionJournal journal;
    ASSERT_TRUE(journal.Open(dir_));
    EXPECT_EQ(journal.CopyLimitMb(), 300);
    CDeletedMailWindow reopened(app_);
    EXPECT_EQ(reopened.KeepMb()->value(), 300);
}

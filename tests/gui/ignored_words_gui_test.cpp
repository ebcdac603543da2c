// The "Ignored KeyWords" dialog, opened from the Tarnwick window's "Show"
// and "Move" buttons: modal, sorting by its heading, taking typed words, and
// asking the save question however it is closed.

#include "gui/dlg_ignored_words.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_sheet_view.h"
#include "identifier/keyword_table.h"
#include "passes/tarnwick.h"
#include "gui/dlg_tarnwick.h"
#include "support/qt_application.h"
#include "support/tarnwick_window_fixture.h"
#include "support/layers.h"

namespace {

// Text of the save question as the scripted UI records it; every test that closes the dialog
// expects it.
const char* const kSaveQuestion = "Do you want to save the changes?";

// Column 0 of every model row as strings, including the empty row the dialog adds for typing.
std::vector<std::string> Shown(const QAbstractItemModel* m) {
    std::vector<std::string> out;
    for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->index(r, 0).data().toString().toStdString());
    return out;
}

}  // namespace

// Each test gets a fresh temporary working directory, an app core started in it, and a plain shown
// widget standing in for the main window. Both are handed to the scripted UI so the Tarnwick
// window has a parent to be found under.
class IgnoredWordsGui : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureQApplication();
    }
    void SetUp() override {
        char tmpl[] = "/tmp/qm-ignwin-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        previous_ = std::filesystem::current_path();
        app = std::make_unique<CAppCore>(ui);
        ui.SetCore(app.get());
        app->Start(dir);
        app->Settings().helpWizardEnabled = false;
        ui.unanswered = EAnswer::No;
        mainWindow = std::make_unique<QWidget>();
        mainWindow->resize(1000, 700);
        mainWindow->show();
        ui.app = app.get();
        ui.mainWindow = mainWindow.get();
    }
    // The Tarnwick window goes before the main window. Posted deferred deletions are then flushed
    // while the UI's pointers are still set. The saved working directory is restored before the
    // temporary one is removed, in case the run changed it.
    void TearDown() override {
        app->DestroyTarnwick();
        mainWindow.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui.app = nullptr;
        ui.mainWindow = nullptr;
        app.reset();
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir);
    }

    std::string IgnoredPath() const { return dir + "/" + SWorkingFiles::kIgnored; }
    void WriteIgnored(const std::string& bytes) {
        std::ofstream(IgnoredPath(), std::ios::binary) << bytes;
    }
    // Whole file as bytes, so a missing trailing newline shows in comparisons; a file that cannot
    // be opened reads as empty.
    std::string ReadIgnored() {
        std::ifstream in(IgnoredPath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    CDlgTarnwick& Tarnwick() {
        app->EnsureTarnwick();
        return *CDlgTarnwick::Find(mainWindow.get());
    }
    QPushButton* Button(const char* name) {
        return Tarnwick().findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Presses a button of the Tarnwick window and runs `script` inside the
    // dialog it opens. The script must close the dialog; if it does not, a
    // watchdog does, so a failing test cannot hang.
    void PressAndScript(const char* button, std::function<void(CDlgIgnoredWords&)> script) {
        dialogSeen = false;
        // The button's click blocks in the dialog's modal loop until the dialog closes, so the
        // script is queued first. The zero-delay timer fires inside that loop, where
        // activeModalWidget is the dialog.
        QTimer::singleShot(0, [this, script] {
            auto* dialog = qobject_cast<CDlgIgnoredWords*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialogSeen = true;
            QPointer<CDlgIgnoredWords> guard = dialog;
            // The dialog is the timer's context, so a dialog already destroyed cancels the
            // watchdog. The qualified QDialog::done runs QDialog's own implementation, not an
            // override, so the forced close does not go through the dialog's closing steps.
            QTimer::singleShot(5000, dialog, [guard] {
                ADD_FAILURE() << "the dialog was left open";
                if (guard) guard->QDialog::done(QDialog::Rejected);
            });
            script(*dialog);
        });
        Button(button)->click();
        EXPECT_TRUE(dialogSeen);
    }
    // Clicks 10 pixels into the first heading section at half the header's height, which is what
    // sorts the list.
    static void ClickHeading(CDlgIgnoredWords& d) {
        QHeaderView* h = d.Grid()->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(0) + 10, h->height() / 2));
    }

    CScriptedTarnwickUi ui;
    std::unique_ptr<CAppCore> app;
    std::unique_ptr<QWidget> mainWindow;
    std::string dir;
    bool dialogSeen = false;

private:
    std::filesystem::path previous_;
};

TEST_F(IgnoredWordsGui, ShowOpensAModalListThatSortsTakesTypedWordsAndSaves) {
    // Two words with no trailing newline; the single Yes answers the save question.
    WriteIgnored("alpha\nbeta");
    ui.answers.push_back(EAnswer::Yes);

    PressAndScript("show", [this](CDlgIgnoredWords& d) {
        EXPECT_EQ(d.windowTitle(), "Ignored KeyWords");
        EXPECT_TRUE(d.isModal());
        EXPECT_EQ(d.size(), QSize(260, 400));
        EXPECT_EQ(d.Grid()->toolTip(),
                  "List of words to be ignored, eg. 'you','the', 'to', etc. Click on top row to "
                  "sort.");
        QAbstractItemModel* m = d.Grid()->model();
        EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "PATTERN/KEYWORD");
        // The file's rows and one empty row to type into.
        EXPECT_EQ(Shown(m), (std::vector<std::string>{"alpha", "beta", ""}));
        // No heading was clicked anywhere before: the first click sorts
        // descending.
        ClickHeading(d);
        EXPECT_EQ(Shown(m), (std::vector<std::string>{"beta", "alpha", ""}));
        // After the descending sort the spare empty row is row 2, so gamma is typed there.
        EXPECT_TRUE(m->setData(m->index(2, 0), QStringLiteral("gamma")));
        d.close();
        // Exactly one question is asked on close, answered Yes. The sorted order plus the new word
        // is then saved, as "beta\nalpha\ngamma" with no trailing newline. The identifier's
        // ignored list is updated to the same text.
        EXPECT_TRUE(ui.BoxTexts() == std::vector<std::string>{kSaveQuestion});
    });

    EXPECT_EQ(ReadIgnored(), "beta\nalpha\ngamma");
    EXPECT_EQ(app->Tarnwick()->Identifier().IgnoredText(), "beta\nalpha\ngamma");
}

// Escape goes through the same question. Answered No, the edit to omega is discarded and the file
// stays "alpha".
TEST_F(IgnoredWordsGui, EscapeAsksTheSaveQuestionToo) {
    WriteIgnored("alpha");
    ui.answers.push_back(EAnswer::No);

    PressAndScript("show", [](CDlgIgnoredWords& d) {
        QAbstractItemModel* m = d.Grid()->model();
        m->setData(m->index(0, 0), QStringLiteral("omega"));
        QTest::keyClick(&d, Qt::Key_Escape);
    });

    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{kSaveQuestion});
    EXPECT_EQ(ReadIgnored(), "alpha");
}

// delta is only in the open line editor of the spare row 1 and has not been committed to the
// model. Closing must commit it before asking, or the saved file would stay "alpha". The window is
// activated so the editor can take focus, which is where it is looked for when no index widget
// exists.
TEST_F(IgnoredWordsGui, AWordStillBeingTypedIsStoredBeforeTheQuestion) {
    WriteIgnored("alpha");
    ui.answers.push_back(EAnswer::Yes);

    PressAndScript("show", [](CDlgIgnoredWords& d) {
        QApplication::setActiveWindow(&d);
        CQtSheetView* grid = d.Grid();
        const QModelIndex spare = grid->model()->index(1, 0);
        grid->setCurrentIndex(spare);
        grid->edit(spare);
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(spare) ? grid->indexWidget(spare)
                                                                         : QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        editor->setText(QStringLiteral("delta"));
        d.close();
    });

    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{kSaveQuestion});
    EXPECT_EQ(ReadIgnored(), "alpha\ndelta");
}

// Only keyword rows whose Status is "Ignore" are listed. Afterwards they are saved to the ignored
// file and taken out of the keyword table, leaving "cash" alone and the count at 1. Three boxes
// are raised, answered Ok, Yes, Yes in order.
TEST_F(IgnoredWordsGui, MoveShowsTheMarkedKeywordsAndTakesThemOutOfTheTable) {
    CDlgTarnwick& w = Tarnwick();
    CSheet& k = app->Tarnwick()->Identifier().keywords;
    const std::pair<const char*, const char*> rows[] = {{"the", "Ignore"}, {"cash", ""}, {"to", "Ignore"}};
    for (int r = 0; r < 3; ++r) {
        k.SetCellText(r + 1, KeywordCol::Pattern, rows[r].first);
        k.SetCellText(r + 1, KeywordCol::Status, rows[r].second);
    }
    ui.answers = {EAnswer::Ok, EAnswer::Yes, EAnswer::Yes};

    PressAndScript("move", [](CDlgIgnoredWords& d) {
        EXPECT_EQ(Shown(d.Grid()->model()), (std::vector<std::string>{"the", "to", ""}));
        d.close();
    });

    EXPECT_EQ(ui.boxes.size(), 3u);
    EXPECT_EQ(ReadIgnored(), "the\nto");
    EXPECT_EQ(w.Grid()->model()->rowCount(), 1);
    EXPECT_EQ(w.Grid()->model()->index(0, 0).data().toString(), "cash");
    EXPECT_EQ(w.findChild<QLineEdit*>("keywordCount")->text(), "1");
}

TEST_F(IgnoredWordsGui, AFailedSaveKeepsTheDialogOpen) {
    // A directory at the file's path makes saving fail.
    std::filesystem::create_directory(IgnoredPath());
    ui.answers = {EAnswer::Ok, EAnswer::Yes, EAnswer::Ok, EAnswer::No};

    // By the first close three boxes have been shown, the third being the save error. The dialog
    // stays open with the edit kept. The second close, answered No, lets it close, and the
    // directory is left untouched.
    PressAndScript("show", [this](CDlgIgnoredWords& d) {
        QAbstractItemModel* m = d.Grid()->model();
        m->setData(m->index(0, 0), QStringLiteral("omega"));
        d.close();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(Shown(m), (std::vector<std::string>{"omega", ""}));
        ASSERT_EQ(ui.boxes.size(), 3u);
        EXPECT_EQ(ui.boxes[2].text.rfind("Could not save the file IgnoredWords.txt.", 0), 0u);
        d.close();
    });

    EXPECT_EQ(ui.boxes.size(), 4u);
    EXPECT_TRUE(std::filesystem::is_directory(IgnoredPath()));
}

// The main frame as built: panes, command bar, Stop, the Help Wizard's
// switch, and the Tarnwick window following the core.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/command_bar.h"
#include "gui/command_bar_window.h"
#include "gui/help_wizard_dlg.h"
#include "gui/main_frame.h"
#include "gui/qt_animation.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_soft_button.h"
#include "passes/tarnwick.h"
#include "gui/dlg_tarnwick.h"
#include "gui/view_account.h"
#include "gui/view_header.h"
#include "gui/view_preview.h"
#include "support/frame_fixture.h"
#include "support/qt_application.h"
#include "support/layers.h"

namespace {

// A shown main frame over a core in a fresh working folder.
using MainFrameTest = FrameFixture;

// The frame's title, three panes stacked top to bottom in a vertical splitter, and status bar
// indicators found by object name.
TEST_F(MainFrameTest, ThreeStackedPanesUnderTheCommandBar) {
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Quillmere Tarnwick 2004"));
    QSplitter* panes = frame_->Splitter();
    ASSERT_EQ(panes->count(), 3);
    EXPECT_EQ(panes->widget(0), frame_->AccountPane());
    EXPECT_EQ(panes->widget(1), frame_->HeaderPane());
    EXPECT_EQ(panes->widget(2), frame_->PreviewPane());
    EXPECT_EQ(panes->orientation(), Qt::Vertical);
    for (const char* indicator : {"CAP", "NUM", "SCRL"})
        EXPECT_NE(frame_->statusBar()->findChild<QWidget*>(QString::fromLatin1(indicator)), nullptr)
            << indicator;
}

TEST_F(MainFrameTest, CommandBarHoldsItsControlsInOrder) {
    CCommandBarWindow* bar = frame_->CommandBar();
    std::vector<std::string> order;
    // widgetForAction gives null for actions without a widget, so only controls enter `order`; the
    // expected list also fixes the font defaults, tooltips and six sizes.
    for (QAction* a : bar->actions())
        if (QWidget* w = bar->widgetForAction(a)) order.push_back(w->objectName().toStdString());
    EXPECT_EQ(order, (std::vector<std::string>{"check", "accountsMenu", "auto", "tarnwickMenu",
                                               "delete", "headersMenu", "stop", "fontGroup",
                                               "gridLinesBox", "helpMenu", "animation"}));
    EXPECT_EQ(bar->FontBox()->currentText(), QStringLiteral("Arial"));
    EXPECT_EQ(bar->SizeBox()->currentText(), QStringLiteral("8"));
    EXPECT_EQ(bar->FontBox()->toolTip(), QStringLiteral("Select Font Type"));
    EXPECT_EQ(bar->SizeBox()->toolTip(), QStringLiteral("Select Font Size"));
    EXPECT_EQ(bar->GridLinesBox()->toolTip(), QStringLiteral("Toggle Grid Line on/off"));
    EXPECT_EQ(bar->SizeBox()->count(), 6);
}

TEST_F(MainFrameTest, GridLinesBoxFlipsTheSettingWithoutFollowingIt) {
    QCheckBox* box = frame_->CommandBar()->GridLinesBox();
    // The box reads inverted: clear means the grid lines are shown, and each click flips the
    // core's setting.
    EXPECT_FALSE(box->isChecked());   // clear while grid lines are shown
    ASSERT_TRUE(app_.Context().grid.linesShown);
    QTest::mouseClick(box, Qt::LeftButton);
    // The click is handled through the core, so the test waits for it to finish before reading the
    // setting.
    ASSERT_TRUE(WaitForIdle());
    EXPECT_FALSE(app_.Context().grid.linesShown);
    // The header sheet's own grid flag follows the context setting.
    EXPECT_FALSE(app_.Headers().sheet.GridLines());
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(app_.Context().grid.linesShown);
}

TEST_F(MainFrameTest, StopSetsTheFlagAndRestartsTheAnimation) {
    CQtAnimation* animation = frame_->CommandBar()->Animation();
    // Stopping the animation first makes Playing afterwards prove that the Stop click restarted
    // it, from frame 0.
    animation->Stop();
    QTest::mouseClick(frame_->CommandBar()->Button("stop"), Qt::LeftButton);
    EXPECT_TRUE(app_.Context().stopFlag);
    EXPECT_TRUE(animation->Playing());
    EXPECT_EQ(animation->Frame(), 0);
}

TEST_F(MainFrameTest, HelpWizardCheckBoxFlipsTheSwitchOnEveryClick) {
    app_.Settings().helpWizardEnabled = true;
    // Built directly rather than through the menu; its CRLF text is shown with plain line breaks.
    CHelpWizardDlg dialog(app_, QStringLiteral("line one\r\nline two"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Quillmere TWK - Help Wizard"));
    EXPECT_EQ(dialog.TextPanel()->toPlainText(), QStringLiteral("line one\nline two"));
    EXPECT_FALSE(dialog.DisableBox()->isChecked());
    // Each click flips helpWizardEnabled: checked means disabled, unchecked enabled.
    QTest::mouseClick(dialog.DisableBox(), Qt::LeftButton);
    EXPECT_FALSE(app_.Settings().helpWizardEnabled);
    QTest::mouseClick(dialog.DisableBox(), Qt::LeftButton);
    EXPECT_TRUE(app_.Settings().helpWizardEnabled);
}

TEST_F(MainFrameTest, TarnwickWindowFollowsTheCore) {
    EXPECT_EQ(CDlgTarnwick::Find(frame_.get()), nullptr);
    // One menu choice makes the core's Tarnwick object and its window; the window's visibility
    // mirrors the core's `visible` field.
    frame_->CommandBar()->Choose(CCommandBarWindow::EMenu::Tarnwick, 10200);
    EXPECT_TRUE(WaitForIdle());
    ASSERT_NE(app_.Tarnwick(), nullptr);
    CDlgTarnwick* window = CDlgTarnwick::Find(frame_.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->isVisible(), app_.Tarnwick()->visible);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tarnwick"));
    // This second choice removes the core object; the window is only gone once pending events have
    // run, hence processEvents before Find.
    frame_->CommandBar()->Choose(CCommandBarWindow::EMenu::Tarnwick, 10204);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(app_.Tarnwick(), nullptr);
    QApplication::processEvents();
    EXPECT_EQ(CDlgTarnwick::Find(frame_.get()), nullptr);
}

TEST_F(MainFrameTest, PreviewBoxGivesThePreviewPaneToTheHeaderPaneAndBack) {
    QSplitter* panes = frame_->Splitter();
    const QList<int> before = panes->sizes();
    ASSERT_GT(before[2], 0);
    // Unchecking the preview gives all of its height to the header pane and disables HeaderBox.
    QTest::mouseClick(frame_->HeaderPane()->PreviewBox(), Qt::LeftButton);
    QList<int> off = panes->sizes();
    EXPECT_EQ(off[2], 0);
    EXPECT_EQ(off[1], before[1] + before[2]);
    EXPECT_FALSE(frame_->HeaderPane()->HeaderBox()->isEnabled());
    QTest::mouseClick(frame_->HeaderPane()->PreviewBox(), Qt::LeftButton);
    QList<int> on = panes->sizes();
    // Checking it again gives the preview a third of the header and preview heights together, e.g.
    // 300 and 0 become a preview of 100.
    EXPECT_EQ(on[2], (off[1] + off[2]) / 3);
    EXPECT_TRUE(frame_->HeaderPane()->HeaderBox()->isEnabled());
}

// The Help menu shows the pages the program carries, in its own window, and
// links between them work there; nothing is copied into the working folder.
// Readme.txt, where the welcome text sends the user, is one of them.
TEST_F(MainFrameTest, HelpPagesShowFromTheProgramAndNothingLandsInTheWorkingFolder) {
    const std::filesystem::path folder(dir_);
    struct Case {
        int command;
        const char* page;
        const char* text;
    } cases[] = {{FrameCmd::Help, "qrc:/help/index.htm", "Three easy steps"},
                 {FrameCmd::Contact, "qrc:/help/contacts.htm", "Contact us / feedback"}};
    for (const Case& c : cases) {
        // Each command opens the shared help browser on a page from the program's resources, not
        // from disk.
        frame_->CommandBar()->Commands().OnCommand(c.command);
        QTextBrowser* help = ui_.HelpWindow();
        ASSERT_NE(help, nullptr) << c.page;
        EXPECT_TRUE(help->isVisible());
        EXPECT_EQ(help->source().toString().toStdString(), c.page);
        EXPECT_TRUE(help->toPlainText().contains(QString::fromLatin1(c.text))) << c.page;
    }
    EXPECT_TRUE(ui_.boxes.empty());
    // From the contacts page back to the help, and on to the Readme, as a
    // click on their links goes (relative to the page shown).
    QTextBrowser* help = ui_.HelpWindow();
    // resolved() takes the link relative to the page shown, as a click in the browser would.
    help->setSource(help->source().resolved(QUrl(QStringLiteral("index.htm"))));
    EXPECT_TRUE(help->toPlainText().contains(QStringLiteral("Three easy steps")));
    EXPECT_TRUE(help->toHtml().contains(QStringLiteral("href=\"Readme.txt\"")));
    help->setSource(help->source().resolved(QUrl(QStringLiteral("Readme.txt"))));
    for (const char* step : {"Check!", "Auto*", "Delete!"})
        EXPECT_TRUE(help->toPlainText().contains(QString::fromLatin1(step))) << step;
    // Showing the pages must not write copies into the working folder.
    for (const char* name : {"Readme.txt", "index.htm", "contacts.htm"})
        EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
    help->close();
}

// --- closing ---------------------------------------------------------------

constexpr const char* kMainSaveQuestion = "Do you want to save the changes?";

// Adds helpers for closing tests: a Tarnwick window with unsaved keyword changes, and a check for
// the settings file that shutdown writes.
class MainFrameCloseTest : public MainFrameTest {
protected:
    // The Tarnwick window up, with keywords that differ from the file.
    CDlgTarnwick* OpenChangedTarnwick() {
        frame_->CommandBar()->Choose(CCommandBarWindow::EMenu::Tarnwick, 10200);
    EXPECT_TRUE(WaitForIdle());
        EXPECT_NE(app_.Tarnwick(), nullptr);
        if (!app_.Tarnwick()) return nullptr;
        // Marking the keywords changed makes closing ask the save question; earlier boxes are
        // cleared so each test counts only its own.
        app_.Tarnwick()->Identifier().keywordsChanged = true;
        CDlgTarnwick* window = CDlgTarnwick::Find(frame_.get());
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(window && window->isVisible());
        ui_.boxes.clear();
        return window;
    }
    bool SettingsWritten() const {
        // The settings file is written only by the shut-down, so its presence tells whether the
        // close went through.
        return std::filesystem::exists(std::filesystem::path(dir_) / SWorkingFiles::kSetting);
    }
};

TEST_F(MainFrameCloseTest, CancelAtTheSaveQuestionKeepsEverythingAndTheNextCloseAsksAgain) {
    CDlgTarnwick* window = OpenChangedTarnwick();
    ASSERT_NE(window, nullptr);
    ui_.answer = EAnswer::Cancel;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // close() returns false when the frame refuses the close, as it does on Cancel.
        EXPECT_FALSE(frame_->close()) << attempt;
        QApplication::processEvents();
        EXPECT_TRUE(frame_->isVisible()) << attempt;
        // One question per attempt, so after attempt 2 there are exactly two.
        EXPECT_EQ(ui_.boxes, std::vector<std::string>(attempt, kMainSaveQuestion));
        ASSERT_NE(app_.Tarnwick(), nullptr);
        EXPECT_TRUE(app_.Tarnwick()->Identifier().keywordsChanged);
        EXPECT_EQ(CDlgTarnwick::Find(frame_.get()), window);
        EXPECT_TRUE(window->isVisible());
        // Nothing of the shut-down ran.
        EXPECT_FALSE(SettingsWritten());
    }
    // Answering No lets the close finish: the third question, the Tarnwick core gone and the
    // settings written.
    ui_.answer = EAnswer::No;
    EXPECT_TRUE(frame_->close());
    EXPECT_EQ(ui_.boxes.size(), 3u);
    EXPECT_EQ(app_.Tarnwick(), nullptr);
    EXPECT_TRUE(SettingsWritten());
}

// The whole way out, as a user's close goes: the main window's close ends
// the event loop unless the user keeps the Tarnwick's changes.
struct SCloseCase {
    const char* name;
    bool changed;
    EAnswer answer;
    // `ends` is whether the event loop ends through the close itself, with code 0, and `questions`
    // is how many save questions are asked.
    bool ends;
    std::size_t questions;
};

class MainFrameExitTest : public MainFrameCloseTest,
                          public ::testing::WithParamInterface<SCloseCase> {};

TEST_P(MainFrameExitTest, ClosingTheMainWindowEndsTheProgramUnlessTheUserCancels) {
    const SCloseCase& c = GetParam();
    ASSERT_NE(OpenChangedTarnwick(), nullptr);
    app_.Tarnwick()->Identifier().keywordsChanged = c.changed;
    ui_.answer = c.answer;
    bool stillShown = false;
    // The close is posted into the loop started below, so it runs as a user's close would, inside
    // exec.
    QTimer::singleShot(0, frame_.get(), [&] {
        frame_->close();
        // A close that was kept ends the loop here; one that was not has
        // already asked the loop to end.
        QTimer::singleShot(0, [&] {
            stillShown = frame_->isVisible();
            if (stillShown) QCoreApplication::exit(7);
        });
    });
    // A loop that nothing ends would hang the test: give up after a while.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The watchdog ends a loop that nothing else ends with code 99, which fails the test instead
    // of hanging it.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);
    const int rc = QApplication::exec();
    EXPECT_EQ(rc, c.ends ? 0 : 7);
    EXPECT_EQ(stillShown, !c.ends);
    EXPECT_EQ(ui_.boxes, std::vector<std::string>(c.questions, kMainSaveQuestion));
    EXPECT_EQ(SettingsWritten(), c.ends);
}

// Unchanged keywords end the program with no question even though the answer would be Cancel; the
// case names become the test names.
INSTANTIATE_TEST_SUITE_P(
    Answers, MainFrameExitTest,
    ::testing::Values(SCloseCase{"Unchanged", false, EAnswer::Cancel, true, 0},
                      SCloseCase{"ChangedNotSaved", true, EAnswer::No, true, 1},
                      SCloseCase{"ChangedCancelled", true, EAnswer::Cancel, false, 1}),
    [](const ::testing::TestParamInfo<SCloseCase>& info) { return std::string(info.param.name); });

}  // namespace

// The Tarnwick window over the core's CTarnwick: what it shows at the first
// opening, the spin arrows, the field check before Update, the close box,
// following the core when the Tarnwick is shown, hidden or destroyed, and
// staying usable (but not closable) while a pass dispatches events.

#include "gui/dlg_tarnwick.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "app/app_core.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_sheet_view.h"
#include "identifier/keyword_table.h"
#include "identifier/learned_identifier.h"
#include "passes/tarnwick.h"
#include "messages/message_row.h"
#include "support/qt_application.h"
#include "support/tarnwick_window_fixture.h"
#include "support/layers.h"

namespace {


}  // namespace

class TarnwickWindowGui : public CTarnwickWindowFixture {
protected:
    CDlgTarnwick* Window() { return CDlgTarnwick::Find(mainWindow.get()); }
    CDlgTarnwick& Open() {
        app->EnsureTarnwick();
        CDlgTarnwick* w = Window();
        EXPECT_NE(w, nullptr);
        return *w;
    }
    template <class T>
    T* Child(const char* name) {
        CDlgTarnwick* w = Window();
        return w ? w->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    QString Text(const char* edit) { return Child<QLineEdit>(edit)->text(); }

    // Message rows that Update can learn from.
    void AddMessages(int count) {
        CSheet& s = app->Headers().sheet;
        for (int i = 1; i <= count; ++i) {
            const int row = s.LastUsedRow() + 1;
            s.SetCellText(row, MessageCol::From, "ann (ann@example.org)");
            s.SetCellText(row, MessageCol::Subject, "cheap pills number " + std::to_string(i));
            s.SetCellText(row, MessageCol::ReturnPath, "ann@example.org");
            s.SetCellText(row, MessageCol::ToCc, "jsmith@example.com");
            s.SetCellText(row, MessageCol::Uid, "uid" + std::to_string(i));
            s.SetCellNumber(row, MessageCol::NRow, row);
            app->Headers().messages.SetText(row, "+ok\r\nsubject: cheap\r\n\r\nbuy cheap pills now\r\n");
        }
    }
    // A message row of the learned method's kind: spam from a bulk sender
    // or a meeting note from a colleague.
    void AddMarked(bool spam, const std::string& status) {
        CSheet& s = app->Headers().sheet;
        const int row = s.LastUsedRow() + 1;
        const std::string from = spam ? "deals (deals@bulk.example)" : "ann (ann@example.org)";
        const std::string subject =
            (spam ? "cheap pills offer " : "project meeting notes ") + std::to_string(row);
        const std::string body = spam ? "buy cheap pills viagra casino winner now"
                                      : "agenda for the project meeting on monday";
        s.SetCellText(row, MessageCol::Status, status);
        s.SetCellText(row, MessageCol::From, from);
        s.SetCellText(row, MessageCol::Subject, subject);
        s.SetCellText(row, MessageCol::ReturnPath, spam ? "bounce@bulk.example" : "ann@example.org");
        s.SetCellText(row, MessageCol::ToCc, "jsmith@example.com");
        s.SetCellText(row, MessageCol::Uid, "uid" + std::to_string(row));
        s.SetCellNumber(row, MessageCol::NRow, row);
        app->Headers().messages.SetText(
            row, "+ok\r\nfrom: " + from + "\r\nsubject: " + subject + "\r\n\r\n" + body + "\r\n");
    }
    std::string StatusOfSubject(const std::string& subject) {
        const CSheet& s = app->Headers().sheet;
        for (int r = 1; r <= s.LastUsedRow(); ++r)
            if (s.CellText(r, MessageCol::Subject) == subject) return s.CellText(r, MessageCol::Status);
        return "(none)";
    }
    void AddKeyword(const std::string& text, const std::string& status, double score) {
        CSheet& k = app->Tarnwick()->Identifier().keywords;
        const int row = k.LastUsedRow() + 1;
        k.SetCellText(row, KeywordCol::Pattern, text);
        k.SetCellText(row, KeywordCol::Status, status);
        k.SetCellNumber(row, KeywordCol::Score, score);
        k.SetCellNumber(row, KeywordCol::Count, 1);
    }
    void ClickCell(CQtSheetView* grid, int row, int col) {
        const QRect r = grid->visualRect(grid->model()->index(row - 1, col - 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    }

};

TEST_F(TarnwickWindowGui, FirstOpeningWithoutFilesShowsTheDefaults) {
    CDlgTarnwick& w = Open();

    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(w.windowType(), Qt::Tool);
    EXPECT_EQ(Text("maxMessagesUsed"), "500");
    EXPECT_EQ(Text("spamThreshold"), "1");
    EXPECT_EQ(Text("keywordThreshold"), "0.1");
    for (const char* zero : {"average", "minimum", "maximum", "keywordCount"})
        EXPECT_EQ(Text(zero), "0") << zero;
    EXPECT_TRUE(Child<QRadioButton>("learnNewOnly")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>("learnAll")->isChecked());
    EXPECT_EQ(Child<QLabel>("status")->text(), "Ready");
    EXPECT_EQ(Child<QProgressBar>("progress")->value(), 0);
    QAbstractItemModel* grid = w.Grid()->model();
    EXPECT_EQ(grid->rowCount(), 0);
    ASSERT_EQ(grid->columnCount(), KeywordCol::Columns);
    for (int c = 0; c < KeywordCol::Columns; ++c)
        EXPECT_EQ(grid->headerData(c, Qt::Horizontal).toString(), kKeywordHeadings[c]);
}

TEST_F(TarnwickWindowGui, OpensAtTheRightOfTheClientAreaAndNeverClipped) {
    struct SCase {
        int clientWidth, clientHeight;
    };
    for (const SCase c : {SCase{1200, 800}, SCase{300, 150}, SCase{0, 0}}) {
        SCOPED_TRACE(std::to_string(c.clientWidth) + "x" + std::to_string(c.clientHeight));
        app->DestroyTarnwick();
        app->Settings().clientWidth = c.clientWidth;
        app->Settings().clientHeight = c.clientHeight;
        CDlgTarnwick& w = Open();
        const QPoint origin = mainWindow->mapToGlobal(QPoint(0, 0));
        const QRect g = w.geometry();
        const QSize least = w.minimumSizeHint();
        EXPECT_EQ(g.top(), origin.y() + 110);
        EXPECT_GE(g.left(), origin.x());
        EXPECT_GE(g.width(), least.width());
        EXPECT_GT(g.height(), least.height());
        if (c.clientWidth == 1200) {
            // Every control fits the opening width of 348 pixels.
            EXPECT_LE(least.width(), 348);
            EXPECT_EQ(g, QRect(origin.x() + 1200 - 365, origin.y() + 110, 348, 800 - 110));
        }
    }
}

// The arrows and the arrow keys step the value the Tarnwick holds, starting
// from what the box shows; they never write the box themselves.
TEST_F(TarnwickWindowGui, SpinStepsFollowTheirFloors) {
    struct SCase {
        const char* edit;
        const char* typed;
        bool up;
        bool key;   // the arrow key in the box rather than the arrow button
        const char* once;
        const char* twice;
    };
    const SCase cases[] = {
        {"spamThreshold", "0.15", false, false, "0.1", "0.1"},
        {"spamThreshold", "0.1", true, false, "0.2", "0.3"},
        {"spamThreshold", "0.15", false, true, "0.1", "0.1"},
        {"keywordThreshold", "0.0015", false, false, "0.001", "0.001"},
        {"keywordThreshold", "0.1", true, true, "0.101", "0.102"},
        {"maxMessagesUsed", "150", false, false, "100", "100"},
        {"maxMessagesUsed", "4950", true, true, "5050", "5150"},
    };
    Open();
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " from " + c.typed);
        QLineEdit* edit = Child<QLineEdit>(c.edit);
        edit->setText(QString::fromLatin1(c.typed));
        auto step = [&] {
            if (c.key)
                QTest::keyClick(edit, c.up ? Qt::Key_Up : Qt::Key_Down);
            else
                Child<QToolButton>((std::string(c.edit) + (c.up ? "Up" : "Down")).c_str())->click();
        };
        step();
        EXPECT_EQ(edit->text(), c.once);
        step();
        EXPECT_EQ(edit->text(), c.twice);
    }
}

TEST_F(TarnwickWindowGui, TooManyMessagesTypedIsReportedWhenUpdateReadsTheFields) {
    AddMessages(3);
    Open();
    Child<QLineEdit>("maxMessagesUsed")->setText("6000");

    Child<QPushButton>("update")->click();

    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes[0].text, "Please enter an integer between 1 and 5000.");
    // The field keeps its last good value and the command goes on.
    EXPECT_EQ(Text("maxMessagesUsed"), "500");
    EXPECT_TRUE(Child<QLabel>("status")->text().startsWith("Update OK"));
    EXPECT_GT(Window()->Grid()->model()->rowCount(), 0);
}

TEST_F(TarnwickWindowGui, CloseAfterAStatusChangeAsksAndCancelKeepsEverything) {
    CDlgTarnwick& w = Open();
    AddKeyword("cash", "", 2.5);
    AddKeyword("money", "", 1.5);
    CTarnwick* twk = app->Tarnwick();
    CKeywordIdentifier& id = twk->Identifier();
    id.keywordsChanged = false;
    ClickCell(w.Grid(), 1, KeywordCol::Status);
    ASSERT_EQ(id.keywords.CellText(1, KeywordCol::Status), "Ignore");

    ui.answers.push_back(EAnswer::Cancel);
    w.close();

    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Do you want to save the changes?");
    EXPECT_EQ(ui.boxes[0].buttons, EButtons::YesNoCancel);
    EXPECT_EQ(app->Tarnwick(), twk);
    EXPECT_EQ(Window(), &w);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(id.keywords.CellText(1, KeywordCol::Status), "Ignore");
    EXPECT_TRUE(id.keywordsChanged);
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + SWorkingFiles::kKeyword));

    // No: the window and its unsaved table go.
    ui.answers.push_back(EAnswer::No);
    w.close();
    EXPECT_EQ(app->Tarnwick(), nullptr);
    EXPECT_EQ(Window(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + SWorkingFiles::kKeyword));
}

TEST_F(TarnwickWindowGui, AnUnchangedWindowOnlyHidesAndEveryShowBringsTheIntroduction) {
    CDlgTarnwick& w = Open();
    ASSERT_TRUE(WaitForWindows([&] { return ui.helpWizard.size() == 1; }));
    EXPECT_EQ(ui.helpWizard[0].rfind("Tarnwick (TWK)\r\n\r\n", 0), 0u);

    w.close();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(w.isVisible());
    ASSERT_NE(app->Tarnwick(), nullptr);
    EXPECT_FALSE(app->Tarnwick()->visible);

    app->Tarnwick()->Show();
    EXPECT_EQ(Window(), &w);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(WaitForWindows([&] { return ui.helpWizard.size() == 2; }));
}

// A pass gives the window its turn at every yield: the window shows its
// progress as it goes, and a close box click arriving then is refused rather
// than taking the table away from under the pass. The pass runs here on the
// window's thread, each yield dispatching the window's events, where the
// program's worker would hand the lists to the window's own loop.
TEST_F(TarnwickWindowGui, DuringUpdateTheWindowShowsProgressAndRefusesToClose) {
    AddMessages(20);
    CDlgTarnwick& w = Open();
    ASSERT_TRUE(WaitForWindows([&] { return ui.helpWizard.size() == 1; }));
    app->Context().yield = [] { QCoreApplication::processEvents(); };
    QString statusDuringPass;
    bool ranDuringPass = false;
    QTimer::singleShot(0, &w, [&] {
        ranDuringPass = app->Busy();
        statusDuringPass = Child<QLabel>("status")->text();
        w.close();
    });

    Child<QPushButton>("update")->click();

    EXPECT_TRUE(ranDuringPass);
    EXPECT_EQ(statusDuringPass, "Analyzing..");
    EXPECT_TRUE(ui.boxes.empty()) << "no save question while the pass ran";
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(Child<QProgressBar>("progress")->value(), 100);
    EXPECT_TRUE(Child<QLabel>("status")->text().startsWith("Update OK - 20 of 20"));
    EXPECT_TRUE(app->Tarnwick()->Identifier().keywordsChanged);
}

// The frame's "Close Tarnwick" destroys the core's Tarnwick directly; the
// window must let go of it, and the next use makes a fresh window.
TEST_F(TarnwickWindowGui, TheWindowFollowsTheCoreWhenItsTarnwickIsDestroyed) {
    Open();
    AddKeyword("cash", "", 2.5);
    app->Tarnwick()->SaveKeywords();
    QPointer<CDlgTarnwick> first = Window();

    app->DestroyTarnwick();
    EXPECT_EQ(Window(), nullptr);
    EXPECT_FALSE(first && first->isVisible());
    EXPECT_TRUE(WaitForWindows([&] { return first.isNull(); }));

    CDlgTarnwick& second = Open();
    EXPECT_TRUE(second.isVisible());
    EXPECT_EQ(second.Grid()->model()->rowCount(), 1);
    EXPECT_EQ(Text("keywordCount"), "1");
}

// The method chosen in the window is saved in the working folder, Update
// learns the marks with it, Identify and Auto* identify with it, and the
// next opening shows it again.
TEST_F(TarnwickWindowGui, TheMethodChoiceIsSavedAndUsedByUpdateIdentifyAndAuto) {
    for (int i = 0; i < 10; ++i) AddMarked(true, "SPAM");
    for (int i = 0; i < 10; ++i) AddMarked(false, "Keep");
    AddMarked(true, "");    // row 21: to be found
    AddMarked(false, "");   // row 22
    Open();
    auto* method = Child<QComboBox>("method");
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->currentText(), "Keyword table");
    EXPECT_FALSE(FileExists(dir + "/" + CIdentifyMethod::kFileName));

    method->setFocus();
    QTest::keyClick(method, Qt::Key_Down);   // the user picks the second entry
    EXPECT_EQ(method->currentText(), "Learned from my marks");
    EXPECT_EQ(app->Tarnwick()->Identifier().method, EIdentifyMethod::Learned);
    std::string saved;
    ASSERT_TRUE(ReadWholeFile(dir + "/" + CIdentifyMethod::kFileName, saved));
    EXPECT_EQ(saved, "learned\n");
    EXPECT_EQ(Child<QLabel>("status")->text(),
              "Ready - learnt from your marks: 0 spam and 0 good messages.");

    Child<QPushButton>("update")->click();
    EXPECT_EQ(Child<QLabel>("status")->text(),
              "Update OK - 20 learnt, 0 moved, 0 unchanged; learnt from your marks: 10 spam and 10 "
              "good messages.");
    EXPECT_EQ(app->Tarnwick()->Identifier().keywords.LastUsedRow(), 0) << "the keyword table is not touched";

    Child<QPushButton>("identify")->click();
    EXPECT_EQ(StatusOfSubject("cheap pills offer 21"), "SPAM*");
    EXPECT_EQ(StatusOfSubject("project meeting notes 22"), "");
    EXPECT_EQ(StatusOfSubject("project meeting notes 12"), "Keep");

    app->Headers().sheet.SetCellText(1, MessageCol::Status, "");
    for (int r = 1; r <= app->Headers().sheet.LastUsedRow(); ++r)
        if (app->Headers().sheet.CellText(r, MessageCol::Status) == "SPAM*")
            app->Headers().sheet.SetCellText(r, MessageCol::Status, "");
    app->RunAuto();
    EXPECT_EQ(StatusOfSubject("cheap pills offer 21"), "SPAM*");

    // A fresh Tarnwick (the next start) shows the saved choice.
    app->DestroyTarnwick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Open();
    EXPECT_EQ(Child<QComboBox>("method")->currentText(), "Learned from my marks");
    EXPECT_EQ(Child<QLabel>("status")->text(),
              "Ready - learnt from your marks: 10 spam and 10 good messages.");
}

// Each method shows the controls that work for it: the keyword method's two
// thresholds, or the learned method's two cut-offs (the spam one movable up
// freely, below the chosen one only after a warning); the other's are greyed
// out. The keyword method keeps its texts.
TEST_F(TarnwickWindowGui, EachMethodShowsItsOwnControlsAndTheOthersGreyedOut) {
    for (int i = 0; i < 10; ++i) AddMarked(true, "SPAM");
    for (int i = 0; i < 10; ++i) AddMarked(false, "Keep");
    Open();
    auto* spamThreshold = Child<QLineEdit>("spamThreshold");
    auto* learnedSpam = Child<QLineEdit>("learnedSpamCutoff");
    auto* learnedReview = Child<QLineEdit>("learnedReviewCutoff");
    ASSERT_NE(learnedSpam, nullptr);
    ASSERT_NE(learnedReview, nullptr);
    EXPECT_TRUE(spamThreshold->isEnabled());
    EXPECT_EQ(spamThreshold->toolTip(),
              "Messages with score above this value are considered spams; Higher values will give "
              "rise to less spams but faster");
    EXPECT_FALSE(learnedSpam->isEnabled());
    EXPECT_TRUE(learnedSpam->text().isEmpty());
    EXPECT_FALSE(learnedSpam->accessibleName().isEmpty());
    EXPECT_FALSE(learnedReview->accessibleName().isEmpty());

    auto* method = Child<QComboBox>("method");
    method->setFocus();
    QTest::keyClick(method, Qt::Key_Down);
    Child<QPushButton>("update")->click();
    ASSERT_EQ(app->Tarnwick()->Identifier().method, EIdentifyMethod::Learned);
    EXPECT_FALSE(spamThreshold->isEnabled());
    EXPECT_FALSE(Child<QLineEdit>("keywordThreshold")->isEnabled());
    EXPECT_TRUE(learnedSpam->isEnabled());
    EXPECT_TRUE(learnedReview->isReadOnly());
    CLearnedIdentifier* learned = app->Tarnwick()->Identifier().Learned();
    ASSERT_NE(learned, nullptr);
    // Twenty learnt set the spam cut-off near the top of the scale; the
    // steps are shown from cut-offs a larger store chooses.
    std::string error;
    ASSERT_TRUE(const_cast<CLearnedStore&>(learned->Store()).SetCutoffs({0.99, 0.3}, error)) << error;
    app->Tarnwick()->WriteFields();
    Window()->Refresh();
    const double computed = learned->Store().Cutoffs().spam;
    EXPECT_EQ(learnedSpam->text().toStdString(), CTarnwickFields::FormatCutoff(computed));
    EXPECT_EQ(learnedReview->text().toStdString(), CTarnwickFields::FormatCutoff(learned->Cutoffs().ham));

    // Up: the odds doubled, no question.
    Child<QToolButton>("learnedSpamCutoffUp")->click();
    const double up = computed / (1 - computed) * 2;
    EXPECT_NEAR(learned->Cutoffs().spam, up / (1 + up), 1e-12);
    EXPECT_TRUE(ui.boxes.empty());
    // Down: back to the chosen one first, still no question.
    Child<QToolButton>("learnedSpamCutoffDown")->click();
    EXPECT_EQ(learned->Cutoffs().spam, computed);
    EXPECT_FALSE(learned->Store().UserSpamCutoff().has_value());
    EXPECT_TRUE(ui.boxes.empty());
    // Further down asks first; No leaves it.
    ui.answers = {EAnswer::No};
    Child<QToolButton>("learnedSpamCutoffDown")->click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].buttons, EButtons::YesNo);
    EXPECT_NE(ui.boxes[0].text.find("is below " + CTarnwickFields::FormatCutoff(computed) +
                                     ", the one chosen from the messages you learnt"),
              std::string::npos)
        << ui.boxes[0].text;
    EXPECT_EQ(learned->Cutoffs().spam, computed);
    // A value typed below it, and Yes: taken, and kept for the next start.
    ui.answers = {EAnswer::Yes};
    const double typed = computed - (computed - learned->Cutoffs().ham) / 2;
    learnedSpam->setText(QString::fromStdString(CTarnwickFields::FormatCutoff(typed)));
    QTest::keyClick(learnedSpam, Qt::Key_Return);
    EXPECT_EQ(ui.boxes.size(), 2u);
    EXPECT_NEAR(learned->Cutoffs().spam, typed, 1e-4);
    EXPECT_TRUE(learned->Store().UserSpamCutoffBelow());
    // Not a number: said so, and the box shows the cut-off in use again.
    learnedSpam->setText(QStringLiteral("high"));
    QTest::keyClick(learnedSpam, Qt::Key_Return);
    EXPECT_EQ(ui.boxes.back().text, "Please enter a number.");
    EXPECT_EQ(learnedSpam->text().toStdString(), CTarnwickFields::FormatCutoff(learned->Cutoffs().spam));

    // Back to the keyword method: its boxes again, the cut-offs greyed out.
    method->setFocus();
    QTest::keyClick(method, Qt::Key_Up);
    EXPECT_TRUE(spamThreshold->isEnabled());
    EXPECT_FALSE(learnedSpam->isEnabled());
}

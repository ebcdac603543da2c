// Moving through the windows by keyboard: where Tab goes, that the focus
// can be seen, that Return presses a focused button, and that the preview
// only shows its message.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "gui/command_bar_window.h"
#include "gui/dlg_tarnwick.h"
#include "gui/qt_sheet_view.h"
#include "gui/qt_soft_button.h"
#include "gui/view_account.h"
#include "gui/view_header.h"
#include "gui/view_preview.h"
#include "support/frame_fixture.h"
#include "support/layers.h"

namespace {

// Fixture that makes the main frame the active window before each test, so key clicks and focus
// changes reach it, and adds helpers to find controls by object name, name the focus and press
// Tab.
class KeyboardTest : public FrameFixture {
protected:
    // The ASSERT fails SetUp when the frame never becomes active; without an active window the
    // focus tests below would fail for an unrelated reason.
    void SetUp() override {
        FrameFixture::SetUp();
        QApplication::setActiveWindow(frame_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    }
    // Searches every descendant of `in` by object name and gives null when none has it, so callers
    // check the result before using it.
    QWidget* Named(QWidget* in, const char* name) const {
        return in->findChild<QWidget*>(QString::fromLatin1(name));
    }
    // Where the focus stands, as "pane/control".
    static std::string FocusName() {
        // With no focused widget the result is "none"; otherwise the nearest ancestor with a
        // non-empty name gives the pane part, skipping unnamed containers, e.g.
        // "fontGroup/fontBox" but "commandBar/check"; "?" when no ancestor is named.
        QWidget* w = QApplication::focusWidget();
        if (!w) return "none";
        QWidget* pane = w->parentWidget();
        while (pane && pane->objectName().isEmpty()) pane = pane->parentWidget();
        return (pane ? pane->objectName().toStdString() : std::string("?")) + "/" +
               w->objectName().toStdString();
    }
    // Sends the key to `from`, which must be the focused widget for the focus chain to move from
    // there.
    void Tab(QWidget* from) { QTest::keyClick(from, Qt::Key_Tab); }
};

// Starts on the command bar's first button and records each stop until the focus comes back to it;
// the expected list ends with that first button again, so one full round and its exact order are
// both checked.
TEST_F(KeyboardTest, TabGoesTopToBottomThroughEveryWindowAndRoundAgain) {
    QWidget* first = frame_->CommandBar()->Button("check");
    first->setFocus(Qt::TabFocusReason);
    std::vector<std::string> visited{FocusName()};
    // Round once (and no further than the controls there are).
    do {
        // Tab always goes from the current focus, so every step follows the real chain rather than
        // a fixed widget.
        Tab(QApplication::focusWidget());
        visited.push_back(FocusName());
    } while (visited.back() != visited.front() && visited.size() < 60);
    const std::vector<std::string> expected{
        "commandBar/check",      "commandBar/accountsMenu", "commandBar/auto",
        "commandBar/tarnwickMenu", "commandBar/delete",     "commandBar/headersMenu",
        "commandBar/stop",       "fontGroup/fontBox",       "fontGroup/sizeBox",
        "commandBar/gridLinesBox", "commandBar/helpMenu",
        "accountWindow/all",     "accountWindow/check",     "accountWindow/clear",
        "accountWindow/save",    "accountWindow/load",      "accountWindow/accountStatus",
        "accountWindow/accountGrid",
        "headerWindow/auto",     "headerWindow/all",        "headerWindow/delete",
        "headerWindow/previewBox", "headerWindow/headerBox",
        "headerWindow/linesBox", "headerWindow/clear",
        "headerWindow/save",     "headerWindow/load",       "headerWindow/headerStatus",
        "headerWindow/headerGrid",
        "previewWindow/previewText",
        "commandBar/check"};
    EXPECT_EQ(visited, expected);
}

// The preview turns CRLF into LF for display, ignores typing, Return, Delete, Backspace, paste and
// cut, still copies its whole text, and lets Tab move on.
TEST_F(KeyboardTest, ThePreviewShowsItsMessageAndLetsItBeCopiedButNotChanged) {
    const std::string text = "Subject: hello\r\n\r\nline one\r\nline two";
    app_.Headers().previewText = text;
    // Refresh copies the header data's previewText into the box; without it the box keeps its old
    // text.
    frame_->PreviewPane()->Refresh();
    QPlainTextEdit* box = frame_->PreviewPane()->TextBox();
    const QString shown = box->toPlainText();
    ASSERT_EQ(shown, QStringLiteral("Subject: hello\n\nline one\nline two"));
    box->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(box->hasFocus());

    // The clipboard holds a known word first, so a paste that got through would show up in the
    // text and a copy below must replace it.
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClicks(box, QStringLiteral("typed"));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Delete, Qt::Key_Backspace})
        QTest::keyClick(box, key);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(box->toPlainText(), shown);

    // Select-all then copy; the clipboard matching `shown` proves the read-only box still copies
    // all of it.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), shown);

    // Tab leaves the preview for the next control, typing no tab.
    Tab(box);
    EXPECT_FALSE(box->hasFocus());
    EXPECT_EQ(box->toPlainText(), shown);
}

// Return and keypad Enter each press a focused button once, for a pane's push button and a command
// bar button alike.
TEST_F(KeyboardTest, ReturnOnAFocusedButtonPressesIt) {
    struct SCase {
        const char* name;
        QAbstractButton* button;
    };
    const SCase cases[] = {
        {"push button of a pane",
         qobject_cast<QAbstractButton*>(Named(frame_->AccountPane(), "all"))},
        {"button of the command bar", frame_->CommandBar()->Button("stop")},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.button, nullptr);
        // The spy is made before the keys are sent, so it counts only these two presses.
        QSignalSpy clicked(c.button, &QAbstractButton::clicked);
        c.button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.button->hasFocus());
        QTest::keyClick(c.button, Qt::Key_Return);
        QTest::keyClick(c.button, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(clicked.count(), 2);
    }
    // Only the second case presses "stop", so the flag proves a keyboard press on a command bar
    // button reaches the core.
    EXPECT_TRUE(app_.Context().stopFlag);
}

// A focused control looks different from the same control without focus.
TEST_F(KeyboardTest, TheFocusedControlShowsItsFocus) {
    // This Tarnwick menu choice brings up the Tarnwick window, which must exist for its "identify"
    // button to be a case.
    frame_->CommandBar()->Choose(CCommandBarWindow::EMenu::Tarnwick, 10200);
    ASSERT_TRUE(WaitForIdle());
    CDlgTarnwick* tarnwick = CDlgTarnwick::Find(frame_.get());
    ASSERT_NE(tarnwick, nullptr);
    QApplication::processEvents();
    struct SCase {
        const char* name;
        QWidget* control;
    };
    const SCase cases[] = {
        {"pane button", Named(frame_->AccountPane(), "check")},
        {"check box", Named(frame_->HeaderPane(), "previewBox")},
        {"command bar button", frame_->CommandBar()->Button("auto")},
        {"Tarnwick button", Named(tarnwick, "identify")},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.control, nullptr);
        // Focus is drawn only in an active window, so each control's own top-level window is
        // activated first; the Tarnwick button lives in a different window from the rest.
        QWidget* window = c.control->window();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        // Clearing focus first makes the first grab the unfocused look.
        c.control->clearFocus();
        const QImage without = c.control->grab().toImage();
        c.control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.control->hasFocus());
        const QImage with = c.control->grab().toImage();
        EXPECT_NE(with, without);
        // Focus is cleared again so the next case starts from no focus.
        c.control->clearFocus();
    }
}

}  // namespace

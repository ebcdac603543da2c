// Every window and dialog as assistive technology reads it: each control a
// user can reach or press has a name (QAccessibleInterface's Name), and no
// two controls of one window share one, so that a screen reader can tell
// the "All" of the accounts from the "All" of the messages. A drop-down
// list is no exception: on Linux Qt gives it its shown value ("10") as its
// Name and its label through the Label relation, which screen readers read
// with it; its label's Name is its name.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include <map>
#include <string>
#include <vector>

#include "app/command_bar.h"
#include "presenters/delete_question.h"
#include "gui/account_dlg.h"
#include "gui/certificate_dlg.h"
#include "gui/deleted_mail_window.h"
#include "gui/direct_delete_dlg.h"
#include "gui/dlg_ignored_words.h"
#include "gui/dlg_learn_folders.h"
#include "gui/dlg_tarnwick.h"
#include "gui/help_wizard_dlg.h"
#include "gui/junk_folder_dlg.h"
#include "support/frame_fixture.h"
#include "support/layers.h"

namespace {

// A part of a control (the line edit inside a spin box or an editable
// drop-down list) speaks through the control itself.
bool PartOfAnotherControl(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p)) return true;
    return false;
}

bool InsideItemView(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractItemView*>(p)) return true;
    return false;
}

// What a user reaches with Tab or presses: buttons, boxes, fields, lists.
bool Interactive(const QWidget* w) {
    if (qobject_cast<const QScrollBar*>(w) || PartOfAnotherControl(w)) return false;
    // The headings of a grid belong to the grid; its corner button does not.
    if (InsideItemView(w)) return qobject_cast<const QAbstractButton*>(w) != nullptr;
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSlider*>(w);
}

// The name a screen reader gives `w`.
QString NameOf(QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    if (!face) return QString();
    if (!qobject_cast<QComboBox*>(w)) return face->text(QAccessible::Name).trimmed();
    for (const auto& [label, relation] : face->relations(QAccessible::Label)) {
        (void)relation;
        const QString text = label->text(QAccessible::Name).trimmed();
        if (!text.isEmpty()) return text;
    }
    return QString();
}

std::string Describe(const QWidget* w) {
    return std::string(w->metaObject()->className()) + " '" + w->objectName().toStdString() + "'";
}

// The controls of `window` without a name, named alike, or named by the
// value they show; empty when every control is named.
std::vector<std::string> NamingFaults(QWidget* window) {
    std::vector<std::string> faults;
    std::map<QString, std::string> seen;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || !Interactive(w)) continue;
        const QString name = NameOf(w);
        if (name.isEmpty()) {
            faults.push_back("no name: " + Describe(w));
            continue;
        }
        const auto [at, first] = seen.emplace(name, Describe(w));
        if (!first)
            faults.push_back("\"" + name.toStdString() + "\" names both " + at->second + " and " + Describe(w));
    }
    return faults;
}

using Faults = std::vector<std::string>;

class AccessibilityTest : public FrameFixture {};

TEST_F(AccessibilityTest, EveryControlOfTheMainWindowHasANameOfItsOwn) {
    EXPECT_EQ(NamingFaults(frame_.get()), Faults{});
    // The lines box is named by its label, not known by the "10" alone.
    EXPECT_EQ(NameOf(frame_->findChild<QComboBox*>(QStringLiteral("linesBox"))), QStringLiteral("lines"));
}

TEST_F(AccessibilityTest, EveryDialogAndWindowNamesEachControl) {
    // The Tarnwick window and what it opens.
    app_.EnsureTarnwick();
    CDlgTarnwick* tarnwick = CDlgTarnwick::Find(frame_.get());
    ASSERT_NE(tarnwick, nullptr);
    {
        SCOPED_TRACE("Tarnwick window");
        EXPECT_EQ(NamingFaults(tarnwick), Faults{});
    }
    {
        SCOPED_TRACE("Learn from mail folders");
        CDlgLearnFolders learn(app_, *app_.Tarnwick(), tarnwick);
        EXPECT_EQ(NamingFaults(&learn), Faults{});
    }
    {
        SCOPED_TRACE("Ignored KeyWords");
        CDlgIgnoredWords ignored(app_.IgnoredWords(), ui_, tarnwick);
        EXPECT_EQ(NamingFaults(&ignored), Faults{});
    }
    {
        SCOPED_TRACE("Deleted mail");
        CDeletedMailWindow deleted(app_);
        EXPECT_EQ(NamingFaults(&deleted), Faults{});
    }
    {
        SCOPED_TRACE("certificate");
        SCertificateView view;
        view.server = "127.0.0.1:993";
        view.reason = "The server's certificate is not trusted: it is self-signed.";
        view.subject = view.issuer = "CN=localhost";
        view.hostNames = {"localhost"};
        view.fingerprint = "sha256:" + std::string(64, 'a');
        CCertificateDlg certificate("Work", view, frame_.get());
        EXPECT_EQ(NamingFaults(&certificate), Faults{});
    }
    {
        SCOPED_TRACE("Junk folder");
        SJunkFolderChoice choice;
        choice.account = "Work";
        choice.folders = {"INBOX", "Junk", "Archive"};
        CJunkFolderDlg junk(choice, frame_.get());
        EXPECT_EQ(NamingFaults(&junk), Faults{});
    }
    {
        SCOPED_TRACE("Direct Deletion From Server");
        CDirectDeleteDlg direct(ui_, 12, frame_.get());
        EXPECT_EQ(NamingFaults(&direct), Faults{});
    }
    {
        SCOPED_TRACE("Help Wizard");
        CHelpWizardDlg wizard(app_, QStringLiteral("Welcome"), frame_.get());
        EXPECT_EQ(NamingFaults(&wizard), Faults{});
    }
    for (int row : {1, 2}) {
        SCOPED_TRACE(row == 1 ? "account dialog of an account" : "account dialog of an empty row");
        if (row == 1) {
            SAccount work;
            work.name = "Work";
            work.host = "imap.example.org";
            work.user = "bob";
            work.email = "bob@example.org";
            app_.Accounts().SetAccount(1, work);
        }
        CAccountDlg account(app_, row, frame_.get());
        EXPECT_EQ(NamingFaults(&account), Faults{});
    }
    {
        SCOPED_TRACE("Delete! question");
        Faults faults = {"not shown"};
        ui_.SetDeleteQuestionShown([&faults](QMessageBox& box) {
            faults = NamingFaults(&box);
            QTimer::singleShot(0, &box, [&box] { box.done(QMessageBox::Cancel); });
        });
        SDeleteQuestion question;
        question.text = "2 marked mails on 1 account will be deleted from the server.";
        question.messages = 2;
        bool dontAskAgain = false;
        EXPECT_EQ(ui_.CQtUserInterface::AskDeleteMarked(question, dontAskAgain), EDeleteChoice::Cancel);
        EXPECT_EQ(faults, Faults{});
    }
    {
        SCOPED_TRACE("help window");
        ASSERT_TRUE(ui_.CQtUserInterface::OpenHelpPage(dir_ + "/index.htm"));
        ASSERT_NE(ui_.HelpWindow(), nullptr);
        EXPECT_EQ(NamingFaults(ui_.HelpWindow()), Faults{});
        QAccessibleInterface* page = QAccessible::queryAccessibleInterface(ui_.HelpWindow());
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(page->text(QAccessible::Name).isEmpty());
        ui_.HelpWindow()->close();
    }
}

}  // namespace

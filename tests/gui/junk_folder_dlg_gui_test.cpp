// The Junk Folder choice of an IMAP account: what the dialog lists and
// selects, and the answer the user-interface port returns for each choice.

#include "gui/junk_folder_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/qt_user_interface.h"
#include "support/qt_application.h"
#include "support/layers.h"

namespace {

SJunkFolderChoice JunkDlgChoice(const std::string& current) {
    SJunkFolderChoice c;
    c.account = "Work";
    c.folders = {"INBOX", "Spam", "Entw\xC3\xBCrfe"};
    c.current = current;
    c.serverJunk = "Spam";
    return c;
}

std::vector<std::string> JunkDlgEntries(const CJunkFolderDlg& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.List()->count(); ++i) out.push_back(d.List()->item(i)->text().toStdString());
    return out;
}

// Asks through the port while `script` acts on the open dialog; a watchdog
// closes a dialog the script left open, so a failing test cannot hang.
std::optional<std::string> JunkDlgAsk(const SJunkFolderChoice& choice,
                                      std::function<void(CJunkFolderDlg&)> script) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CJunkFolderDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen = true;
        QPointer<CJunkFolderDlg> guard = dialog;
        QTimer::singleShot(5000, dialog, [guard] {
            ADD_FAILURE() << "the dialog was left open";
            if (guard) guard->reject();
        });
        script(*dialog);
    });
    CQtUserInterface ui;
    std::string chosen = "untouched";
    const bool ok = ui.ChooseJunkFolder(choice, chosen);
    EXPECT_TRUE(seen);
    if (!ok) {
        EXPECT_EQ(chosen, "untouched");
        return std::nullopt;
    }
    return chosen;
}

}  // namespace

// The server's Junk folder comes first (what an empty cell means), named
// when the server marks one; then the server's folders; the choice in
// effect is selected, and one the server no longer lists is still shown.
TEST(JunkFolderDlgTest, ListsTheServersFoldersAndSelectsTheChoiceInEffect) {
    EnsureQApplication();
    const struct {
        std::string current;
        std::vector<std::string> entries;
        int selected;
    } cases[] = {
        {"", {"(the server's Junk folder): Spam", "INBOX", "Spam", "Entw\xC3\xBCrfe"}, 0},
        {"Entw\xC3\xBCrfe", {"(the server's Junk folder): Spam", "INBOX", "Spam", "Entw\xC3\xBCrfe"}, 3},
        {"Gone", {"(the server's Junk folder): Spam", "INBOX", "Spam", "Entw\xC3\xBCrfe",
                  "Gone (not on the server)"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        CJunkFolderDlg d(JunkDlgChoice(c.current));
        EXPECT_EQ(JunkDlgEntries(d), c.entries);
        EXPECT_EQ(d.List()->currentRow(), c.selected);
        EXPECT_EQ(d.Selected(), c.current);
    }
    SJunkFolderChoice none = JunkDlgChoice("");
    none.serverJunk.clear();
    CJunkFolderDlg d(none);
    EXPECT_EQ(JunkDlgEntries(d).front(), CJunkFolderDlg::kServerJunkText);
}

// OK answers with the folder selected ("" for the server's Junk folder);
// Cancel and Escape change nothing.
TEST(JunkFolderDlgTest, OkAnswersTheSelectedFolderAndCancelNothing) {
    EnsureQApplication();
    const auto pick = [](int row) {
        return [row](CJunkFolderDlg& d) {
            d.List()->setCurrentRow(row);
            QTest::mouseClick(d.OkButton(), Qt::LeftButton);
        };
    };
    EXPECT_EQ(JunkDlgAsk(JunkDlgChoice(""), pick(3)), std::optional<std::string>("Entw\xC3\xBCrfe"));
    EXPECT_EQ(JunkDlgAsk(JunkDlgChoice("Spam"), pick(0)), std::optional<std::string>(""));
    EXPECT_EQ(JunkDlgAsk(JunkDlgChoice("Spam"), [](CJunkFolderDlg& d) {
                  d.List()->setCurrentRow(1);
                  QTest::keyClick(&d, Qt::Key_Escape);
              }),
              std::nullopt);
    EXPECT_EQ(JunkDlgAsk(JunkDlgChoice(""), [](CJunkFolderDlg& d) { d.reject(); }), std::nullopt);
}

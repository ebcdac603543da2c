// The window as a new user meets it: a first start with nothing to undo,
// failures that say where and why, a list that keeps the user's place, and
// a direct deletion that asks for its number.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QScreen>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTableWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "accounts/memory_secret_store.h"
#include "base/certificate_view.h"
#include "base/file_io.h"
#include "base/working_folder.h"
#include "app/app_core.h"
#include "app/command_bar.h"
#include "operations/mail_commands.h"
#include "journal/deletion_journal.h"
#include "gui/certificate_dlg.h"
#include "gui/deleted_mail_window.h"
#include "gui/direct_delete_dlg.h"
#include "gui/dlg_tarnwick.h"
#include "gui/help_wizard_dlg.h"
#include "gui/main_frame.h"
#include "gui/qt_sheet_view.h"
#include "gui/view_account.h"
#include "gui/view_header.h"
#include "passes/tarnwick.h"
#include "messages/message_row.h"
#include "sheet/sheet.h"
#include "support/fake_pop_server.h"
#include "support/frame_fixture.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

using namespace std::chrono_literals;

namespace {

using Srv = CFakePopServer;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Resource(const char* path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    return file.readAll().toStdString();
}

bool MenuHas(const std::vector<SMenuEntry>& menu, const std::string& text) {
    for (const SMenuEntry& e : menu)
        if (e.text == text) return true;
    return false;
}

// --- a first start ------------------------------------------------------------------

using GuiSafeFirstStartTest = FrameFixture;

TEST_F(GuiSafeFirstStartTest, StartsWithAnEmptyTableAndSavesNoAccount) {
    EXPECT_EQ(app_.Accounts().sheet.LastUsedRow(), 0);
    for (int r = 1; r <= AccountCol::kCapacity; ++r)
        EXPECT_EQ(app_.Accounts().sheet.CellText(r, AccountCol::Check), "") << r;
    EXPECT_EQ(frame_->AccountPane()->StatusLine()->text(),
              QStringLiteral("Account Window - Total 0 account"));
    // Check! on it marks nothing and sends nothing anywhere.
    QTest::mouseClick(frame_->AccountPane()->findChild<QPushButton*>(QStringLiteral("check")),
                      Qt::LeftButton);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ui_.boxes, (std::vector<std::string>{"The Account Window is empty - nothing to check."}));

    ASSERT_TRUE(app_.Shutdown());
    CSheet saved;
    ASSERT_TRUE(saved.ReadFile(app_.Context().folder.WorkingPath(SWorkingFiles::kAccount)));
    EXPECT_EQ(saved.LastUsedRow(), 0);
}

// What the Help Wizard and the help pages tell a new user: what the program
// does now, and only menus that exist.
TEST_F(GuiSafeFirstStartTest, HelpTextsDescribeTheProgramAsItIs) {
    app_.Settings().helpWizardEnabled = true;
    app_.GreetUser();
    ASSERT_EQ(ui_.wizard.size(), 1u);
    CHelpWizardDlg wizard(app_, QStringLiteral("text"));
    auto* disable = wizard.findChild<QCheckBox*>(QStringLiteral("disableHelpWizard"));
    ASSERT_NE(disable, nullptr);

    struct SCase {
        const char* source;
        std::string text;
        std::vector<const char*> says;
        std::vector<const char*> never;
    };
    const std::vector<SCase> cases = {
        {"welcome", ui_.wizard[0],
         {"Welcome to Quillmere Tarnwick 2004. To begin", "TLS", "995", "keyring", "Simulate",
          "journal", "'Deleted mail...'", "double-click or right-click", "IMAP", "'Add account...'",
          "Test connection"},
         {"Options"}},
        {"wizard's check box", disable->text().toStdString(),
         {"Disable Help Wizard", "Enable Help Wizard"}, {"Options"}},
        {"index.htm", Resource(":/help/index.htm"),
         {"TLS", "995", "keyring", "Learned from my marks", "Simulate", "deletion journal",
          "Deleted mail...", "field starts empty", "empty table", "IMAP", "993",
          "Add account&hellip;", "Test connection", "<kbd>F5</kbd>", "<kbd>Space</kbd>"},
         {"the default is 110", "digits and letters", "stored scrambled", "Options"}},
        {"Readme.txt", Resource(":/help/Readme.txt"),
         {"TLS", "995", "keyring", "Simulate", "Deleted mail...", "empty at the first start", "IMAP",
          "Add account...", "Test connection", "F5", "Space"},
         {"Options"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_FALSE(c.text.empty());
        for (const char* s : c.says) EXPECT_TRUE(Has(c.text, s)) << s;
        for (const char* s : c.never) EXPECT_FALSE(Has(c.text, s)) << s;
    }
    // The menus the texts send the user to.
    EXPECT_TRUE(MenuHas(CCommandBar::HelpMenu(), "Enable Help Wizard"));
    EXPECT_TRUE(MenuHas(CCommandBar::HelpMenu(), "Readme.txt"));
    // Wherever the program is described to a desktop or a package manager,
    // IMAP is named beside POP3.
    for (const char* file : {"resources/desktop/org.quillmere.Quillmere.desktop",
                             "resources/desktop/org.quillmere.Quillmere.metainfo.xml", "debian/control",
                             "docs/man/quillmere.1"}) {
        SCOPED_TRACE(file);
        std::string text;
        ASSERT_TRUE(ReadWholeFile(std::string(QM_SOURCE_DIR) + "/" + file, text));
        EXPECT_TRUE(Has(text, "IMAP"));
        // Each sentence that names POP3 names IMAP too (a keyword list
        // names each on its own).
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (Has(line, "POP3") && !Has(line, "POP3 TOP") && !Has(line, "<keyword>"))
                EXPECT_TRUE(Has(line, "IMAP")) << line;
    }
    EXPECT_TRUE(MenuHas(CCommandBar::HeadersMenu(), "Deleted mail..."));
}

// --- failures -----------------------------------------------------------------------

// One account, "Work", connecting in plain text to the scripted server.
class GuiSafeFailureTest : public FrameFixture {
protected:
    void AddAccount(const std::string& host) {
        SAccount bob;
        bob.check = EAccountCheck::Check;
        bob.name = "Work";
        bob.host = host;
        bob.user = "bob";
        bob.email = "bob@example.com";
        app_.Accounts().SetAccount(1, bob);
        app_.Accounts().SetSecurity(1, ESecurity::None);
    }
    QString InfoTip() const {
        const CQtSheetModel* model = frame_->AccountPane()->Grid()->SheetModel();
        return model->data(model->index(0, AccountCol::Info - 1), Qt::ToolTipRole).toString();
    }
};

// After a failed check the status line names the account and the reason,
// the Info cell's tool tip holds the whole reason, and the totals count
// what this check listed, apart from the rows an earlier check left.
TEST_F(GuiSafeFailureTest, TheStatusLineNamesTheAccountAndItsReason) {
    const std::string kLocked =
        "Error - " + std::string(300, 'k');   // stands for a keyring's long answer
    struct SCase {
        const char* name;
        Srv::Script script;               // empty: the server is never reached
        bool keyringLocked = false;
        std::string why;                  // the reason as the status line gives it
    };
    const std::vector<SCase> cases = {
        {"wrong password",
         {Srv::Send("+OK\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl),
          Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"), Srv::Expect("PASS pw1\r\n"),
          Srv::Send("-ERR [AUTH] Authentication failed.\r\n"), Srv::ExpectClosed()},
         false, "ERR [AUTH] Authentication failed."},
        {"time-out", {Srv::Silent()}, false, "No reply from the server in 1 seconds"},
        {"keyring locked", {}, true, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = CScriptedServer::Make(c.script);
        app_.Accounts().sheet.ClearAll();
        app_.Headers().ClearAllMessages();
        // Two messages listed by an earlier check stay listed.
        app_.Headers().AddRetrievedMessage("Work", "u1", "+OK\r\nSubject: one\r\n\r\n");
        app_.Headers().AddRetrievedMessage("Work", "u2", "+OK\r\nSubject: two\r\n\r\n");
        AddAccount(server->HostCell());
        auto store = std::make_unique<CMemorySecretStore>();
        CMemorySecretStore* keyring = store.get();
        app_.UseSecretStore(std::move(store));
        if (c.keyringLocked) {
            app_.Accounts().sheet.SetCellText(1, AccountCol::PasswordStore, "keyring");
            app_.Accounts().sheet.SetCellText(1, AccountCol::Password, "********");
            app_.Accounts().passwords[1].clear();
            keyring->SimulateStatus(ESecretStatus::Locked);
        } else {
            app_.Accounts().sheet.SetCellText(1, AccountCol::PasswordStore, "file");
            ASSERT_TRUE(app_.Accounts().SetPassword(1, "pw1"));
        }
        app_.Mail().SetTransportFactory([server] { return server->NewTransport(); });
        app_.Mail().SetReplyTimeout(1s);

        QTest::mouseClick(frame_->AccountPane()->findChild<QPushButton*>(QStringLiteral("check")),
                          Qt::LeftButton);
        ASSERT_TRUE(WaitForIdle());
        server->Finish();

        const std::string info = app_.Accounts().sheet.CellText(1, AccountCol::Info);
        ASSERT_FALSE(info.empty());
        std::string why = c.why;
        if (why.empty()) why = info.substr(info.rfind("Error - ", 0) == 0 ? 8 : 0);
        const std::string status = "Error: Work - " + why;
        EXPECT_EQ(app_.Accounts().statusLine, status);
        // The status line shows what its width allows; the Info cell's tool
        // tip holds all of the reason.
        EXPECT_TRUE(status.rfind(frame_->AccountPane()->StatusLine()->text().toStdString(), 0) == 0);
        EXPECT_EQ(InfoTip().toStdString(), info);
        if (c.keyringLocked) {
            EXPECT_GT(info.size(), 100u);
        }
        EXPECT_EQ(app_.Headers().statusLine,
                  "Total 0 accounts checked, 0 mails, 1 account failed; 2 mails of an earlier "
                  "check still listed");
    }
    // An empty Info cell leaves the pane's own help.
    app_.Accounts().sheet.SetCellText(1, AccountCol::Info, "");
    EXPECT_TRUE(InfoTip().isEmpty());
}

// The total counts the account completed by the edit that completes it.
TEST_F(GuiSafeFailureTest, TheAccountTotalCountsTheCellBeingEdited) {
    for (int r = 1; r <= 4; ++r) {
        SAccount a;
        a.name = "A" + std::to_string(r);
        a.host = "pop.example.org";
        a.user = "u" + std::to_string(r);
        a.passwordShown = "***";
        // The fourth lacks its address: the edits below complete it or not.
        if (r < 4) a.email = "a@example.org";
        app_.Accounts().SetAccount(r, a);
    }
    CQtSheetModel* model = frame_->AccountPane()->Grid()->SheetModel();
    struct SCase {
        const char* name;
        int col;
        const char* text;
        const char* total;
    };
    const SCase cases[] = {
        {"the fourth account's address", AccountCol::Email, "d@example.org",
         "Account Window - Total 4 accounts"},
        {"its host emptied", AccountCol::Host, "", "Account Window - Total 3 accounts"},
        {"a remark", AccountCol::Remark, "note", "Account Window - Total 3 accounts"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(model->setData(model->index(3, c.col - 1), QString::fromLatin1(c.text)));
        EXPECT_EQ(app_.Accounts().statusLine, c.total);
    }
}

// The PassWord cell never shows a typed password in clear.
TEST_F(GuiSafeFailureTest, APasswordIsTypedIntoDots) {
    CQtSheetView* grid = frame_->AccountPane()->Grid();
    app_.Accounts().sheet.SetCellText(1, AccountCol::Host, "pop.example.org");
    app_.Accounts().OnAccountCellClicked(1, AccountCol::Password);
    const QModelIndex cell = grid->SheetModel()->index(0, AccountCol::Password - 1);
    grid->setCurrentIndex(cell);
    grid->edit(cell);
    auto* editor = grid->findChild<QLineEdit*>(QStringLiteral("passwordEditor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->echoMode(), QLineEdit::Password);
    // Other cells are typed in clear.
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_FALSE(editor->isVisible());
    const QModelIndex user = grid->SheetModel()->index(0, AccountCol::User - 1);
    app_.Accounts().OnAccountCellClicked(1, AccountCol::User);
    grid->setCurrentIndex(user);
    grid->edit(user);
    QLineEdit* shown = nullptr;
    for (QLineEdit* e : grid->findChildren<QLineEdit*>())
        if (e->isVisible()) shown = e;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->echoMode(), QLineEdit::Normal);
}

// --- keeping the user's place ---------------------------------------------------------

// Three listed messages, each with its own reasoning, after an
// identification.
class GuiSafePlaceTest : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        const char* subjects[] = {"beta", "gamma", "alpha"};
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i + 1);
            const long number = app_.Headers().AddRetrievedMessage(
                "Work", "u" + n,
                "+OK\r\nFrom: a" + n + "@example.org\r\nSubject: " + subjects[i] +
                    "\r\n\r\nbody of " + subjects[i] + "\r\n");
            app_.Headers().messages.SetReasoning(number, "reason " + n);
        }
        app_.Headers().identificationPending = false;
    }
    CQtSheetView* Grid() const { return frame_->HeaderPane()->Grid(); }
    std::string Tip(int row, int col) const {
        const CQtSheetModel* m = Grid()->SheetModel();
        return m->data(m->index(row - 1, col - 1), Qt::ToolTipRole).toString().toStdString();
    }
    void ClickCell(int row, int col) {
        const QRect r = Grid()->visualRect(Grid()->SheetModel()->index(row - 1, col - 1));
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, r.center());
    }
};

// The reasoning tool tip belongs to the row under the pointer, whichever
// row was clicked last.
TEST_F(GuiSafePlaceTest, EachRowsToolTipIsItsOwnReasoning) {
    ClickCell(1, MessageCol::From);
    ASSERT_EQ(app_.Headers().currentRow, 1);
    for (int row = 1; row <= 3; ++row)
        for (int col : {MessageCol::Status, MessageCol::Subject, MessageCol::NRow})
            EXPECT_EQ(Tip(row, col), "#" + std::to_string(row) + "  reason " + std::to_string(row))
                << row << "," << col;
    EXPECT_EQ(Tip(4, MessageCol::From), "");   // below the list: the pane's help
}

// The arrow keys move the Preview and the tool tip with the current row.
TEST_F(GuiSafePlaceTest, TheKeyboardsRowIsPreviewed) {
    ClickCell(1, MessageCol::From);
    Grid()->setFocus();
    struct SCase {
        Qt::Key key;
        int row;
    };
    const SCase cases[] = {{Qt::Key_Down, 2}, {Qt::Key_Down, 3}, {Qt::Key_Up, 2}, {Qt::Key_Home, 2}};
    for (const SCase& c : cases) {
        QTest::keyClick(Grid(), c.key);
        const int row = Grid()->currentIndex().row() + 1;
        EXPECT_EQ(app_.Headers().currentRow, row);
        EXPECT_EQ(app_.Headers().previewText,
                  app_.Headers().PreviewText(app_.Headers().messages.Text(app_.Headers().MessageNumberOfRow(row))));
        EXPECT_EQ(app_.Headers().toolTip, "#" + std::to_string(row) + "  reason " + std::to_string(row));
    }
    EXPECT_EQ(app_.Headers().currentRow, 2);
}

// The heading shows what the rows are sorted by, whoever sorted them.
TEST_F(GuiSafePlaceTest, TheHeadingShowsTheSort) {
    QHeaderView* heading = Grid()->horizontalHeader();
    EXPECT_FALSE(heading->isSortIndicatorShown());   // server order
    struct SCase {
        const char* name;
        std::function<void()> act;
        int section;   // 0: no sort shown
        Qt::SortOrder order;
    };
    const std::vector<SCase> cases = {
        {"a click on Subject", [&] { QTest::mouseClick(heading->viewport(), Qt::LeftButton, {},
                                                       QPoint(heading->sectionViewportPosition(MessageCol::Subject - 1) + 5, 5)); },
         MessageCol::Subject, Qt::DescendingOrder},
        {"a second click", [&] { QTest::mouseClick(heading->viewport(), Qt::LeftButton, {},
                                                   QPoint(heading->sectionViewportPosition(MessageCol::Subject - 1) + 5, 5)); },
         MessageCol::Subject, Qt::AscendingOrder},
        {"Auto*", [&] { QTest::mouseClick(frame_->HeaderPane()->findChild<QPushButton*>(QStringLiteral("auto")), Qt::LeftButton); },
         MessageCol::Subject, Qt::AscendingOrder},
        {"a click on From", [&] { QTest::mouseClick(heading->viewport(), Qt::LeftButton, {},
                                                    QPoint(heading->sectionViewportPosition(MessageCol::From - 1) + 5, 5)); },
         MessageCol::From, Qt::DescendingOrder},
        {"a new check", [&] { app_.Headers().AddRetrievedMessage("Work", "u9", "+OK\r\nSubject: new\r\n\r\n"); },
         0, Qt::AscendingOrder},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        ASSERT_TRUE(WaitForIdle());
        EXPECT_EQ(heading->isSortIndicatorShown(), c.section != 0);
        if (c.section == 0) continue;
        EXPECT_EQ(heading->sortIndicatorSection(), c.section - 1);
        EXPECT_EQ(heading->sortIndicatorOrder(), c.order);
    }
}

// --- smaller points ------------------------------------------------------------------

using GuiSafeSmallPointsTest = FrameFixture;

// A main window that fits the (offscreen) screen, so that the Tarnwick
// window opens on it as it does on a desktop.
class GuiSafeOnScreenTest : public FrameFixture {
protected:
    QSize FrameSize() const override {
        return QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(40, 40);
    }
};

// The Tarnwick window stays on its screen, however long its status gets.
TEST_F(GuiSafeOnScreenTest, TheTarnwickWindowStaysOnTheScreen) {
    app_.RunCommand([&] { app_.EnsureTarnwick(); });
    CDlgTarnwick* window = CDlgTarnwick::Find(frame_.get());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect screen = window->screen()->availableGeometry();
    const int openedWidth = window->width();
    ASSERT_TRUE(screen.contains(window->frameGeometry()));
    const std::string texts[] = {
        "Update OK - 303 of 303 messages processed.",
        "Learning " + std::string(200, 'x') + " done",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        app_.Tarnwick()->SetStatus(text);
        app_.Context().Changed(EModel::Identifier);
        QApplication::processEvents();
        EXPECT_LE(window->width(), openedWidth);
        EXPECT_TRUE(screen.contains(window->frameGeometry()))
            << window->frameGeometry().x() << "," << window->frameGeometry().width() << " on "
            << screen.width();
    }
}

// `quillmere --help` prints its usage and ends: no window, no file.
TEST(GuiSafeProgramTest, HelpPrintsTheUsageAndTouchesNothing) {
    std::string program = QM_CLI_PATH;
    program = program.substr(0, program.rfind('/') + 1) + "quillmere";
    if (!FileExists(program)) GTEST_SKIP() << "the program is not built: " << program;
    char work[] = "/tmp/qm-help-XXXXXX";
    char out[] = "/tmp/qm-help-out-XXXXXX";
    ASSERT_NE(mkdtemp(work), nullptr);
    ASSERT_NE(mkdtemp(out), nullptr);
    const std::string outFile = std::string(out) + "/stdout";
    // Bounded: a program that opened its window would wait there.
    const std::string command = "cd '" + std::string(work) + "' && QT_QPA_PLATFORM=offscreen timeout 20 '" +
                                program + "' --help >'" + outFile + "' 2>/dev/null";
    const int rc = std::system(command.c_str());
    std::string printed;
    ReadWholeFile(outFile, printed);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
    EXPECT_EQ(printed.rfind("usage: quillmere", 0), 0u) << printed;
    EXPECT_TRUE(std::filesystem::is_empty(work));
    std::filesystem::remove_all(work);
    std::filesystem::remove_all(out);
}

// The certificate's fingerprint field shows all of its 64 digits.
TEST_F(GuiSafeSmallPointsTest, TheFingerprintFieldShowsAllItsDigits) {
    SCertificateView view;
    view.reason = "The server's certificate is not trusted: it is self-signed.";
    view.subject = view.issuer = "CN=pop.example.org";
    view.fingerprint = "sha256:" + std::string(32, 'a') + std::string(32, '9');
    view.trustedFingerprint = "sha256:" + std::string(64, 'b');
    CCertificateDlg dialog("Work", view, frame_.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const char* name : {"fingerprintField", "trustedField"}) {
        SCOPED_TRACE(name);
        auto* field = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(field, nullptr);
        // The text fits the field's inside: nothing scrolled out of view.
        EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()),
                  field->width() - 2 * field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) - 4);
    }
}

// --- the same words in every review ---------------------------------------------------

using GuiSafeReviewTest = FrameFixture;

// "Deleted mail" lists From and Subject as the Header window showed them,
// and shows the text that was retrieved without the server's status line.
TEST_F(GuiSafeReviewTest, DeletedMailShowsWhatTheWindowShowed) {
    struct SCase {
        const char* uid;
        std::string stored;
        std::string from, subject;   // as listed
        std::string textStart;       // the text pane's first line
    };
    const std::vector<SCase> cases = {
        {"encoded",
         "+OK 120 octets\r\nFrom: =?UTF-8?Q?J=C3=BCrgen?= <j@Example.org>\r\n"
         "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n\r\nbody\r\n",
         "Jürgen <j@Example.org>", "Grüße aus Köln", "From: =?UTF-8?Q?J=C3=BCrgen?= <j@Example.org>"},
        {"plain", "+ok\r\nFrom: Ann <Ann@Example.org>\r\nSubject: Lunch\r\n\r\nx\r\n",
         "Ann <Ann@Example.org>", "Lunch", "From: Ann <Ann@Example.org>"},
    };
    std::vector<SJournalEntry> entries;
    for (const SCase& c : cases) {
        SJournalEntry e;
        e.account = "Work";
        e.uid = c.uid;
        e.from = "recorded from";
        e.subject = "recorded subject";
        e.status = "SPAM";
        e.storedText = c.stored;
        entries.push_back(e);
    }
    CDeletionJournal* journal = app_.Journal();
    ASSERT_NE(journal, nullptr);
    ASSERT_TRUE(journal->RecordConfirmedDeletion(entries));

    CDeletedMailWindow* window = CDeletedMailWindow::Show(app_, frame_.get());
    QTableWidget* list = window->List();
    ASSERT_EQ(list->rowCount(), 2);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.uid);
        int row = -1;
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->item(r, CDeletedMailWindow::Uid)->text().toStdString() == c.uid) row = r;
        ASSERT_GE(row, 0);
        EXPECT_EQ(list->item(row, CDeletedMailWindow::From)->text().toStdString(), c.from);
        EXPECT_EQ(list->item(row, CDeletedMailWindow::Subject)->text().toStdString(), c.subject);
        list->setCurrentCell(row, CDeletedMailWindow::Time);
        const std::string text = window->Text()->toPlainText().toStdString();
        EXPECT_EQ(text.substr(0, text.find('\n')), c.textStart);
    }
}

// --- direct deletion's dialog ------------------------------------------------------------

using GuiSafeDirectDeleteTest = FrameFixture;

// Nothing is filled in, Return cancels, and a count is needed for Delete
// and Simulate alike.
TEST_F(GuiSafeDirectDeleteTest, TheDialogAsksForANumberAndCancelsByDefault) {
    struct SCase {
        const char* name;
        const char* typed;
        const char* press;        // "return", "delete", "simulate", "cancel"
        bool closes;
        EDeleteChoice choice;
        long count;
    };
    const SCase cases[] = {
        {"Return in the empty field", "", "return", true, EDeleteChoice::Cancel, 0},
        {"Return after a number", "3", "return", true, EDeleteChoice::Cancel, 0},
        {"OK with nothing typed", "", "delete", false, EDeleteChoice::Cancel, 0},
        {"Simulate with nothing typed", "", "simulate", false, EDeleteChoice::Cancel, 0},
        {"OK with too many", "8", "delete", false, EDeleteChoice::Cancel, 0},
        {"Simulate 3", "3", "simulate", true, EDeleteChoice::Simulate, 3},
        {"OK with 3", "3", "delete", true, EDeleteChoice::Delete, 3},
        {"Cancel after a number", "3", "cancel", true, EDeleteChoice::Cancel, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ui_.boxes.clear();
        CDirectDeleteDlg dialog(ui_, 7, frame_.get());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.CountField()->text(), QString());
        EXPECT_TRUE(dialog.CancelButton()->isDefault());
        EXPECT_FALSE(dialog.DeleteButton()->isDefault());
        dialog.CountField()->setFocus();
        QTest::keyClicks(dialog.CountField(), QString::fromLatin1(c.typed));
        const std::string press = c.press;
        if (press == "return")
            QTest::keyClick(dialog.CountField(), Qt::Key_Return);
        else
            QTest::mouseClick(press == "delete"     ? dialog.DeleteButton()
                              : press == "simulate" ? dialog.SimulateButton()
                                                    : dialog.CancelButton(),
                              Qt::LeftButton);
        EXPECT_EQ(!dialog.isVisible(), c.closes);
        EXPECT_EQ(dialog.Choice(), c.choice);
        if (c.choice != EDeleteChoice::Cancel) {
            EXPECT_EQ(dialog.DeleteCount(), c.count);
        }
        EXPECT_EQ(ui_.boxes.size(), c.closes ? 0u : 1u);
    }
}

}  // namespace

// "Learn from mail folders..." in the Tarnwick window: the dialog learns an
// mbox and a Maildir and says what it learnt; a Stop (or the close box) in
// the middle keeps whole messages only; and the learned method, once it has
// learnt enough of both kinds, is offered once, Yes switching to it.

#include "gui/dlg_learn_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "app/app_core.h"
#include "passes/folder_learning.h"
#include "passes/learned_ready.h"
#include "gui/dlg_tarnwick.h"
#include "gui/qt_user_interface.h"
#include "gui/window_turn.h"
#include "identifier/identify_method.h"
#include "identifier/learned_identifier.h"
#include "passes/tarnwick.h"
#include "support/qt_application.h"
#include "support/tarnwick_window_fixture.h"
#include "support/layers.h"

namespace {

namespace fs = std::filesystem;


std::string LearnFoldersSpam(int i) {
    return "Subject: cheap pills offer " + std::to_string(i) +
           "\nFrom: deals <deals@bulk.example>\nMessage-ID: <s" + std::to_string(i) +
           "@bulk.example>\n\nbuy cheap pills viagra casino winner now " + std::to_string(i) + "\n";
}

std::string LearnFoldersGood(int i) {
    return "Subject: project meeting " + std::to_string(i) +
           "\nFrom: Ann <ann@work.example>\nMessage-ID: <g" + std::to_string(i) +
           "@work.example>\n\nagenda for the project meeting on monday " + std::to_string(i) + "\n";
}

// Spam as a Thunderbird mbox (its last message deleted but not yet
// compacted away), good mail as a Maildir with CRLF files in cur and new.
void WriteLearnFoldersMail(const std::string& dir, int spam, int good) {
    std::ofstream junk(dir + "/Junk", std::ios::binary);
    for (int i = 0; i < spam; ++i)
        junk << "From - Mon Jan  1 00:00:00 2001\n" << LearnFoldersSpam(i) << "\n";
    junk << "From - Mon Jan  1 00:00:00 2001\nX-Mozilla-Status: 0009\nSubject: gone\n\ndeleted\n\n";
    junk.close();
    fs::create_directories(dir + "/Inbox/cur");
    fs::create_directories(dir + "/Inbox/new");
    for (int i = 0; i < good; ++i) {
        std::string crlf;
        for (char c : LearnFoldersGood(i))
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        std::ofstream(dir + "/Inbox/" + (i % 2 ? "cur/" : "new/") + std::to_string(i),
                      std::ios::binary)
            << crlf;
    }
}

// Every token's counts and the totals of a store.
std::map<std::string, std::pair<long, long>> LearnFoldersSnapshot(const CLearnedStore& s) {
    std::map<std::string, std::pair<long, long>> all;
    all["(totals)"] = {s.SpamTotal(), s.HamTotal()};
    std::string error;
    EXPECT_TRUE(s.ForEachMessage(
        [&](bool, std::vector<std::string>&& tokens) {
            for (const std::string& t : tokens) all[t] = {s.Counts(t).spam, s.Counts(t).ham};
        },
        error));
    return all;
}

}  // namespace

class LearnFoldersGui : public CTarnwickWindowFixture {
protected:
    static constexpr int kSpam = 12, kGood = 10;

    void SetUp() override {
        CTarnwickWindowFixture::SetUp();
        ui.unanswered = EAnswer::No;
    }
    void TearDown() override {
        dialog.reset();
        CTarnwickWindowFixture::TearDown();
    }

    CDlgTarnwick& OpenTarnwick() {
        app->EnsureTarnwick();
        CDlgTarnwick* w = CDlgTarnwick::Find(mainWindow.get());
        EXPECT_NE(w, nullptr);
        return *w;
    }
    // The dialog shown without a modal loop of its own, so the test drives it.
    CDlgLearnFolders& OpenDialog() {
        CDlgTarnwick& twkWindow = OpenTarnwick();
        dialog = std::make_unique<CDlgLearnFolders>(*app, *app->Tarnwick(), &twkWindow);
        dialog->SetChooser([this](bool) { return chosen; });
        dialog->show();
        return *dialog;
    }
    template <class T>
    static T* In(QWidget& w, const char* name) {
        T* child = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // Lists `paths` through an Add button.
    void AddThrough(QWidget& w, const char* button, const std::vector<std::string>& paths) {
        chosen.clear();
        for (const std::string& p : paths) chosen << QString::fromStdString(p);
        In<QPushButton>(w, button)->click();
    }
    static QStringList ReadColumn(QWidget& w, const char* list) {
        QStringList read;
        QTreeWidget* t = In<QTreeWidget>(w, list);
        for (int i = 0; t && i < t->topLevelItemCount(); ++i) read << t->topLevelItem(i)->text(1);
        return read;
    }
    static QString ResultLine(QWidget& w) { return In<QLabel>(w, "result")->text(); }
    QString TarnwickStatus() {
        return In<QLabel>(*CDlgTarnwick::Find(mainWindow.get()), "status")->text();
    }
    std::string Memory() const { return dir + "/" + CLearnedReady::kFileName; }

    std::unique_ptr<CDlgLearnFolders> dialog;
    QStringList chosen;
};

// Through the Tarnwick window's button: the lists refuse what is no mail
// folder or is listed already, Learn learns both kinds and says so, and
// learning the same folders again changes nothing.
TEST_F(LearnFoldersGui, LearnsAnMboxAndAMaildirAndSaysWhatItLearnt) {
    WriteLearnFoldersMail(dir, kSpam, kGood);
    fs::create_directories(dir + "/photos");
    std::ofstream(dir + "/photos/a.jpg") << "jpeg";
    std::ofstream(dir + "/one.eml") << LearnFoldersGood(99);
    // The index Thunderbird keeps beside each folder.
    std::ofstream(dir + "/Junk.msf") << "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n< <(a=c)>\n";
    CDlgTarnwick& twkWindow = OpenTarnwick();
    ASSERT_TRUE(WaitForWindows([&] { return ui.helpWizard.size() == 1; }));

    bool seen = false;
    QTimer::singleShot(0, &twkWindow, [&] {
        auto* d = qobject_cast<CDlgLearnFolders*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        seen = true;
        d->SetChooser([this](bool) { return chosen; });
        EXPECT_FALSE(In<QPushButton>(*d, "learn")->isEnabled()) << "nothing listed yet";
        AddThrough(*d, "spamAddFile", {dir + "/Junk", dir + "/photos", dir + "/Junk.msf"});
        for (const char* refused : {"/photos: neither a Maildir", "/Junk.msf: neither an mbox"})
            EXPECT_TRUE(ResultLine(*d).contains(QString::fromStdString(dir + refused)))
                << refused << " in " << ResultLine(*d).toStdString();
        AddThrough(*d, "goodAddFolder", {dir + "/Inbox", dir + "/Junk"});
        EXPECT_TRUE(ResultLine(*d).endsWith("/Junk is listed already."))
            << ResultLine(*d).toStdString();
        // One file too many, taken out again.
        AddThrough(*d, "goodAddFile", {dir + "/one.eml"});
        QTreeWidget* good = In<QTreeWidget>(*d, "goodFolders");
        ASSERT_EQ(good->topLevelItemCount(), 2);
        EXPECT_FALSE(In<QPushButton>(*d, "goodRemove")->isEnabled()) << "nothing selected";
        good->setCurrentItem(good->topLevelItem(1));
        In<QPushButton>(*d, "goodRemove")->click();
        EXPECT_EQ(In<QTreeWidget>(*d, "spamFolders")->topLevelItemCount(), 1);
        ASSERT_EQ(good->topLevelItemCount(), 1);
        EXPECT_EQ(good->topLevelItem(0)->text(0).toStdString(), dir + "/Inbox");

        struct SRun {
            const char* result;
            QStringList spamRead, goodRead;
        };
        const SRun runs[] = {
            {"Learnt 12 spam and 10 good messages, 0 unchanged, 1 skipped (1 deleted). The learned "
             "method has now learnt 12 spam and 10 good messages.",
             {"12"}, {"10"}},
            {"Learnt 0 spam and 0 good messages, 22 unchanged, 1 skipped (1 deleted). The learned "
             "method has now learnt 12 spam and 10 good messages.",
             {"12"}, {"10"}},
        };
        for (const SRun& r : runs) {
            In<QPushButton>(*d, "learn")->click();
            EXPECT_EQ(ResultLine(*d).toStdString(), r.result);
            EXPECT_EQ(ReadColumn(*d, "spamFolders"), r.spamRead);
            EXPECT_EQ(ReadColumn(*d, "goodFolders"), r.goodRead);
            auto* bar = In<QProgressBar>(*d, "progress");
            EXPECT_EQ(bar->value(), bar->maximum());
            EXPECT_EQ(bar->maximum(), 2);
            EXPECT_TRUE(In<QPushButton>(*d, "learn")->isEnabled());
            EXPECT_FALSE(In<QPushButton>(*d, "stop")->isEnabled());
        }
        // The Tarnwick window shows what the learned method knows now.
        EXPECT_EQ(TarnwickStatus(),
                  "Ready - learnt from your marks: 12 spam and 10 good messages.");
        In<QPushButton>(*d, "close")->click();
    });
    In<QPushButton>(twkWindow, "learnFolders")->click();

    EXPECT_TRUE(seen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
    EXPECT_EQ(app->Tarnwick()->Identifier().Learned()->Store().SpamTotal(), kSpam);
    EXPECT_EQ(app->Tarnwick()->Identifier().Learned()->Store().HamTotal(), kGood);
}

// Stop, or the close box, ends the learning between two messages: every
// message read before it is learnt whole, none after it, and learning again
// goes on where it stopped, ending with exactly what one whole run learns.
TEST_F(LearnFoldersGui, AStopInTheMiddleKeepsWholeMessagesOnly) {
    WriteLearnFoldersMail(dir, kSpam, kGood);
    CDlgLearnFolders& d = OpenDialog();
    AddThrough(d, "spamAddFile", {dir + "/Junk"});
    AddThrough(d, "goodAddFolder", {dir + "/Inbox"});

    enum class EHow { Button, Escape, CloseBox, None };
    struct SRun {
        EHow how;
        qulonglong at;   // messages read when it is stopped
        const char* result;
        QStringList spamRead, goodRead;
    };
    const SRun runs[] = {
        {EHow::Button, 5,
         "Stopped: learnt 5 spam and 0 good messages, 0 unchanged, 0 skipped. The learned method "
         "has now learnt 5 spam and 0 good messages.",
         {"5"}, {""}},
        // In the Maildir, after the mbox's deleted message was passed over.
        {EHow::Escape, 15,
         "Stopped: learnt 7 spam and 3 good messages, 5 unchanged, 1 skipped (1 deleted). The "
         "learned method has now learnt 12 spam and 3 good messages.",
         {"12"}, {"3"}},
        {EHow::CloseBox, 16,
         "Stopped: learnt 0 spam and 1 good messages, 15 unchanged, 1 skipped (1 deleted). The "
         "learned method has now learnt 12 spam and 4 good messages.",
         {"12"}, {"4"}},
        {EHow::None, 0,
         "Learnt 0 spam and 6 good messages, 16 unchanged, 1 skipped (1 deleted). The learned "
         "method has now learnt 12 spam and 10 good messages.",
         {"12"}, {"10"}},
    };
    for (const SRun& r : runs) {
        SCOPED_TRACE(r.result);
        bool checkedWhileRunning = false;
        // Once everything is read, the cut-offs are chosen: no Stop then.
        int choosing = 0;
        const QMetaObject::Connection cutoffs =
            QObject::connect(&d, &CDlgLearnFolders::choosingCutoffs, &d, [&] {
                ++choosing;
                EXPECT_FALSE(In<QPushButton>(d, "stop")->isEnabled());
                EXPECT_EQ(In<QLabel>(d, "progressText")->text(), "Choosing the cut-offs..");
                EXPECT_EQ(ReadColumn(d, "goodFolders"), r.goodRead);
            });
        const QMetaObject::Connection c =
            QObject::connect(&d, &CDlgLearnFolders::messageRead, &d, [&](qulonglong read) {
                if (read != r.at) return;
                checkedWhileRunning = true;
                EXPECT_TRUE(d.Running());
                EXPECT_FALSE(In<QPushButton>(d, "learn")->isEnabled());
                EXPECT_FALSE(In<QPushButton>(d, "close")->isEnabled());
                EXPECT_FALSE(In<QPushButton>(d, "spamRemove")->isEnabled());
                switch (r.how) {
                case EHow::Button: In<QPushButton>(d, "stop")->click(); break;
                case EHow::Escape: QTest::keyClick(&d, Qt::Key_Escape); break;
                case EHow::CloseBox: d.close(); break;
                case EHow::None: break;
                }
            });
        In<QPushButton>(d, "learn")->click();
        QObject::disconnect(c);
        QObject::disconnect(cutoffs);
        EXPECT_EQ(checkedWhileRunning, r.how != EHow::None);
        EXPECT_EQ(choosing, 1);
        EXPECT_TRUE(d.isVisible()) << "a stop does not close the dialog";
        EXPECT_EQ(ResultLine(d).toStdString(), r.result);
        EXPECT_EQ(ReadColumn(d, "spamFolders"), r.spamRead);
        EXPECT_EQ(ReadColumn(d, "goodFolders"), r.goodRead);
    }

    // Learnt in pieces, the store holds what one whole run gives.
    std::unique_ptr<CLearnedIdentifier> whole = std::make_unique<CLearnedIdentifier>();
    std::string error;
    fs::create_directories(dir + "/whole");
    ASSERT_TRUE(whole->Open(dir + "/whole/" + CLearnedIdentifier::kFileName, error)) << error;
    const std::atomic<bool> never = false;
    const SFolderLearnResult once =
        CFolderLearning(*whole, CFolderLearning::kWholeMessage, never)
            .Learn({{dir + "/Junk", true}, {dir + "/Inbox", false}});
    ASSERT_TRUE(once.ok) << once.error;
    EXPECT_EQ(LearnFoldersSnapshot(app->Tarnwick()->Identifier().Learned()->Store()),
              LearnFoldersSnapshot(whole->Store()));
}

// Learnt enough of both kinds while the keyword table identifies: the window
// offers the learned method once, after the learn that reached it and never
// again, whatever the answer; Yes chooses it as the Method list does.
TEST_F(LearnFoldersGui, TheReadyLearnedMethodIsOfferedOnce) {
    const int enough = static_cast<int>(CLearnedIdentifier::kEnoughMessages);
    WriteLearnFoldersMail(dir, enough, enough);
    // The last good message in a folder of its own.
    fs::create_directories(dir + "/Last");
    fs::rename(dir + "/Inbox/" + ((enough - 1) % 2 ? "cur/" : "new/") + std::to_string(enough - 1),
               dir + "/Last/last.eml");
    CDlgLearnFolders& d = OpenDialog();
    ASSERT_TRUE(WaitForWindows([&] { return ui.helpWizard.size() == 1; }));
    AddThrough(d, "spamAddFile", {dir + "/Junk"});
    AddThrough(d, "goodAddFolder", {dir + "/Inbox"});
    In<QPushButton>(d, "learn")->click();
    EXPECT_TRUE(ui.boxes.empty()) << "one good message short: " << ui.boxes[0].text;
    EXPECT_FALSE(FileExists(Memory()));

    ui.answers.push_back(EAnswer::No);
    AddThrough(d, "goodAddFile", {dir + "/Last/last.eml"});
    In<QPushButton>(d, "learn")->click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, CLearnedReady::Question(enough, enough));
    EXPECT_EQ(ui.boxes[0].text.rfind("The learned method has learnt enough (200 spam, 200 good) and "
                                "is ready",
                                0),
              0u);
    EXPECT_EQ(app->Tarnwick()->Identifier().method, EIdentifyMethod::Keywords);
    EXPECT_TRUE(FileExists(Memory()));

    // Neither another learn nor the window's next opening asks again.
    In<QPushButton>(d, "learn")->click();
    dialog.reset();
    app->DestroyTarnwick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    OpenTarnwick();
    ASSERT_TRUE(WaitForWindows([&] { return ui.helpWizard.size() == 2; }));
    QTest::qWait(50);
    EXPECT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(app->Tarnwick()->Identifier().method, EIdentifyMethod::Keywords);

    // Learnt elsewhere (quillmere-cli learn) in another folder: the window
    // asks when it opens there, and Yes switches.
    const std::string other = dir + "/other";
    fs::create_directories(other);
    app->DestroyTarnwick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app->Context().folder.InitWorkingDirectory(other);
    {
        CLearnedIdentifier learned;
        std::string error;
        ASSERT_TRUE(learned.Open(other + "/" + CLearnedIdentifier::kFileName, error)) << error;
        const std::atomic<bool> never = false;
        const SFolderLearnResult r =
            CFolderLearning(learned, 10, never)
                .Learn({{dir + "/Junk", true}, {dir + "/Inbox", false}, {dir + "/Last", false}});
        ASSERT_TRUE(r.ok) << r.error;
    }
    ui.answers.push_back(EAnswer::Yes);
    CDlgTarnwick& w = OpenTarnwick();
    ASSERT_TRUE(WaitForWindows([&] { return ui.boxes.size() == 2; }));
    EXPECT_EQ(ui.boxes[1].text, CLearnedReady::Question(enough, enough));
    EXPECT_EQ(app->Tarnwick()->Identifier().method, EIdentifyMethod::Learned);
    EXPECT_EQ(In<QComboBox>(w, "method")->currentText(), "Learned from my marks");
    std::string saved;
    ASSERT_TRUE(ReadWholeFile(other + "/" + CIdentifyMethod::kFileName, saved));
    EXPECT_EQ(saved, "learned\n");
    EXPECT_TRUE(FileExists(other + "/" + CLearnedReady::kFileName));
}

// As the program runs it: the learning on the worker thread. Learn returns
// at once with the dialog running (Learn off, Stop on); the window's loop
// goes on, and when the job has ended the dialog shows the same counts and
// result as when it learnt on the window's thread.
class LearnFoldersThreadedGui : public LearnFoldersGui {
protected:
    void SetUp() override {
        LearnFoldersGui::SetUp();
        turn = std::make_unique<CWindowTurn>(*app);
    }
    void TearDown() override {
        if (app->Busy()) {
            app->Runner().Stop();
            EXPECT_TRUE(WaitUntilIdle());
        }
        dialog.reset();
        turn.reset();
        LearnFoldersGui::TearDown();
    }
    // QTest::qWait dispatches and sleeps without its event loop ever going
    // to sleep in the dispatcher, so the window's hold on the lists is let go
    // here between its turns, as a sleeping event loop lets go of it.
    bool WaitUntilIdle() {
        return WaitForWindows([&] {
            app->Runner().WindowLeaves();
            return !app->Busy();
        });
    }
    std::unique_ptr<CWindowTurn> turn;
};

TEST_F(LearnFoldersThreadedGui, LearnsOnTheWorkerAndShowsTheResultWhenDone) {
    WriteLearnFoldersMail(dir, kSpam, kGood);
    CDlgLearnFolders& d = OpenDialog();
    AddThrough(d, "spamAddFile", {dir + "/Junk"});
    AddThrough(d, "goodAddFolder", {dir + "/Inbox"});
    In<QPushButton>(d, "learn")->click();
    EXPECT_TRUE(app->Busy());
    EXPECT_FALSE(In<QPushButton>(d, "learn")->isEnabled());
    EXPECT_FALSE(In<QPushButton>(d, "close")->isEnabled());
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(ResultLine(d).toStdString(),
              "Learnt 12 spam and 10 good messages, 0 unchanged, 1 skipped (1 deleted). The learned "
              "method has now learnt 12 spam and 10 good messages.");
    EXPECT_EQ(ReadColumn(d, "spamFolders"), QStringList{"12"});
    EXPECT_EQ(ReadColumn(d, "goodFolders"), QStringList{"10"});
    auto* bar = In<QProgressBar>(d, "progress");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(In<QPushButton>(d, "learn")->isEnabled());
    EXPECT_FALSE(In<QPushButton>(d, "stop")->isEnabled());
    EXPECT_EQ(TarnwickStatus(), "Ready - learnt from your marks: 12 spam and 10 good messages.");
    EXPECT_EQ(app->Tarnwick()->Identifier().Learned()->Store().SpamTotal(), kSpam);
    EXPECT_EQ(app->Tarnwick()->Identifier().Learned()->Store().HamTotal(), kGood);
}

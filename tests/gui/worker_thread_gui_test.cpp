// The window with its long commands on a worker thread: a check stalled by a
// silent server is ended by Stop within a wait slice or two (not at the
// silence time-out) while the window keeps repainting and answering, and a
// question asked from the worker is answered from the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <string>

#include "accounts/account_columns.h"
#include "operations/mail_commands.h"
#include "gui/certificate_dlg.h"
#include "gui/command_bar_window.h"
#include "gui/qt_soft_button.h"
#include "gui/view_account.h"
#include "net/socket_transport.h"
#include "support/counted_transport.h"
#include "support/fake_pop_server.h"
#include "support/stalled_check.h"
#include "support/frame_fixture.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using WorkerSrv = CFakePopServer;

namespace {

class WorkerThreadWindowTest : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        UseThreads();
        app_.Mail().SetTransportFactory([open = open_] {
            return std::make_unique<CCountedTransport>(std::make_unique<CSocketTransport>(), open);
        });
    }
    // A connection of the core's is still open.
    bool SocketOpen() const { return open_->load() > 0; }
    std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);

    // Row 1 of the account table: a plain-text account on `host`, marked.
    void SetWorkerAccount(const std::string& host) {
        CAccountTable& accounts = app_.Accounts();
        accounts.sheet.ClearAll();
        for (auto& p : accounts.passwords) p.clear();
        accounts.SetAccount(1, StalledCheckAccount(host));
        accounts.SetSecurity(1, ESecurity::None);
        ASSERT_TRUE(accounts.SetPassword(1, "pw1"));
    }

    // Processes the window's events until `done` holds; false after
    // `limitMs`.
    template <class P>
    bool WorkerProcessUntil(P done, int limitMs = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > limitMs) return false;
            QTest::qWait(5);
            app_.Runner().WindowLeaves();
        }
        return true;
    }

    QString AccountStatusShown() const {
        auto* line = frame_->AccountPane()->findChild<QLineEdit*>(QStringLiteral("accountStatus"));
        return line ? line->text() : QStringLiteral("<missing>");
    }
};

}  // namespace

// A check against a server that stalls in a TOP, started from the command
// bar or the Account window, runs on the worker: the window shows the
// server's replies as they come and its timers run; Stop (through the
// button) ends the check long before the 60-second silence time-out (the
// wait below gives it 10 s), and the window then shows what a stopped check
// says.
TEST_F(WorkerThreadWindowTest, StopEndsAStalledCheckWhileTheWindowStaysAlive) {
    struct SCase {
        const char* name;
        bool fromCommandBar;
    };
    for (const SCase& c : {SCase{"command bar", true}, SCase{"account window", false}}) {
        SCOPED_TRACE(c.name);
        WorkerSrv server(StalledAtTopScript(2), 30s);
        ASSERT_NE(server.Port(), 0);
        SetWorkerAccount(server.HostCell());
        app_.Mail().SetReplyTimeout(60s);

        // Counts on the window's thread while the check runs.
        int ticksWhileBusy = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            EXPECT_EQ(QThread::currentThread(), QApplication::instance()->thread());
            if (app_.Busy()) ++ticksWhileBusy;
        });
        tick.start(5);

        if (c.fromCommandBar) {
            frame_->CommandBar()->Button("check")->click();
        } else {
            auto* check = frame_->AccountPane()->findChild<QPushButton*>(QStringLiteral("check"));
            ASSERT_NE(check, nullptr);
            check->click();
        }
        EXPECT_TRUE(app_.Busy());
        // The click returned at once; the check reaches its stalled TOP on
        // its own, the window's event loop running meanwhile.
        ASSERT_TRUE(WorkerProcessUntil([&] {
            return server.Received().find("TOP 1 10\r\n") != std::string::npos;
        }));
        // What the worker wrote shows in the Account window while it runs
        // (the last status line before the TOP).
        EXPECT_TRUE(WorkerProcessUntil(
            [&] { return AccountStatusShown() == QStringLiteral("Work - You have 2 mails"); }))
            << AccountStatusShown().toStdString();
        EXPECT_TRUE(WorkerProcessUntil([&] { return ticksWhileBusy >= 3; }));
        EXPECT_TRUE(app_.Busy());

        frame_->CommandBar()->Button("stop")->click();
        EXPECT_TRUE(WaitForIdle(10000)) << "the check did not end on Stop";
        tick.stop();
        server.Finish();

        EXPECT_EQ(AccountStatusShown(), QStringLiteral("Stop button pressed."));
        EXPECT_EQ(app_.Accounts().sheet.CellText(1, AccountCol::Check), "check");
        EXPECT_FALSE(SocketOpen());
        EXPECT_EQ(server.Received(),
                  "CAPA\r\nUSER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\nSTAT\r\nLIST\r\nTOP 1 10\r\n");
        EXPECT_EQ(server.Errors(), std::vector<std::string>{});
        // A command after the stopped one runs again.
        EXPECT_FALSE(app_.Busy());
    }
}

// The certificate question asked from a job on the worker: the dialog opens
// on the window's thread while the worker waits (the window holding the
// lists meanwhile), and the user's answer comes back to the job. Stop while
// the dialog is open leaves the answer to the user.
TEST_F(WorkerThreadWindowTest, CertificateQuestionFromTheWorkerIsAnsweredInTheWindow) {
    struct SCase {
        const char* name;
        bool trust;
        bool stopWhileOpen;
    };
    for (const SCase& c : {SCase{"trust", true, false}, SCase{"cancel", false, false},
                           SCase{"trust after Stop", true, true}}) {
        SCOPED_TRACE(c.name);
        SCertificateView view;
        view.server = "127.0.0.1:995";
        view.accountRow = 1;
        view.reason = "The server's certificate is not trusted: it is self-signed.";
        view.subject = "CN=localhost";
        view.issuer = "CN=localhost";
        view.fingerprint = "sha256:" + std::string(64, 'a');

        // The dialog's own event loop runs the window meanwhile: a timer of
        // the window's thread plays the user.
        bool shownOnWindow = false, windowHeldLists = false, busyWhileOpen = false;
        int opened = 0;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<CCertificateDlg*>(QApplication::activeModalWidget());
            if (!dialog) return;
            ++opened;
            shownOnWindow = QThread::currentThread() == dialog->thread();
            windowHeldLists = app_.Runner().WindowHolds();
            busyWhileOpen = app_.Busy();
            if (c.stopWhileOpen) app_.Runner().Stop();
            if (c.trust)
                dialog->TrustButton()->click();
            else
                dialog->CancelButton()->click();
        });
        user.start(5);

        std::atomic<bool> askedOnWorker = false, answer = !c.trust;
        ASSERT_TRUE(app_.RunJob([&] {
            askedOnWorker = app_.Runner().OnWorker();
            answer = app_.Ui().TrustCertificateDialog("Work", view);
        }));
        EXPECT_TRUE(WaitForIdle(10000));
        user.stop();
        EXPECT_EQ(opened, 1);
        EXPECT_TRUE(askedOnWorker);
        EXPECT_TRUE(shownOnWindow);
        EXPECT_TRUE(windowHeldLists);
        EXPECT_TRUE(busyWhileOpen);
        EXPECT_EQ(answer.load(), c.trust);
        app_.Context().stopFlag = false;
    }
}

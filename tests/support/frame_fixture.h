#pragma once
// A whole main frame over a core on a fresh working folder, shown on the
// (offscreen) screen, with a user interface that records message boxes and
// Help Wizard texts instead of showing them and answers as told.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "gui/main_frame.h"
#include "gui/qt_user_interface.h"
#include "gui/window_turn.h"
#include "support/qt_application.h"
#include "support/layers.h"

class CRecordingQtUi : public CQtUserInterface {
public:
    EAnswer MessageBox(const std::string& text, EButtons, EIcon) override {
        boxes.push_back(text);
        return answer;
    }
    void ShowHelpWizard(const std::string& text) override { wizard.push_back(text); }
    std::vector<std::string> boxes, wizard;
    EAnswer answer = EAnswer::No;
};

class FrameFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureQApplication(); }
    void SetUp() override {
        char tmpl[] = "/tmp/qm-frame-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Starting may make the working folder the current one.
        previous_ = std::filesystem::current_path();
        ui_.SetCore(&app_);
        app_.Start(dir_);
        frame_ = std::make_unique<CMainFrame>(app_, ui_);
        ui_.SetParentWindow(frame_.get());
        frame_->resize(FrameSize());
        frame_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
        // As the program runs: the long commands on a worker thread.
        UseThreads();
    }
    void TearDown() override {
        // A job still running reads the frame's lists: it ends first.
        if (turn_ && app_.Busy()) {
            app_.Runner().Stop();
            EXPECT_TRUE(WaitForIdle()) << "a job still ran at the end of the test";
        }
        frame_.reset();
        turn_.reset();
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    virtual QSize FrameSize() const { return QSize(1000, 700); }

    // The long commands on a worker thread (once).
    void UseThreads() {
        if (!turn_) turn_ = std::make_unique<CWindowTurn>(app_);
    }
    // Processes the window's events until no job runs (its completion
    // shown). False when one still runs after `limitMs`.
    bool WaitForIdle(int limitMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (app_.Busy()) {
            if (clock.elapsed() > limitMs) return false;
            // An event loop that sleeps when there is nothing to do, and so
            // lets the worker have the lists.
            QTest::qWait(5);
            app_.Runner().WindowLeaves();
        }
        QCoreApplication::processEvents();
        app_.Runner().WindowLeaves();
        return true;
    }

    std::string dir_;
    std::filesystem::path previous_;
    CRecordingQtUi ui_;
    CAppCore app_{ui_};
    std::unique_ptr<CWindowTurn> turn_;
    std::unique_ptr<CMainFrame> frame_;
};

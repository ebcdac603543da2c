#pragma once
// A program core in a fresh working folder under a plain main window, for the
// window tests of the Tarnwick window and the dialogs it opens: the real Qt
// user interface with scripted message boxes and a recorded Help Wizard.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "gui/dlg_tarnwick.h"
#include "gui/qt_user_interface.h"
#include "support/qt_application.h"
#include "support/layers.h"

class CScriptedTarnwickUi : public CQtUserInterface {
public:
    struct SBox {
        std::string text;
        EButtons buttons;
    };
    // Each message box takes the next scripted answer; with none left, OK
    // boxes are answered Ok and the others `unanswered`.
    EAnswer MessageBox(const std::string& text, EButtons buttons, EIcon) override {
        boxes.push_back({text, buttons});
        if (!answers.empty()) {
            const EAnswer a = answers.front();
            answers.pop_front();
            return a;
        }
        return buttons == EButtons::Ok ? EAnswer::Ok : unanswered;
    }
    void ShowHelpWizard(const std::string& text) override { helpWizard.push_back(text); }
    void TarnwickStateChanged() override {
        if (app && mainWindow) CDlgTarnwick::Sync(*app, *this, mainWindow);
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> t;
        for (const SBox& b : boxes) t.push_back(b.text);
        return t;
    }

    CAppCore* app = nullptr;
    QWidget* mainWindow = nullptr;
    std::deque<EAnswer> answers;
    EAnswer unanswered = EAnswer::Cancel;
    std::vector<SBox> boxes;
    std::vector<std::string> helpWizard;
};

// Runs posted events (deferred deletes among them) until `done` holds, for
// five seconds at the most.
template <class F>
bool WaitForWindows(F done) {
    for (int i = 0; i < 500 && !done(); ++i) QTest::qWait(10);
    return done();
}

class CTarnwickWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureQApplication(); }
    void SetUp() override {
        char tmpl[] = "/tmp/qm-twkwin-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        previous_ = std::filesystem::current_path();
        app = std::make_unique<CAppCore>(ui);
        ui.SetCore(app.get());
        app->Start(dir);   // works in dir, as the program does
        mainWindow = std::make_unique<QWidget>();
        mainWindow->setGeometry(40, 30, 1200, 800);
        mainWindow->show();
        app->Settings().clientWidth = 1200;
        app->Settings().clientHeight = 800;
        ui.app = app.get();
        ui.mainWindow = mainWindow.get();
        ui.SetParentWindow(mainWindow.get());
    }
    void TearDown() override {
        app->DestroyTarnwick();
        mainWindow.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui.app = nullptr;
        ui.mainWindow = nullptr;
        app.reset();
        // Back where the test started before the folder goes.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir);
    }

    CScriptedTarnwickUi ui;
    std::unique_ptr<CAppCore> app;
    std::unique_ptr<QWidget> mainWindow;
    std::string dir;

private:
    std::filesystem::path previous_;
};

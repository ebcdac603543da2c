#pragma once
// The user interface as the core sees it when jobs may run on a worker: each
// call made from the worker is run on the window's thread while the worker
// waits without the core lock (CJobRunner::OnWindow); a call made on any
// other thread goes straight through. Only the window's thread may show a
// dialog, and a dialog shown while the worker held the lock would leave the
// window unable to repaint behind it.
//
// Stop while a question is open leaves the answer to the user: a dialog
// cannot be cancelled safely from outside, and the job looks at Stop again
// once it has the answer.

#include "jobs/job_runner.h"
#include "jobs/user_port.h"
#include "jobs/layer.h"

namespace quillmere::jobs {

class CWindowThreadUi : public CCoreUserInterface {
public:
    CWindowThreadUi(CCoreUserInterface& inner, CJobRunner& runner) : inner_(inner), runner_(runner) {}

    // The user interface this one hands its calls to.
    CCoreUserInterface& Inner() { return inner_; }

    EAnswer MessageBox(const std::string& text, EButtons buttons, EIcon icon) override {
        return runner_.OnWindow([&] { return inner_.MessageBox(text, buttons, icon); });
    }
    EAnswer AskWithDefault(const std::string& text, EButtons buttons, EIcon icon,
                           EAnswer safe) override {
        return runner_.OnWindow([&] { return inner_.AskWithDefault(text, buttons, icon, safe); });
    }
    bool ChooseFile(const SFileDialog& dialog, std::string& path) override {
        return runner_.OnWindow([&] { return inner_.ChooseFile(dialog, path); });
    }
    void ShowHelpWizard(const std::string& text) override {
        runner_.OnWindow([&] { inner_.ShowHelpWizard(text); });
    }
    void Beep() override {
        runner_.OnWindow([&] { inner_.Beep(); });
    }
    void WaitCursor(bool on) override {
        runner_.OnWindow([&] { inner_.WaitCursor(on); });
    }
    bool OpenHelpPage(const std::string& path) override {
        return runner_.OnWindow([&] { return inner_.OpenHelpPage(path); });
    }
    bool OpenBrowser(const std::string& url) override {
        return runner_.OnWindow([&] { return inner_.OpenBrowser(url); });
    }
    void TarnwickStateChanged() override {
        runner_.OnWindow([&] { inner_.TarnwickStateChanged(); });
    }
    void ShowDeletedMail() override {
        runner_.OnWindow([&] { inner_.ShowDeletedMail(); });
    }
    bool DirectDeleteDialog(long mailCount, long& deleteCount, bool& keepMatching) override {
        return runner_.OnWindow(
            [&] { return inner_.DirectDeleteDialog(mailCount, deleteCount, keepMatching); });
    }
    EDeleteChoice AskDirectDelete(long mailCount, long& deleteCount, bool& keepMatching) override {
        return runner_.OnWindow(
            [&] { return inner_.AskDirectDelete(mailCount, deleteCount, keepMatching); });
    }
    EDeleteChoice AskDeleteMarked(const SDeleteQuestion& question, bool& dontAskAgain) override {
        return runner_.OnWindow([&] { return inner_.AskDeleteMarked(question, dontAskAgain); });
    }
    bool TrustCertificateDialog(const std::string& account, const SCertificateView& view) override {
        return runner_.OnWindow([&] { return inner_.TrustCertificateDialog(account, view); });
    }
    bool ChooseJunkFolder(const SJunkFolderChoice& choice, std::string& chosen) override {
        return runner_.OnWindow([&] { return inner_.ChooseJunkFolder(choice, chosen); });
    }

private:
    CCoreUserInterface& inner_;
    CJobRunner& runner_;
};

}  // namespace quillmere::jobs

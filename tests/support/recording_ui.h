#pragma once
// A user interface for tests: scripted answers, and a record of every text
// the core showed.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/certificate_view.h"
#include "base/context.h"
#include "jobs/user_port.h"
#include "support/layers.h"

class CRecordingUi : public CCoreUserInterface {
public:
    struct SBox {
        std::string text;
        EButtons buttons;
    };

    // Answers for the next message boxes, in order. When none is queued a
    // box gets the default answer (OK, or Yes for a question).
    void QueueAnswer(EAnswer a) { answers_.push_back(a); }
    // Answers for the next file dialogs: a path, or "" for Cancel.
    void QueueFile(const std::string& path) { files_.push_back(path); }
    // Answers for the next "Delete!" questions, in order (with the "Don't
    // ask again" tick); without one the answer is Delete, unticked.
    void QueueDeleteChoice(EDeleteChoice c, bool dontAskAgain = false) {
        deleteChoices_.push_back({c, dontAskAgain});
    }
    // Called at every yield of a context hooked with HookYields: at each
    // wait slice for a server and every few rows of a pass, where a user's
    // click would be seen (for example to set the stop flag). Its result
    // is not used.
    std::function<bool()> onPump;
    void HookYields(CContext& ctx) {
        ctx.yield = [this] {
            ++pumps;
            if (onPump) onPump();
        };
    }

    EAnswer MessageBox(const std::string& text, EButtons buttons, EIcon) override {
        boxes.push_back({text, buttons});
        if (!answers_.empty()) {
            EAnswer a = answers_.front();
            answers_.pop_front();
            return a;
        }
        return buttons == EButtons::YesNo || buttons == EButtons::YesNoCancel ? EAnswer::Yes
                                                                            : EAnswer::Ok;
    }
    // Records the safe default, then answers as MessageBox does.
    EAnswer AskWithDefault(const std::string& text, EButtons buttons, EIcon icon,
                           EAnswer safe) override {
        safeDefaults.push_back(safe);
        return MessageBox(text, buttons, icon);
    }
    bool ChooseFile(const SFileDialog& d, std::string& path) override {
        dialogs.push_back(d);
        if (files_.empty()) return false;
        path = files_.front();
        files_.pop_front();
        return !path.empty();
    }
    void ShowHelpWizard(const std::string& text) override { helpWizard.push_back(text); }
    void Beep() override { ++beeps; }
    void WaitCursor(bool) override {}
    bool OpenHelpPage(const std::string& path) override {
        helpPages.push_back(path);
        return browserWorks;
    }
    // Records the address and answers with `onOpenBrowser` (a browser of
    // the test's), or false: no browser.
    std::function<bool(const std::string&)> onOpenBrowser;
    std::vector<std::string> browserUrls;
    bool OpenBrowser(const std::string& url) override {
        browserUrls.push_back(url);
        return onOpenBrowser ? onOpenBrowser(url) : false;
    }
    void ShowDeletedMail() override { ++deletedMailShown; }
    // Records the certificate dialog and answers with `trustCertificates`.
    bool TrustCertificateDialog(const std::string& account, const SCertificateView& view) override {
        certificateDialogs.push_back({account, view});
        return trustCertificates;
    }
    // Records the Junk Folder choice shown and answers with `junkChoice`
    // (nothing: Cancel).
    bool ChooseJunkFolder(const SJunkFolderChoice& choice, std::string& chosen) override {
        junkChoices.push_back(choice);
        if (!junkChoice) return false;
        chosen = *junkChoice;
        return true;
    }
    EDeleteChoice AskDeleteMarked(const SDeleteQuestion& q, bool& dontAskAgain) override {
        deleteQuestions.push_back(q);
        if (deleteChoices_.empty()) return EDeleteChoice::Delete;
        const auto c = deleteChoices_.front();
        deleteChoices_.pop_front();
        dontAskAgain = c.second;
        return c.first;
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes) t.push_back(b.text);
        return t;
    }

    struct SCertificateDialog {
        std::string account;
        SCertificateView view;
    };
    std::vector<SCertificateDialog> certificateDialogs;
    bool trustCertificates = false;
    std::vector<SJunkFolderChoice> junkChoices;
    std::optional<std::string> junkChoice;

    std::vector<SBox> boxes;
    std::vector<EAnswer> safeDefaults;   // of the questions asked with AskWithDefault
    std::vector<SFileDialog> dialogs;
    std::vector<std::string> helpWizard;
    std::vector<std::string> helpPages;
    bool browserWorks = true;
    int pumps = 0;
    int beeps = 0;
    int deletedMailShown = 0;
    std::vector<SDeleteQuestion> deleteQuestions;

private:
    std::deque<EAnswer> answers_;
    std::deque<std::string> files_;
    std::deque<std::pair<EDeleteChoice, bool>> deleteChoices_;
};

#pragma once
// The Qt side of the user-interface boundary: message boxes, file dialogs,
// the event pump and repaints for the core.

#include <QElapsedTimer>
#include <QPointer>
#include <QTextBrowser>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <optional>

#include "base/changes.h"
#include "jobs/user_port.h"
#include "gui/layer.h"

class QMessageBox;

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

// Which pane or window a change is shown in.
enum class EPane { Accounts, Headers, Preview, Tarnwick, IgnoredWords, All };

class CQtUserInterface : public CCoreUserInterface {
public:
    CQtUserInterface();

    // The window that owns message boxes and dialogs.
    void SetParentWindow(QWidget* w) { parent_ = w; }
    // The core whose lists the windows show; its changes repaint their panes.
    void SetCore(CAppCore* app);
    // What a repaint of a pane does: copy the core's state into the pane's
    // widgets. Registered by each window.
    void SetRefresher(EPane pane, std::function<void()> refresh, QWidget* widget);
    void SetTarnwickListener(std::function<void()> f) { tarnwickListener_ = std::move(f); }
    void SetDirectDeleteDialog(std::function<EDeleteChoice(long, long&, bool&)> f) {
        directDelete_ = std::move(f);
    }

    EAnswer MessageBox(const std::string& text, EButtons buttons, EIcon icon) override;
    EAnswer AskWithDefault(const std::string& text, EButtons buttons, EIcon icon,
                           EAnswer safe) override;
    bool ChooseFile(const SFileDialog& dialog, std::string& path) override;
    // Shows what the core state now says (status lines, fields, cells) in
    // `pane` at once.
    void Repaint(EPane pane);
    // The pane that shows `model` (see base/changes.h).
    static EPane PaneOf(EModel model);
    void ShowHelpWizard(const std::string& text) override;
    void Beep() override;
    void WaitCursor(bool on) override;
    bool OpenHelpPage(const std::string& path) override;
    // The desktop's browser (xdg-open, or the desktop portal), for a
    // provider's sign-in page.
    bool OpenBrowser(const std::string& url) override;
    void TarnwickStateChanged() override;
    bool DirectDeleteDialog(long mailCount, long& deleteCount, bool& keepMatching) override;
    EDeleteChoice AskDirectDelete(long mailCount, long& deleteCount, bool& keepMatching) override;
    bool TrustCertificateDialog(const std::string& account, const SCertificateView& view) override;
    bool ChooseJunkFolder(const SJunkFolderChoice& choice, std::string& chosen) override;
    void ShowDeletedMail() override;
    EDeleteChoice AskDeleteMarked(const SDeleteQuestion& question, bool& dontAskAgain) override;

    // The help window, while it is open (the Help menu opens it).
    QTextBrowser* HelpWindow() const { return help_; }
    // Called with the "Delete!" question's box just before it is shown
    // (tests look at it and answer it).
    void SetDeleteQuestionShown(std::function<void(QMessageBox&)> f) { deleteQuestionShown_ = std::move(f); }

    // Bytes of the core shown as text: UTF-8 where valid, else Latin-1.
    static QString Decode(const std::string& bytes);
    static std::string Encode(const QString& text) { return text.toUtf8().toStdString(); }

private:
    struct SRefresher {
        std::function<void()> refresh;
        QPointer<QWidget> widget;
        QElapsedTimer lastPaint;
    };
    void RefreshPane(SRefresher& r, bool force);

    QPointer<QWidget> parent_;
    CAppCore* app_ = nullptr;
    std::map<EPane, SRefresher> refreshers_;
    std::function<void()> tarnwickListener_;
    std::function<EDeleteChoice(long, long&, bool&)> directDelete_;
    std::function<void(QMessageBox&)> deleteQuestionShown_;
    int waitDepth_ = 0;
    QPointer<QTextBrowser> help_;
    // The default answer of the next message box (AskWithDefault); none
    // leaves Qt's own.
    std::optional<EAnswer> nextDefault_;
    // A repaint of the model's pane asked from the worker and not yet run,
    // one flag per EModel (base/changes.h): widen it with the enum.
    std::array<std::atomic<bool>, 5> repaintPending_{};
};

}  // namespace quillmere::gui

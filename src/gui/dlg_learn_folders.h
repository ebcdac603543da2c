#pragma once
// "Learn from mail folders...": the Tarnwick window's dialog that teaches the
// learned method from the folders the user's mail program keeps. Two lists,
// spam folders and good folders (each an mbox file, a Maildir, a folder of
// .eml files or one message file), Learn, Stop and a progress bar; the
// learning itself is the core's CFolderLearning. While it learns, the dialog
// dispatches the waiting events after each message, as the Tarnwick's passes
// do, so its Stop is seen; Stop ends the learning between two messages and
// keeps every message read before it. A result line says what was learnt,
// what was passed over, and what the learned method knows now.

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>

#include "passes/folder_learning.h"
#include "gui/layer.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillmere::passes {
class CTarnwick;
}  // namespace quillmere::passes

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CDlgLearnFolders : public QDialog {
    Q_OBJECT
public:
    CDlgLearnFolders(CAppCore& app, CTarnwick& twk, QWidget* parent);

    // How "Add folder..." (folder true) and "Add file..." ask for paths; the
    // desktop's file dialogs unless replaced (tests name their own paths).
    using FChoose = std::function<QStringList(bool folder)>;
    void SetChooser(FChoose choose) { choose_ = std::move(choose); }

    bool Running() const { return running_; }
    // What the last Learn did.
    const SFolderLearnResult& Result() const { return outcome_; }

signals:
    // After each message read while learning, with the number read so far.
    void messageRead(qulonglong read);
    // When the reading has ended and the cut-offs are being chosen.
    void choosingCutoffs();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    struct SList {
        bool spam = false;
        QTreeWidget* list = nullptr;
        QPushButton* addFolder = nullptr;
        QPushButton* addFile = nullptr;
        QPushButton* remove = nullptr;
    };
    QWidget* BuildList(SList& into, bool spam);
    void Add(SList& to, bool folder);
    void RemoveSelected(SList& from);
    void Learn();
    std::vector<SFolderSource> Sources() const;
    // Shows the counts of the message just read (throttled: painting after
    // each of thousands of messages would cost more than reading them).
    void ShowProgress(const SFolderLearnResult& sofar, const std::string& path, bool now);
    // The counts once the learning has ended (or stopped).
    void ShowEnd();
    void ShowResult(long spamTotal, long goodTotal, const std::string& failure);
    void SetRunning(bool running);
    void UpdateButtons();

    CAppCore& app_;
    CTarnwick& twk_;
    FChoose choose_;
    SList spam_, good_;
    QPushButton* learn_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* close_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    QLabel* resultLine_ = nullptr;
    bool running_ = false;
    SFolderLearnResult outcome_{};
    QElapsedTimer shown_;
    // The source being read, in Sources() order, and the count read before it.
    std::vector<SFolderSource> reading_;
    std::vector<QTreeWidgetItem*> readingItems_;
    std::size_t current_ = 0;
    std::size_t readBefore_ = 0;
    std::size_t taken_ = 0;   // messages handed on to be learnt
};

}  // namespace quillmere::gui

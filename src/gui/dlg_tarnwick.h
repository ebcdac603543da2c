#pragma once
// The Tarnwick window: a free-floating tool window over the core's CTarnwick.
// It shows the Tarnwick's fields, status, progress and keyword table, and
// routes every control to an operation of the CTarnwick, of the keyword
// identifier it holds, or of CIgnoredWords, through CAppCore::RunCommand. It
// holds no state of its own beyond its widgets.
//
// The window follows the core: Sync() creates it when the core has a
// Tarnwick, shows or hides it as the Tarnwick's `visible` says, and lets it
// go when the core's Tarnwick is gone. The main frame calls Sync() from its
// Tarnwick listener; the window calls it itself after each of its commands.

#include <functional>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "identifier/ignored_words.h"
#include "gui/layer.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace quillmere::passes {
class CTarnwick;
}  // namespace quillmere::passes

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CQtSheetView;
class CQtUserInterface;

class CDlgTarnwick : public QWidget {
    Q_OBJECT
public:
    // The window for `twk`, owned by `mainWindow` (which may be null).
    CDlgTarnwick(CAppCore& app, CQtUserInterface& ui, CTarnwick& twk, QWidget* mainWindow);
    ~CDlgTarnwick() override;

    // Makes the on-screen window follow app.Tarnwick(); see above.
    static void Sync(CAppCore& app, CQtUserInterface& ui, QWidget* mainWindow);
    // The window that currently shows the core's Tarnwick, or null.
    static CDlgTarnwick* Find(QWidget* mainWindow);

    // Copies the Tarnwick's status, progress and field texts into the
    // widgets (the refresher of EPane::Tarnwick).
    void Refresh();

    // For the main frame's close: asks the Tarnwick's save question as
    // closing this window does. True when the program may end (nothing to
    // save, saved, or thrown away: the window is hidden or gone); false
    // when the user kept the changes (Cancel, a failed save) or a pass is
    // still running, and then nothing has changed.
    bool ReleaseForExit();

    CQtSheetView* Grid() const { return grid_; }
    CIgnoredWords& IgnoredWords() { return ignored_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ConnectControls();
    // Left, top, width and height at opening, from the main frame's client
    // size.
    void Place(QWidget* mainWindow);
    // Moves (and if need be narrows) the shown window so that it stays on
    // its screen when its contents make it grow.
    void KeepOnScreen();
    QSize placed_;   // the size Place gave it
    // Copies what the edit boxes show into the Tarnwick's field texts, runs
    // `command` through the core, then shows the result.
    void Command(const std::function<void()>& command);
    // The same for a pass over the lists, run as the core's job (on the
    // worker; the result is shown when it has ended).
    void Command(const std::function<void()>& command, bool asJob);
    enum class ESpin { Spam, Keyword, MaxMessages, LearnedSpam };
    void Step(ESpin spin, bool up);
    void IntroTimerFired();
    // "Learn from mail folders...": its dialog, modal.
    void LearnFromMailFolders();
    // The save question of a close; true unless the Tarnwick stayed.
    bool AskToClose();
    // Lets go of the Tarnwick: no more refreshes or commands, the grid lets
    // go of the keyword sheet, and the window is deleted soon. `sheetAlive`
    // tells whether the keyword sheet still exists.
    void Detach(bool sheetAlive);

    CAppCore& app_;
    CQtUserInterface& ui_;
    CTarnwick* twk_;
    QPointer<QWidget> mainWindow_;
    CIgnoredWords& ignored_;   // the core's list; this window shows its dialog
    QTimer intro_;

    QComboBox* method_ = nullptr;
    QPushButton* identify_ = nullptr;
    QLineEdit* spam_ = nullptr;
    QLineEdit* keyword_ = nullptr;
    QLineEdit* average_ = nullptr;
    QLineEdit* min_ = nullptr;
    QLineEdit* max_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* learnFolders_ = nullptr;
    QRadioButton* learnNew_ = nullptr;
    QRadioButton* learnAll_ = nullptr;
    QLineEdit* maxMessages_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLineEdit* count_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* show_ = nullptr;
    QPushButton* move_ = nullptr;
    QToolButton* spamUp_ = nullptr;
    QToolButton* spamDown_ = nullptr;
    QToolButton* keywordUp_ = nullptr;
    QToolButton* keywordDown_ = nullptr;
    QToolButton* maxUp_ = nullptr;
    QToolButton* maxDown_ = nullptr;
    // The learned method's cut-offs; the keyword method's threshold box.
    QWidget* thresholdBox_ = nullptr;
    QWidget* cutoffBox_ = nullptr;
    QLineEdit* learnedSpam_ = nullptr;
    QLineEdit* learnedReview_ = nullptr;
    QToolButton* learnedSpamUp_ = nullptr;
    QToolButton* learnedSpamDown_ = nullptr;
    CQtSheetView* grid_ = nullptr;
};

}  // namespace quillmere::gui

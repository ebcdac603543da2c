#pragma once
// What the Account and Header windows share: a strip of buttons with a
// status line at its right, the grid below, and commands that go through the
// core's one-command-at-a-time gate and then show their result.

#include <QWidget>
#include <functional>
#include <string>
#include "gui/layer.h"

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CQtPane : public QWidget {
    Q_OBJECT
public:
    // Copies the core's state into the widgets.
    virtual void Refresh() = 0;

protected:
    CQtPane(CAppCore& app, const char* objectName, QWidget* parent);

    // A button of the strip, as narrow as its caption allows so that the
    // status line gets the room. `accessible` names it for assistive
    // technology where its caption alone would not tell it from a button of
    // the other pane ("All", "Clear", "Save", "Load").
    QPushButton* AddButton(const char* text, const char* tip, const char* name,
                           const char* accessible = nullptr);
    // The status line at the strip's right end; what the user types into it
    // goes to `text` (it is the core's status line). `accessible` is its
    // name for assistive technology.
    QLineEdit* AddStatusLine(const char* name, const char* tip, std::string& text,
                             const char* accessible);
    // Shows the core's status line unless it already stands there.
    void ShowStatusLine(const std::string& text);

    // Runs a command through the core (refused while another runs), then
    // shows the result. False when it was refused.
    bool Command(const std::function<void()>& command);
    // Runs a long command (one that talks to a server or passes over the
    // lists) as the core's job: on the worker, the window staying alive
    // meanwhile; the result is shown when it has ended. It must capture
    // what it needs by value. False when it was refused.
    bool Job(std::function<void()> work);

    QVBoxLayout* Layout() const { return layout_; }
    QHBoxLayout* Strip() const { return strip_; }

    CAppCore& app_;

private:
    QVBoxLayout* layout_;
    QHBoxLayout* strip_;
    QLineEdit* status_ = nullptr;
};

}  // namespace quillmere::gui

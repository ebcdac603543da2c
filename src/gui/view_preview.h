#pragma once
// The Preview window: one read-only text box with the text of the message
// last clicked; its text can be selected and copied.

#include <QWidget>
#include "gui/layer.h"

class QPlainTextEdit;

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CQtUserInterface;

class CViewPreview : public QWidget {
    Q_OBJECT
public:
    CViewPreview(CAppCore& app, CQtUserInterface& ui, QWidget* parent = nullptr);

    QPlainTextEdit* TextBox() const { return box_; }
    // Copies the preview text into the box.
    void Refresh();

private:
    CAppCore& app_;
    QPlainTextEdit* box_;
};

}  // namespace quillmere::gui

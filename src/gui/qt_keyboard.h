#pragma once
// Keys the program's windows share: Return or Enter on a focused push or
// tool button presses it, as Space does (a dialog's own Return, its default
// button, is left alone when no button has the focus). Installed once on
// the application, with the focus frame of CQtFocusStyle.

#include <QObject>
#include "gui/layer.h"

namespace quillmere::gui {

class CQtKeyboard : public QObject {
    Q_OBJECT
public:
    // Installs the key handling and the focus frame (once).
    static void Install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace quillmere::gui

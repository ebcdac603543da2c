#include "gui/qt_soft_button.h"
#include "gui/layer.h"

namespace quillmere::gui {

CQtSoftButton::CQtSoftButton(const QIcon& icon, const QString& toolTip, QWidget* parent)
    : QToolButton(parent) {
    setIcon(icon);
    setToolTip(toolTip);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Tab reaches it (Space or Return presses it); a click never takes the
    // grid's focus.
    setFocusPolicy(Qt::TabFocus);
}

}  // namespace quillmere::gui

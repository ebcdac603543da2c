#include "gui/qt_soft_button.h"

CQtSoftButton::CQtSoftButton(const QIcon& icon, const QString& toolTip, QWidget* parent)
    : QToolButton(parent) {
    setIcon(icon);
    setToolTip(toolTip);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFocusPolicy(Qt::NoFocus);   // a command bar button never takes the grid's focus
}

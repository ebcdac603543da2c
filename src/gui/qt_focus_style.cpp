#include "gui/qt_focus_style.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QStyleFactory>
#include <QStyleOption>
#include "gui/layer.h"

namespace quillmere::gui {

CQtFocusStyle::CQtFocusStyle(QStyle* base) : QProxyStyle(base) {}

void CQtFocusStyle::Install() {
    if (qobject_cast<CQtFocusStyle*>(QApplication::style())) return;
    // A fresh copy of the current style under the proxy, so the desktop's
    // look stays.
    QApplication::setStyle(new CQtFocusStyle(QStyleFactory::create(QApplication::style()->name())));
}

void CQtFocusStyle::DrawFocusFrame(const QStyleOption* option, QPainter* painter) {
    if (!(option->state & State_HasFocus) || !(option->state & State_Enabled)) return;
    painter->save();
    QPen pen(option->palette.color(QPalette::Active, QPalette::Highlight), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
    painter->restore();
}

void CQtFocusStyle::drawControl(ControlElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    switch (element) {
    // The bevel, not the whole button: a button with a style sheet of its
    // own has its bevel drawn here but not its whole.
    case CE_PushButtonBevel:
    case CE_CheckBox:
    case CE_RadioButton:
        DrawFocusFrame(option, painter);
        break;
    default:
        break;
    }
}

void CQtFocusStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ToolButton || control == CC_ComboBox) DrawFocusFrame(option, painter);
}

}  // namespace quillmere::gui

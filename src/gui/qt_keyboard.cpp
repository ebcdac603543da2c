/*
 * An application-wide event filter turns an unmodified Return or Enter on a focused, enabled push
 * or tool button into that button's click, and consumes the key so nothing else acts on it.
 */
#include "gui/qt_keyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

#include "gui/qt_focus_style.h"
#include "gui/layer.h"

namespace quillmere::gui {

void CQtKeyboard::Install() {
    CQtFocusStyle::Install();
    QApplication* application = qApp;
    // A CQtKeyboard already among the application's direct children means the filter is installed;
    // the new filter is owned by the application as its parent.
    if (!application || application->findChild<CQtKeyboard*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    application->installEventFilter(new CQtKeyboard(application));
}

bool CQtKeyboard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Keypad Enter carries KeypadModifier and still counts; any other modifier lets the key
    // through.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled()) return false;
    if (!qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button)) return false;
    // A held key is consumed without clicking again, so one press gives one click.
    if (key->isAutoRepeat()) return true;
    button->click();
    return true;
}

}  // namespace quillmere::gui

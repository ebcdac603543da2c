#pragma once
// The program's look over the desktop's style: the same widgets, plus a
// plain, unmistakable frame on the button, box or list that has the
// keyboard focus. Many styles show a focused button only by a faint tint,
// so that a user who moves with Tab cannot tell where the focus is.

#include <QProxyStyle>
#include "gui/layer.h"

namespace quillmere::gui {

class CQtFocusStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit CQtFocusStyle(QStyle* base = nullptr);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;

    // Makes the focus frame the application's: wraps the current style
    // once (later calls do nothing).
    static void Install();

private:
    static void DrawFocusFrame(const QStyleOption* option, QPainter* painter);
};

}  // namespace quillmere::gui

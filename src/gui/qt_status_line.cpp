#include "gui/qt_status_line.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

// Qt's own room between a line edit's frame and its text.
constexpr int kHorizontalMargin = 2;

}  // namespace

CQtStatusLine::CQtStatusLine(const QString& tip, QWidget* parent) : QLineEdit(parent), tip_(tip) {
    setToolTip(tip_);
    connect(this, &QLineEdit::textChanged, this, [this] { UpdateToolTip(); });
}

QRect CQtStatusLine::TextRect() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins m = textMargins();
    return r.adjusted(m.left() + kHorizontalMargin, m.top(), -m.right() - kHorizontalMargin,
                      -m.bottom());
}

bool CQtStatusLine::Elided() const {
    return fontMetrics().horizontalAdvance(text()) > TextRect().width();
}

QString CQtStatusLine::ShownText() const {
    if (hasFocus() || !Elided()) return text();
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, TextRect().width());
}

void CQtStatusLine::paintEvent(QPaintEvent* event) {
    // While the user works in it, or when it all fits, it is a plain line
    // edit with its cursor and scrolling.
    if (hasFocus() || !Elided()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::Text));
    painter.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
}

void CQtStatusLine::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    UpdateToolTip();
}

void CQtStatusLine::UpdateToolTip() {
    setToolTip(Elided() ? text() : tip_);
}

}  // namespace quillmere::gui

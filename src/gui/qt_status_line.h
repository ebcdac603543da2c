#pragma once
// A pane's status line: a line edit (what the user types stays in it) that,
// while it does not have the focus and its text is wider than the box,
// shows the text's start and end with "..." between them, and offers the
// whole text as its tool tip. A narrow window then still shows what the
// status is about, not only the last words of it.

#include <QLineEdit>
#include "gui/layer.h"

namespace quillmere::gui {

class CQtStatusLine : public QLineEdit {
    Q_OBJECT
public:
    // `tip` is the tool tip while the whole text is shown.
    CQtStatusLine(const QString& tip, QWidget* parent = nullptr);

    // True when the box is too narrow for its text (and shows it elided).
    bool Elided() const;
    // The text as the box shows it while it does not have the focus.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect TextRect() const;
    void UpdateToolTip();

    QString tip_;
};

}  // namespace quillmere::gui

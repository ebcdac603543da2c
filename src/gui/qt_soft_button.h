#pragma once
// A picture button of the command bar: an icon, a tool tip, and clicked()
// (inherited from QAbstractButton) when pressed.

#include <QIcon>
#include <QString>
#include <QToolButton>
#include "gui/layer.h"

namespace quillmere::gui {

class CQtSoftButton : public QToolButton {
    Q_OBJECT
public:
    explicit CQtSoftButton(const QIcon& icon, const QString& toolTip = QString(),
                           QWidget* parent = nullptr);
};

}  // namespace quillmere::gui

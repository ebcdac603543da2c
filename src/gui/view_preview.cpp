#include "gui/view_preview.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/app_core.h"
#include "gui/qt_user_interface.h"
#include "gui/layer.h"

namespace quillmere::gui {

CViewPreview::CViewPreview(CAppCore& app, CQtUserInterface& ui, QWidget* parent)
    : QWidget(parent), app_(app) {
    setObjectName(QStringLiteral("previewWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    box_ = new QPlainTextEdit(this);
    box_->setObjectName(QStringLiteral("previewText"));
    box_->setAccessibleName(QStringLiteral("Message preview"));
    // It shows mail; it is no editor. Keys may select and copy (with a
    // caret to move), never change the text, and Tab moves on to the next
    // window rather than typing a tab.
    box_->setReadOnly(true);
    box_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box_->setTabChangesFocus(true);
    box_->setLineWrapMode(QPlainTextEdit::NoWrap);
    box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(box_);
    ui.SetRefresher(EPane::Preview, [this] { Refresh(); }, this);
    Refresh();
}

void CViewPreview::Refresh() {
    QString text = CQtUserInterface::Decode(app_.Headers().previewText);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (box_->toPlainText() != text) box_->setPlainText(text);
}

}  // namespace quillmere::gui
